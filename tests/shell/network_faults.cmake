# The real program when the network fails it, offscreen; a server in a child
# process for the cases that kill the server.
add_executable(network_faults_peer ${CMAKE_CURRENT_LIST_DIR}/network_faults_peer.cpp)
target_link_libraries(network_faults_peer PRIVATE kestrovia_warnings)
kestrovia_add_qt_test(network_faults_test ${CMAKE_CURRENT_LIST_DIR}/network_faults_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/hostile_server.h)
target_compile_definitions(network_faults_test PRIVATE "NETWORK_FAULTS_PEER=\"$<TARGET_FILE:network_faults_peer>\"")
add_dependencies(network_faults_test network_faults_peer)
