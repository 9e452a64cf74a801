# The Windows build (MinGW-w64, cross-built on Linux by scripts/windows): the programs, the Qt and
# compiler DLLs they load and the sample pictures all sit in one folder, as a Windows program is
# installed; CPack's NSIS generator turns that folder into an installer (cmake/Packaging.cmake).
# When cross-building, the build runs Windows programs (the sample writer, the tests) under Wine.

# Qt's own DLLs and the plugins the programs load: the Windows platform, the offscreen platform
# the tests and a headless station use, and the native styles.
get_target_property(pictlink_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(pictlink_qt_bin "${pictlink_qt_core_dll}" DIRECTORY)
get_filename_component(pictlink_qt_plugins "${pictlink_qt_bin}/../plugins" ABSOLUTE)
set(pictlink_qt_dlls)
foreach(module Core Gui Widgets Network)
  list(APPEND pictlink_qt_dlls "${pictlink_qt_bin}/Qt6${module}.dll")
endforeach()
install(FILES ${pictlink_qt_dlls} DESTINATION .)
install(FILES "${pictlink_qt_plugins}/platforms/qwindows.dll"
              "${pictlink_qt_plugins}/platforms/qoffscreen.dll" DESTINATION platforms)
install(DIRECTORY "${pictlink_qt_plugins}/styles/" DESTINATION styles)

# The compiler's runtime, which the Qt DLLs and the programs link dynamically.
set(pictlink_runtime_dlls)
set(pictlink_runtime_dirs)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" REALPATH)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler has no ${dll}")
  endif()
  list(APPEND pictlink_runtime_dlls "${path}")
  get_filename_component(dir "${path}" DIRECTORY)
  list(APPEND pictlink_runtime_dirs "${dir}")
endforeach()
install(FILES ${pictlink_runtime_dlls} DESTINATION .)

if(CMAKE_CROSSCOMPILING)
  # The Wine prefix lives in the build tree; the DLLs are found through WINEPATH, not copied.
  set(PICTLINK_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
  set(pictlink_winepath)
  list(REMOVE_DUPLICATES pictlink_runtime_dirs)
  foreach(dir "${pictlink_qt_bin}" ${pictlink_runtime_dirs})
    string(REPLACE "/" "\\" dir "Z:${dir}")
    list(APPEND pictlink_winepath "${dir}")
  endforeach()
  set(PICTLINK_WINEPATH "${pictlink_winepath}")
  # Qt's offscreen platform on Windows reads its fonts from one folder, not from the system: a
  # folder in the build tree links the host's fonts the tests (VL PGothic) and the sample
  # pictures (DejaVu Sans) ask for, so both come out as on Linux.
  set(pictlink_wine_fonts "${CMAKE_BINARY_DIR}/wine-fonts")
  file(MAKE_DIRECTORY "${pictlink_wine_fonts}")
  foreach(pattern "VL PGothic" "DejaVu Sans" "DejaVu Sans:bold")
    execute_process(COMMAND fc-match -f "%{file}" "${pattern}"
                    OUTPUT_VARIABLE font RESULT_VARIABLE font_result)
    if(font_result EQUAL 0 AND EXISTS "${font}")
      get_filename_component(name "${font}" NAME)
      file(CREATE_LINK "${font}" "${pictlink_wine_fonts}/${name}" SYMBOLIC)
    endif()
  endforeach()
  string(REPLACE "/" "\\" PICTLINK_WINE_FONTDIR "Z:${pictlink_wine_fonts}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
