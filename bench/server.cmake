# The chat server: at scale and side by side with ngircd (Debian package) in
# the same run, under attack, and over a long run (the soak, which
# scripts/bench runs only when asked for by name). Both drive the real executable as a child
# process with the same load client.
foreach(name server_bench server_attack_bench server_soak_bench)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_compile_definitions(${name} PRIVATE KESTROVIA_SERVER_EXE="$<TARGET_FILE:kestrovia-server>")
  target_link_libraries(${name} PRIVATE kestrovia_server_test_support)
  add_dependencies(${name} kestrovia-server)
endforeach()

# The TLS port beside the plain one, with TLS clients and a certificate made
# by OpenSSL when it runs.
find_package(OpenSSL REQUIRED)
add_executable(server_tls_bench ${CMAKE_CURRENT_LIST_DIR}/server_tls_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/server/test_certificate.cpp)
target_include_directories(server_tls_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(server_tls_bench PRIVATE KESTROVIA_SERVER_EXE="$<TARGET_FILE:kestrovia-server>")
target_link_libraries(server_tls_bench PRIVATE kestrovia_server_test_support OpenSSL::SSL OpenSSL::Crypto)
add_dependencies(server_tls_bench kestrovia-server)

# What TLS costs per connection and per write, in process on the server's own
# streams: the share of server_tls_bench's figures that is OpenSSL's.
add_executable(server_tls_cost_bench ${CMAKE_CURRENT_LIST_DIR}/server_tls_cost_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/server/test_certificate.cpp)
target_include_directories(server_tls_cost_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(server_tls_cost_bench PRIVATE kestrovia_server_lib OpenSSL::SSL OpenSSL::Crypto)
