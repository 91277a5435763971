# Throughput of the wire codec and the stream decoder.
find_package(benchmark REQUIRED)
add_executable(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
target_link_libraries(protocol_bench PRIVATE kestrovia_protocol kestrovia_wire_traffic benchmark::benchmark)
