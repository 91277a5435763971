# Reading a full history file: streamed whole and from its end.
add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
target_link_libraries(history_bench PRIVATE kestrovia_shell)
