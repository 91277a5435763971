# A loopback flood of chat frames into the client's receiving path.
add_executable(flood_bench ${CMAKE_CURRENT_LIST_DIR}/flood_bench.cpp)
target_link_libraries(flood_bench PRIVATE kestrovia_shell)
