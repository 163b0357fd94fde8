# SPDX-License-Identifier: Zlib
# Shared by both static Linux toolchain files: Debian's gcc for SETUP_GNU_TRIPLE,
# compiling against musl (SETUP_MUSL_ROOT/usr/include/SETUP_MUSL_TRIPLE) and linking
# its libc.a and gcc's libgcc.a, and nothing else: the loaders these builds make are
# static programs that need no shared library, no C++ library and no particular C
# library on the machine they run on. The musl for arm64 and zlib's source come from
# scripts/static-deps.sh, run here when they are missing.
set(CMAKE_C_COMPILER ${SETUP_GNU_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SETUP_GNU_TRIPLE}-g++)
set(SETUP_STATIC_LINUX ON)

get_filename_component(_setup_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SETUP_STATIC_DEPS "${_setup_source}/build/static-deps" CACHE PATH
    "zlib's source and the musl for arm64 (scripts/static-deps.sh)")
# The compiler checks read this file again in projects of their own: they get the
# same folder, not one of their own to fill.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SETUP_STATIC_DEPS)
if(NOT EXISTS "${SETUP_STATIC_DEPS}/zlib/inflate.c"
   OR NOT EXISTS "${SETUP_STATIC_DEPS}/musl-arm64/usr/lib/aarch64-linux-musl/libc.a")
  execute_process(COMMAND "${_setup_source}/scripts/static-deps.sh" "${SETUP_STATIC_DEPS}"
                  RESULT_VARIABLE _deps_result)
  if(NOT _deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/static-deps.sh could not fetch zlib's source and musl for arm64")
  endif()
endif()
if(SETUP_MUSL_ROOT STREQUAL "arm64")
  set(SETUP_MUSL_ROOT "${SETUP_STATIC_DEPS}/musl-arm64")
endif()
set(_musl_include "${SETUP_MUSL_ROOT}/usr/include/${SETUP_MUSL_TRIPLE}")
set(_musl_lib "${SETUP_MUSL_ROOT}/usr/lib/${SETUP_MUSL_TRIPLE}")
if(NOT EXISTS "${_musl_lib}/libc.a")
  message(FATAL_ERROR "no musl for ${SETUP_MUSL_TRIPLE} in ${_musl_lib} (scripts/setup.sh installs "
                      "musl-dev; scripts/static-deps.sh fetches the arm64 one)")
endif()

foreach(_f include crtbeginT.o crtend.o)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${_f}
                  OUTPUT_VARIABLE _gcc_${_f} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE _gcc_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

# musl's headers, then gcc's own (intrinsics); never glibc's or libstdc++'s.
set(_musl_cflags "-nostdinc -isystem ${_musl_include} -isystem ${_gcc_include}")
set(CMAKE_C_FLAGS_INIT "${_musl_cflags}")
set(CMAKE_CXX_FLAGS_INIT "${_musl_cflags} -nostdinc++")
# Start files before the objects, the libraries and the closing files after them.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -nostdlib -nostartfiles ${_musl_lib}/crt1.o ${_musl_lib}/crti.o ${_gcc_crtbeginT.o}")
set(_musl_libs "-Wl,--start-group ${_musl_lib}/libc.a ${_gcc_libgcc} -Wl,--end-group ${_gcc_crtend.o} ${_musl_lib}/crtn.o")
set(CMAKE_C_STANDARD_LIBRARIES "${_musl_libs}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${_musl_libs}")

set(CMAKE_FIND_ROOT_PATH "${SETUP_MUSL_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
