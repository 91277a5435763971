# Placement at any scale: where a frame goes (offscreen), and the real
# windows at scale 2 on a private X server with a window manager.
kestrovia_add_qt_test(screen_fit_test ${CMAKE_CURRENT_LIST_DIR}/screen_fit_test.cpp)
kestrovia_add_desktop_test(scale_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scale_desktop_test.cpp
  ENVIRONMENT "QT_SCALE_FACTOR=2")
