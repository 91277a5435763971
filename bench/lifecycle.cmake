# The program's exit and a second start, on the desktop rig.
add_executable(lifecycle_bench ${CMAKE_CURRENT_LIST_DIR}/lifecycle_bench.cpp)
target_link_libraries(lifecycle_bench PRIVATE kestrovia_qt_test_support Qt6::Network)
target_compile_definitions(lifecycle_bench PRIVATE
  KESTROVIA_PROGRAM_EXE="$<TARGET_FILE:Orbaltine>"
  KESTROVIA_DESKTOP_RIG="${KESTROVIA_DESKTOP_RIG}" KESTROVIA_TINT2RC="${KESTROVIA_TINT2RC}")
add_dependencies(lifecycle_bench Orbaltine)
