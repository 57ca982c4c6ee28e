# Man pages and shell completions: installed as they are kept in the source
# (hand-written roff, hand-written completions), on the platforms whose
# shells and man readers use them.
if(NOT WIN32)
  include(GNUInstallDirs)
  install(FILES docs/man/vstcensus.1 docs/man/vstcensus-probe.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's file by the command's name, so the one
  # file that completes both programs is installed under both.
  foreach(command vstcensus vstcensus-probe)
    install(FILES completion/vstcensus.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
  endforeach()
  install(FILES completion/_vstcensus DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()
