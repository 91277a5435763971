# Who made the program and how to reach them, as the About box and the
# metainfo tell it. Each is one build setting; the defaults are true of every
# build: the project's name, and no address or page that does not exist.
set(KESTROVIA_CREDIT "Napsal tým Kestrovia" CACHE STRING "The About box's credit line")
set(KESTROVIA_CONTACT "" CACHE STRING "The About box's contact line (an address); none when empty")
set(KESTROVIA_HOMEPAGE "" CACHE STRING "The project's web page for the metainfo; none when empty")
set(KESTROVIA_SCREENSHOT "" CACHE STRING "The URL of a screenshot for the metainfo; none when empty")
target_compile_definitions(kestrovia_shell PRIVATE "KESTROVIA_CREDIT=\"${KESTROVIA_CREDIT}\""
                                                   "KESTROVIA_CONTACT=\"${KESTROVIA_CONTACT}\"")

# The metainfo's links, each only when its setting names one.
set(KESTROVIA_METAINFO_LINKS "")
foreach(link KESTROVIA_HOMEPAGE KESTROVIA_SCREENSHOT)
  string(REPLACE "&" "&amp;" escaped "${${link}}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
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
