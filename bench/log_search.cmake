# The log's search over a million stored lines.
add_executable(log_search_bench ${CMAKE_CURRENT_LIST_DIR}/log_search_bench.cpp)
target_link_libraries(log_search_bench PRIVATE kestrovia_shell)
