# The chat log at a million lines: our view next to a bare QPlainTextEdit.
add_executable(log_bench ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp)
target_link_libraries(log_bench PRIVATE kestrovia_plain_text_log)
