# What the desktop needs to list and start the installed program: its
# .desktop entry (Exec=ostrel-voice, the link in <prefix>/bin) and its icon
# in the hicolor theme at the usual sizes.
include(GNUInstallDirs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/ostrel-voice.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
foreach(size 48 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/icon_dark_${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ostrel-voice.png COMPONENT Runtime)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon_dark.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps RENAME ostrel-voice.png COMPONENT Runtime)
