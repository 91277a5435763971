# The program on Wayland: a headless weston (with-desktop.sh --wayland). The
# windows draw into shared memory, as on a compositor without a GPU; the GL
# drivers that Qt would otherwise try leave allocations behind at exit.
kestrovia_add_desktop_test(wayland_desktop_test RIG --wayland
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_desktop_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/fake_desktop_services.h
  ENVIRONMENT "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=none")
target_compile_definitions(wayland_desktop_test PRIVATE KESTROVIA_PROGRAM_EXE="$<TARGET_FILE:Orbaltine>")
add_dependencies(wayland_desktop_test Orbaltine)
