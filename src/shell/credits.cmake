# Who made the program and how to reach them, as the About box and the
# metainfo tell it. Each is one build setting; the defaults are true of every
# build: the project's name, and no address or page that does not exist.
# One name for whom the program is credited to: "The NAME developers" in the
# metainfo (as LICENSE and debian/copyright spell the default), "Napsali
# vývojáři NAME" in the About box.
set(KESTROVIA_TEAM "Kestrovia" CACHE STRING "Whom the program is credited to, as in \"The NAME developers\"")
set(KESTROVIA_CONTACT "" CACHE STRING "The About box's contact line (an address); none when empty")
set(KESTROVIA_HOMEPAGE "" CACHE STRING "The project's web page for the metainfo; none when empty")
set(KESTROVIA_SCREENSHOT "" CACHE STRING "The URL of a screenshot for the metainfo; none when empty")
# Through a made header, not -D: a quote or backslash in a setting would
# break the command line's quoting.
configure_file(${CMAKE_CURRENT_LIST_DIR}/credits.h.in ${CMAKE_CURRENT_BINARY_DIR}/made/credits.h @ONLY)
target_include_directories(kestrovia_shell PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/made)

# The metainfo's developer and its links, each link only when its setting
# names one.
set(KESTROVIA_METAINFO_LINKS "")
foreach(link KESTROVIA_HOMEPAGE KESTROVIA_SCREENSHOT KESTROVIA_TEAM)
  string(REPLACE "&" "&amp;" escaped "${${link}}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(REPLACE ">" "&gt;" escaped "${escaped}")
  set(${link}_XML "${escaped}")
endforeach()
if(NOT KESTROVIA_HOMEPAGE STREQUAL "")
  string(APPEND KESTROVIA_METAINFO_LINKS "\n  <url type=\"homepage\">${KESTROVIA_HOMEPAGE_XML}</url>")
endif()
if(NOT KESTROVIA_SCREENSHOT STREQUAL "")
  string(APPEND KESTROVIA_METAINFO_LINKS "
  <screenshots>
    <screenshot type=\"default\">
      <caption>The main window with the log, the users present and the input line</caption>
      <caption xml:lang=\"cs\">Hlavní okno se záznamem, přítomnými uživateli a vstupním řádkem</caption>
      <image>${KESTROVIA_SCREENSHOT_XML}</image>
    </screenshot>
  </screenshots>")
endif()
