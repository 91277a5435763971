# The manual pages, written in scdoc's markup and turned into man(7) pages
# at build time. The release date is their date, so that a rebuild gives
# the same pages. Each program's target makes its page, so that
# `cmake --install` finds both after scripts/run, which builds the two
# programs only.
find_program(KESTROVIA_SCDOC scdoc REQUIRED)
execute_process(COMMAND date -u -d "${KESTROVIA_RELEASE_DATE}" +%s
                OUTPUT_VARIABLE release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(man_pages)
foreach(program IN ITEMS kestrovia-server Orbaltine)
  set(page ${program}.1)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.scd)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${page}.scd ${source} @ONLY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_epoch}
            sh -c "exec \"$0\" < \"$1\" > \"$2\"" ${KESTROVIA_SCDOC} ${source} ${output}
    DEPENDS ${source} VERBATIM)
  add_custom_target(${program}_man_page DEPENDS ${output})
  add_dependencies(${program} ${program}_man_page)
  list(APPEND man_pages ${output})
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
