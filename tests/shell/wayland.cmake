# The program on Wayland: a headless weston (with-desktop.sh --wayland).
kestrovia_add_desktop_test(wayland_desktop_test RIG --wayland
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_desktop_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/fake_desktop_services.h
  ENVIRONMENT "QT_QPA_PLATFORM=wayland")
target_compile_definitions(wayland_desktop_test PRIVATE KESTROVIA_PROGRAM_EXE="$<TARGET_FILE:Orbaltine>")
add_dependencies(wayland_desktop_test Orbaltine)
