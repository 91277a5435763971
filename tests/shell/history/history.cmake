kestrovia_add_qt_test(history_file_test ${CMAKE_CURRENT_LIST_DIR}/history_file_test.cpp)
kestrovia_add_qt_test(main_window_history_test ${CMAKE_CURRENT_LIST_DIR}/main_window_history_test.cpp)

# Several programs on one history folder: each a child process that keeps a
# server's history as the main window does.
add_executable(history_writer_child ${CMAKE_CURRENT_LIST_DIR}/history_writer_child.cpp)
target_link_libraries(history_writer_child PRIVATE kestrovia_shell)
kestrovia_add_qt_test(history_lock_test ${CMAKE_CURRENT_LIST_DIR}/history_lock_test.cpp)
target_compile_definitions(history_lock_test PRIVATE KESTROVIA_HISTORY_WRITER_CHILD="$<TARGET_FILE:history_writer_child>")
add_dependencies(history_lock_test history_writer_child)
