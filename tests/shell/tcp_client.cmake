kestrovia_add_qt_test(qt_tcp_client_test ${CMAKE_CURRENT_LIST_DIR}/qt_tcp_client_test.cpp)
kestrovia_add_qt_test(tls_client_test ${CMAKE_CURRENT_LIST_DIR}/tls_client_test.cpp)
