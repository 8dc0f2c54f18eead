# What `cmake --install` puts under the prefix: the program, its desktop entry (named by the
# bundle identifier, which is also the icon's name) and its icons in the hicolor theme.
#
#   bin/velmora-desktop
#   share/applications/<bundle id>.desktop
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/<bundle id>.png
#
# The entry names the program by its full installed path, so it is written at install time,
# when the prefix is final (`cmake --install --prefix` may change it); DESTDIR is honoured.
# The window's WM_CLASS is the package name (GTK takes it from the program name that start-up
# sets), which StartupWMClass repeats so the desktop ties the window to the entry.

include(GNUInstallDirs)

install(TARGETS velmora-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VELMORA_ICON_SIZES "32x32=32x32.png" "128x128=128x128.png" "256x256=128x128@2x.png")
foreach(entry IN LISTS VELMORA_ICON_SIZES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 size)
  list(GET pair 1 source)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${source}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${VELMORA_BUNDLE_ID}.png)
endforeach()

install(CODE "
  set(VELMORA_PRODUCT_NAME \"${VELMORA_PRODUCT_NAME}\")
  set(VELMORA_DESCRIPTION \"${VELMORA_DESCRIPTION}\")
  set(VELMORA_BUNDLE_ID \"${VELMORA_BUNDLE_ID}\")
  set(VELMORA_PACKAGE_NAME \"${VELMORA_PACKAGE_NAME}\")
  set(VELMORA_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(VELMORA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(VELMORA_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/velmora.desktop.in\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")
")
