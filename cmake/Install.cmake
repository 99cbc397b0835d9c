# Installation on a workstation: `cmake --install <build> --prefix <prefix>`.
#
#   <prefix>/bin/qmtser, vireon-send, vireon-listen   the server and its tools
#   <prefix>/share/vireon/                             the program folder: the
#       language folder with the text files, the application ini, Logo.bmp
#       when one is shipped, and the driver folder Drivers/Ostelk
#   <prefix>/share/applications/vireon.desktop         the desktop entry
#   <prefix>/share/icons/hicolor/scalable/apps/        its icon
#
# The server finds its program folder as <prefix>/share/vireon from
# <prefix>/bin (Paths::ProgramDir), so the installed tree needs no setting.
include(GNUInstallDirs)

set(VIREON_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_DATADIR}/vireon)

foreach(program qmtser vireon-send vireon-listen)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/program/ DESTINATION ${VIREON_INSTALL_PROGRAM_DIR})
# The driver-library instruments are looked for here, even when none is installed.
install(DIRECTORY DESTINATION ${VIREON_INSTALL_PROGRAM_DIR}/Drivers/Ostelk)

install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/vireon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/desktop/vireon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
