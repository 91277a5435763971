# The main window, the program's lifecycle and the settings dialog, offscreen.
kestrovia_add_qt_test(main_window_test ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp)
kestrovia_add_qt_test(settings_dialog_test ${CMAKE_CURRENT_LIST_DIR}/settings_dialog_test.cpp)
target_compile_definitions(settings_dialog_test PRIVATE "EXPECTED_DEFAULT_HOST=\"${KESTROVIA_DEFAULT_HOST}\"")
kestrovia_add_qt_test(main_window_chat_log_test ${CMAKE_CURRENT_LIST_DIR}/main_window_chat_log_test.cpp)
target_link_libraries(main_window_chat_log_test PRIVATE kestrovia_plain_text_log)
kestrovia_add_qt_test(main_window_settings_file_test ${CMAKE_CURRENT_LIST_DIR}/main_window_settings_file_test.cpp)
kestrovia_add_qt_test(main_window_tray_test ${CMAKE_CURRENT_LIST_DIR}/main_window_tray_test.cpp)
kestrovia_add_qt_test(unsendable_text_test ${CMAKE_CURRENT_LIST_DIR}/unsendable_text_test.cpp)
# The dialog's captions on their fields' baseline, at scale 1 and at scale 2.
kestrovia_add_qt_test(caption_baseline_test ${CMAKE_CURRENT_LIST_DIR}/caption_baseline_test.cpp)
add_test(NAME caption_baseline_test_scale2 COMMAND caption_baseline_test)
set_tests_properties(caption_baseline_test_scale2 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2"
                     TIMEOUT 300)
