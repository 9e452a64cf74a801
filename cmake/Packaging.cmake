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
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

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

if(NOT UNIX)
  return()
endif()

# What Debian asks of every package besides the programs: the copyright, the changelog (made from
# CHANGELOG.md) and a man page per program (made from its --help by help2man).
set(pictlink_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pictlink)
set(pictlink_docs ${CMAKE_BINARY_DIR}/doc)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${pictlink_docs}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${pictlink_docs}/changelog -DPACKAGE=${CPACK_PACKAGE_NAME}
          -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${CPACK_PACKAGE_CONTACT}
          -P ${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake
  # -n: no name or time stamp in the header, so the same entries give the same bytes.
  COMMAND ${GZIP_EXECUTABLE} -9nf ${pictlink_docs}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake
  COMMENT "Writing the Debian changelog from CHANGELOG.md"
  VERBATIM)
set(pictlink_doc_outputs ${pictlink_docs}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${pictlink_docs}/changelog.gz
        DESTINATION ${pictlink_doc_dir})

# help2man runs the programs just built, so sanitizer and fuzz builds leave the pages out.
find_program(HELP2MAN_EXECUTABLE help2man)
set(pictlink_man_default OFF)
if(HELP2MAN_EXECUTABLE AND NOT PICTLINK_SANITIZE AND NOT PICTLINK_TSAN AND NOT PICTLINK_FUZZ)
  set(pictlink_man_default ON)
endif()
option(PICTLINK_MAN_PAGES "Generate the man pages with help2man" ${pictlink_man_default})
if(PICTLINK_MAN_PAGES)
  if(NOT HELP2MAN_EXECUTABLE)
    message(FATAL_ERROR "PICTLINK_MAN_PAGES needs help2man (scripts/deps installs it)")
  endif()
  set(pictlink_man_name "show numbered pictures on a signal from a PLC")
  set(plcsim_man_name "host link PLC simulator for trying a client")
  foreach(program pictlink plcsim)
    set(page ${pictlink_docs}/${program}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN_EXECUTABLE} --no-info --section=1 "--name=${${program}_man_name}"
              # The page's title is the command's name, not the name the program prints.
              "--version-string=${program} ${PROJECT_VERSION}"
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP_EXECUTABLE} -9nf ${page}
      DEPENDS ${program}
      COMMENT "Writing the man page ${program}.1 from ${program} --help"
      VERBATIM)
    list(APPEND pictlink_doc_outputs ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endif()
add_custom_target(package_documents ALL DEPENDS ${pictlink_doc_outputs})

# The packaged programs and the metrics module lose the .comment and .note sections too, as
# Debian's own strip step does; CPack's stripping (CPACK_STRIP_FILES) removes only the symbols.
# Install rules run in the order they are declared, so this runs after they are installed and
# stripped.
set(pictlink_stripped ${CMAKE_INSTALL_BINDIR}/pictlink ${CMAKE_INSTALL_BINDIR}/plcsim)
if(TARGET pictlink-metrics)
  list(APPEND pictlink_stripped ${PICTLINK_MODULE_DIR}/pictlink-metrics.so)
endif()
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program ${pictlink_stripped})
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\")
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${file}\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"could not remove .comment and .note from \${file}\")
      endif()
    endforeach()
  endif()")
