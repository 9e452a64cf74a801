# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix threads variant, which the
# C++ standard library's threads need). Used for Qt and libjpeg-turbo as well as for PictLink, so
# scripts/windows copies it next to the libraries it builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PICTLINK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PICTLINK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PICTLINK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PICTLINK_MINGW_TRIPLE}-windres)
# The compiler's "-posix" suffix hides the binutils prefix from CMake, which would pick the host's.
set(CMAKE_AR /usr/bin/${PICTLINK_MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB /usr/bin/${PICTLINK_MINGW_TRIPLE}-ranlib)
set(CMAKE_STRIP /usr/bin/${PICTLINK_MINGW_TRIPLE}-strip)
set(CMAKE_OBJDUMP /usr/bin/${PICTLINK_MINGW_TRIPLE}-objdump)
# Headers, libraries and CMake packages come only from the MinGW sysroot and the prefixes the
# caller adds with -DCMAKE_FIND_ROOT_PATH (the cross-built Qt and libjpeg); build tools such as moc
# come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${PICTLINK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
