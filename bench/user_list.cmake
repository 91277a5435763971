# How fast the main window's user list takes 100,000 and 1,000,000 nicks.
add_executable(user_list_bench ${CMAKE_CURRENT_LIST_DIR}/user_list_bench.cpp)
target_link_libraries(user_list_bench PRIVATE kestrovia_shell)
