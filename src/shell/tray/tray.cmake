# Tray and notifications: tray.qrc (listed with the sources) compiles the
# images in; the balloons go through the desktop's notification service where
# Qt would route them there; the notification sound lies beside the program.
if(WIN32 OR APPLE)
  target_sources(kestrovia_shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications_none.cpp)
else()
  find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
  target_sources(kestrovia_shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_notifications_dbus.cpp)
  target_link_libraries(kestrovia_shell PUBLIC Qt6::DBus)
endif()

# A relative sound file name is looked up beside the program, where the
# build puts the sound, and then in the installed data folder, found from
# the program's folder so that another --prefix at install time still works.
configure_file(${PROJECT_SOURCE_DIR}/data/click.wav ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/click.wav COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/data/click.wav DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrovia)
file(RELATIVE_PATH sound_dir_from_program ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/kestrovia)
target_compile_definitions(kestrovia_shell PUBLIC KESTROVIA_SOUND_DIR_FROM_PROGRAM="${sound_dir_from_program}")

# The emblem as the program's icon for menus and launchers.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/emblem.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps RENAME kestrovia.png)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/images/emblem@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME kestrovia.png)
