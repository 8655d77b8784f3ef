# Installs the program as a desktop application: the executable, its menu entry and its icons.
include(GNUInstallDirs)
if(TARGET zelvio)
  install(TARGETS zelvio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zelvio.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(_icons ${PROJECT_SOURCE_DIR}/app-config/icons)
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  if(EXISTS ${_icons}/${file})
    install(FILES ${_icons}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME zelvio.png)
  endif()
endforeach()
if(EXISTS ${_icons}/icon.png)
  install(FILES ${_icons}/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
          RENAME zelvio.png)
endif()
