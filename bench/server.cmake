# The chat server at scale: 5,000 held clients, one line relayed to 1,000 of
# them, against a bare fan-out loop and a loopback round trip.
add_executable(server_bench
  ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/server/server_process.cpp)
target_include_directories(server_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/server)
target_compile_definitions(server_bench PRIVATE KESTROVIA_SERVER_EXE="$<TARGET_FILE:kestrovia-server>")
target_link_libraries(server_bench PRIVATE kestrovia_core)
add_dependencies(server_bench kestrovia-server)
