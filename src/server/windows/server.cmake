# The server as a Windows program: a console program with the emblem as its
# icon and a version resource made from the project's version.
include(${PROJECT_SOURCE_DIR}/cmake/WindowsVersionParts.cmake)
set(KESTROVIA_ICON ${PROJECT_SOURCE_DIR}/src/shell/windows/kestrovia.ico)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrovia-server.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kestrovia-server.rc @ONLY)
target_sources(kestrovia-server PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kestrovia-server.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kestrovia-server.rc PROPERTIES OBJECT_DEPENDS "${KESTROVIA_ICON}")
