# Man pages and shell completions: the pages kept as hand-written roff and
# installed compressed, as man readers expect and Debian's policy asks; the
# hand-written completions installed as they are; on the platforms whose
# shells and man readers use them.
if(NOT WIN32)
  include(GNUInstallDirs)
  find_program(VSTCENSUS_GZIP gzip REQUIRED)
  set(pages)
  foreach(page vstcensus.1 vstcensus-probe.1)
    # -n: no name or time stamp inside, so the same page gives the same bytes.
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${VSTCENSUS_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/man/${page}
              > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}
      VERBATIM)
    list(APPEND pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's file by the command's name, so the one
  # file that completes both programs is installed under both.
  foreach(command vstcensus vstcensus-probe)
    install(FILES completion/vstcensus.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
  endforeach()
  install(FILES completion/_vstcensus DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()
