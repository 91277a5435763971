# The real program against a hostile server on 127.0.0.1, offscreen: floods
# in one executable, hostile single lines in another, so that they run side
# by side.
foreach(name hostile_server_test hostile_server_lines_test)
  kestrovia_add_qt_test(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/hostile_server_case.h
                        ${CMAKE_CURRENT_LIST_DIR}/hostile_server.h
                       )
  # Under AddressSanitizer freed memory waits in a quarantine of 256 MB
  # before it is reused, which would count as growth of the resident memory
  # these cases bound; a small quarantine keeps the bound meaningful.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::quarantine_size_mb=16")
endforeach()

# The floods once more on a real X server with a window manager and a real
# sound service, where bringing the window forward and playing the sound
# cost what they cost on a desktop. Skipped (77) where the rig is missing.
add_test(NAME hostile_server_desktop_test COMMAND ${KESTROVIA_DESKTOP_RIG} --sound --
         $<TARGET_FILE:hostile_server_test>)
set_tests_properties(hostile_server_desktop_test PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "QT_QPA_PLATFORM=xcb"
                     ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::quarantine_size_mb=16")
