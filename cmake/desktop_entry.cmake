# Part of `cmake --install` (see install.cmake): writes the desktop entry once the prefix is
# final. Set by the caller: VELMORA_PRODUCT_NAME, VELMORA_DESCRIPTION, VELMORA_BUNDLE_ID,
# VELMORA_PACKAGE_NAME, VELMORA_BINDIR, VELMORA_DATADIR, VELMORA_ENTRY_TEMPLATE.

if(IS_ABSOLUTE "${VELMORA_BINDIR}")
  set(VELMORA_INSTALLED_EXE "${VELMORA_BINDIR}/velmora-desktop")
else()
  set(VELMORA_INSTALLED_EXE "${CMAKE_INSTALL_PREFIX}/${VELMORA_BINDIR}/velmora-desktop")
endif()
# Exec quotes the path when it holds a character the entry's command line reserves (a space
# in a home folder, say); a path with characters that would need escaping even then is refused
# rather than written wrongly.
if(VELMORA_INSTALLED_EXE MATCHES "[\"`$%\\\n]")
  message(FATAL_ERROR "A desktop entry cannot name the program at ${VELMORA_INSTALLED_EXE}")
endif()
set(VELMORA_EXEC "${VELMORA_INSTALLED_EXE}")
if(VELMORA_INSTALLED_EXE MATCHES "[ \t'><~|&;*?#()]")
  set(VELMORA_EXEC "\"${VELMORA_INSTALLED_EXE}\"")
endif()

set(datadir "${VELMORA_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()
set(entry "${datadir}/applications/${VELMORA_BUNDLE_ID}.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${VELMORA_ENTRY_TEMPLATE}" "$ENV{DESTDIR}${entry}" @ONLY)
# install_manifest.txt lists installed paths without DESTDIR, like the files installed before.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
