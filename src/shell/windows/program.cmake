# The program as a Windows program: a GUI program (no console window opens
# with it), with the emblem as its icon, a manifest, and a version resource
# made from the project's version.
set_target_properties(Orbaltine PROPERTIES WIN32_EXECUTABLE ON)

include(${PROJECT_SOURCE_DIR}/cmake/WindowsVersionParts.cmake)
set(KESTROVIA_ICON ${CMAKE_CURRENT_LIST_DIR}/kestrovia.ico)
set(KESTROVIA_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/Orbaltine.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Orbaltine.manifest.in ${KESTROVIA_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Orbaltine.rc.in ${CMAKE_CURRENT_BINARY_DIR}/Orbaltine.rc @ONLY)
target_sources(Orbaltine PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/Orbaltine.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/Orbaltine.rc PROPERTIES OBJECT_DEPENDS "${KESTROVIA_ICON};${KESTROVIA_MANIFEST}")

# TLS through the system's Schannel: the static Qt's backend plugin linked
# in, so that the program needs no TLS library of its own.
qt_import_plugins(Orbaltine INCLUDE Qt6::QSchannelBackendPlugin)
