# Start-up time and idle memory of the program next to a minimal Qt program.
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE kestrovia_shell)
