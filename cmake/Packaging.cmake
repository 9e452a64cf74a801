# The Debian package: `cpack -G DEB` in a build tree, after `cmake --build`; scripts/package does both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictlink)
set(CPACK_PACKAGE_VENDOR "PictLink")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PLC-triggered picture viewer")
set(CPACK_PACKAGE_DESCRIPTION
    "PictLink polls a PLC over TCP with the ASCII host link protocol and, each\n\
time a trigger device turns to 1, shows the numbered JPEG picture that another\n\
device names. The package also holds plcsim, a host link PLC simulator for\n\
trying the viewer, and nine sample pictures.")
set(CPACK_PACKAGE_CONTACT "PictLink maintainers <pictlink@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The viewer asks for this font by family name at start-up, which no library scan can see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-vlgothic)
set(CPACK_STRIP_FILES ON)

# The Windows installer: `cpack -G NSIS` in a Windows build tree; scripts/windows builds it.
if(WIN32)
  set(CPACK_GENERATOR NSIS)
  # Written to the generated installer script as given, backslashes and quotes included.
  set(CPACK_VERBATIM_VARIABLES ON)
  set(CPACK_PACKAGE_FILE_NAME pictlink-${PROJECT_VERSION}-win64)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY PictLink)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY PictLink)
  set(CPACK_NSIS_PACKAGE_NAME PictLink)
  set(CPACK_NSIS_DISPLAY_NAME PictLink)
  # A 64-bit installer for 64-bit programs: it runs where no 32-bit layer is installed.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_INSTALLED_ICON_NAME pictlink.exe)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # The Start-menu entry opens the viewer on the sample pictures.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\PictLink.lnk' '$INSTDIR\\pictlink.exe' '--dir \"$INSTDIR\\samples\"'")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\$MUI_TEMP\\PictLink.lnk'")
endif()
include(CPack)
