# SPDX-License-Identifier: Zlib
# Shared by both Windows toolchain files; SETUP_MINGW_TRIPLE names the compiler.
set(CMAKE_C_COMPILER ${SETUP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SETUP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SETUP_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SETUP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Debian's mingw zlib, linked statically: the loader must not need a zlib DLL.
set(ZLIB_INCLUDE_DIR /usr/${SETUP_MINGW_TRIPLE}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${SETUP_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
