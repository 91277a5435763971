# Installation under the prefix: the program (the server and the sound
# beside the program install with their own pieces), a desktop entry
# through which menus and launchers start it, the metainfo that software
# centres show, and the manual page.
install(TARGETS Orbaltine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The entry names the installed program by its full path, so that it starts
# from the menu whatever PATH holds. That path is known only when installing,
# as `cmake --install --prefix` may choose another prefix than the build's,
# so the entry is written then, beside the build, and installed from there.
set(desktop_entry_template ${CMAKE_CURRENT_LIST_DIR}/kestrovia.desktop.in)
set(desktop_entry ${CMAKE_CURRENT_BINARY_DIR}/${KESTROVIA_APP_ID}.desktop)
string(CONFIGURE [=[
  set(bindir [[@CMAKE_INSTALL_BINDIR@]])
  if(IS_ABSOLUTE "${bindir}")
    set(program "${bindir}/Orbaltine")
  else()
    set(program "${CMAKE_INSTALL_PREFIX}/${bindir}/Orbaltine")
  endif()
  if(program MATCHES "[\n\r]")
    message(FATAL_ERROR "A desktop entry cannot name a program whose path holds a line break: ${program}")
  endif()
  # A value escapes its backslashes; Exec also doubles '%' (field codes) and
  # quotes a path that holds a character the command line reserves, escaping
  # '"', '`', '$' and '\' inside the quotes.
  string(REPLACE "\\" "\\\\" try_exec "${program}")
  if(program MATCHES "^[-A-Za-z0-9/._+,:@=]+$")
    set(exec "${program}")
  else()
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${program}")
    string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
  endif()
  string(REPLACE "%" "%%" exec "${exec}")
  configure_file([[@desktop_entry_template@]] [[@desktop_entry@]] @ONLY)
]=] write_desktop_entry @ONLY)
install(CODE "${write_desktop_entry}")
install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${KESTROVIA_APP_ID}.metainfo.xml)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrovia.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
