# Tray and notifications: tray.qrc (listed with the sources) compiles the
# images in; the balloons go through the desktop's notification service where
# one runs; the notification sound lies beside the program and plays through
# the platform's event-sound service. The platform's pieces are chosen here.
if(WIN32)
  target_sources(kestrovia_shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications_none.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/sound_service_win32.cpp)
  target_link_libraries(kestrovia_shell PUBLIC winmm)
else()
  find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
  target_sources(kestrovia_shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications_dbus.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/sound_service_canberra.cpp)
  target_link_libraries(kestrovia_shell PUBLIC Qt6::DBus PRIVATE PkgConfig::CANBERRA)
endif()

# A relative sound file name is looked up beside the program, where the
# build puts the sound, and then in the installed data folder, found from
# the program's folder so that another --prefix at install time still works.
configure_file(${PROJECT_SOURCE_DIR}/data/click.wav ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/click.wav COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/data/click.wav DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrovia)
file(RELATIVE_PATH sound_dir_from_program ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/kestrovia)
target_compile_definitions(kestrovia_shell PUBLIC KESTROVIA_SOUND_DIR_FROM_PROGRAM="${sound_dir_from_program}")

# The emblem as the program's icon for menus, launchers and notifications,
# at each size it is drawn in (tools/draw_tray_images.py).
foreach(size 16 22 24 32 48 64)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/emblem-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kestrovia.png)
endforeach()
