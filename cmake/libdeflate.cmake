# SPDX-License-Identifier: Zlib
# libdeflate's compressor for the packers (native, win64, win32), built here from
# Debian's source package, which scripts/static-deps.sh fetches into
# SETUP_STATIC_DEPS/libdeflate (run here when it is missing). Built in, never taken
# from the system: the bytes of a setup must depend on the packer's version alone,
# and every packer, whatever it runs on, must make the same bytes. The loaders never
# link it: they inflate with zlib.
#
# Defines the target setup_libdeflate (static, the compressor, Adler-32 and the
# zlib wrapper; no decompressor).
get_filename_component(_setup_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(SETUP_STATIC_DEPS "${_setup_source}/build/static-deps" CACHE PATH
    "zlib's and libdeflate's source and the musl for arm64 (scripts/static-deps.sh)")
set(_libdeflate ${SETUP_STATIC_DEPS}/libdeflate)
if(NOT EXISTS "${_libdeflate}/lib/deflate_compress.c")
  execute_process(COMMAND "${_setup_source}/scripts/static-deps.sh" "${SETUP_STATIC_DEPS}"
                  RESULT_VARIABLE _deps_result)
  if(NOT _deps_result EQUAL 0 OR NOT EXISTS "${_libdeflate}/lib/deflate_compress.c")
    message(FATAL_ERROR "scripts/static-deps.sh could not fetch libdeflate's source")
  endif()
endif()
file(STRINGS "${_libdeflate}/libdeflate.h" _libdeflate_version REGEX "define LIBDEFLATE_VERSION_STRING")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" SETUP_LIBDEFLATE_VERSION "${_libdeflate_version}")
message(STATUS "libdeflate ${SETUP_LIBDEFLATE_VERSION} from ${_libdeflate}")

add_library(setup_libdeflate STATIC
  ${_libdeflate}/lib/deflate_compress.c ${_libdeflate}/lib/adler32.c ${_libdeflate}/lib/zlib_compress.c
  ${_libdeflate}/lib/utils.c ${_libdeflate}/lib/x86/cpu_features.c ${_libdeflate}/lib/arm/cpu_features.c)
target_include_directories(setup_libdeflate SYSTEM PUBLIC ${_libdeflate})
# Speed whatever the build type (the Windows packers are otherwise built for size);
# the bytes it writes do not depend on the flags.
target_compile_options(setup_libdeflate PRIVATE -O2)
target_compile_definitions(setup_libdeflate PUBLIC SETUP_LIBDEFLATE_VERSION="${SETUP_LIBDEFLATE_VERSION}")
set_target_properties(setup_libdeflate PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE OFF)
