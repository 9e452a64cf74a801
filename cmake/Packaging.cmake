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
include(CPack)
