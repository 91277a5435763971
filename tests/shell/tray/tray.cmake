# Tray and notifications. The offscreen tests drive the logic through the real
# tray icon and sound player; there Qt reports no tray, as on a desktop
# without one. The desktop tests run in a private X server with a window
# manager and a real XEmbed tray host, or a PulseAudio null sink, and are
# skipped (exit 77) where those are not installed.
set(tray_tests ${CMAKE_CURRENT_LIST_DIR})

kestrovia_add_qt_test(tray_icon_test ${tray_tests}/tray_icon_test.cpp)
kestrovia_add_qt_test(tray_presence_test ${tray_tests}/tray_presence_test.cpp ${tray_tests}/tray_fixture.h)
kestrovia_add_qt_test(sound_player_test ${tray_tests}/sound_player_test.cpp)
# No sound server: the player must neither wait nor show anything.
set_property(TEST sound_player_test APPEND PROPERTY ENVIRONMENT "PULSE_SERVER=unix:/nonexistent/kestrovia-no-sound")

kestrovia_add_desktop_test(tray_desktop_test SOURCES ${tray_tests}/tray_desktop_test.cpp ${tray_tests}/tray_fixture.h
  ENVIRONMENT "KESTROVIA_TINT2RC=${KESTROVIA_TINT2RC}")
kestrovia_add_desktop_test(sound_playback_test RIG --sound --no-display
  SOURCES ${tray_tests}/sound_playback_test.cpp ${tray_tests}/tray_fixture.h)
kestrovia_add_desktop_test(desktop_notifications_test SOURCES ${tray_tests}/desktop_notifications_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/fake_desktop_services.h)
# The real notification daemons (dunst, xfce4-notifyd) showing a balloon.
kestrovia_add_desktop_test(notification_daemons_test SOURCES ${tray_tests}/notification_daemons_test.cpp
  ${tray_tests}/tray_fixture.h)
