# The real program against a hostile server on 127.0.0.1, offscreen.
kestrovia_add_qt_test(hostile_server_test ${CMAKE_CURRENT_LIST_DIR}/hostile_server_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/hostile_server_fixtures.h ${CMAKE_CURRENT_LIST_DIR}/main_window_fixtures.h)
# Under AddressSanitizer freed memory waits in a quarantine of 256 MB before
# it is reused, which would count as growth of the resident memory these
# cases bound; a small quarantine keeps the bound meaningful.
set_tests_properties(hostile_server_test PROPERTIES ENVIRONMENT_MODIFICATION
                     "ASAN_OPTIONS=string_append::quarantine_size_mb=16")
