# SPDX-License-Identifier: Zlib
# Reproducible builds: the same commit gives the same bytes, wherever and whenever
# it is built.
#
# - Time: SETUP_SOURCE_DATE_EPOCH, from scripts/source-date-epoch.sh (SOURCE_DATE_EPOCH
#   when set, else the last commit's time). The Windows linker writes it as the PE
#   time stamp: binutils' ld takes it from SOURCE_DATE_EPOCH in its environment,
#   which the link steps get through a launcher.
# - Paths: the source and build folders are mapped to "." and "build" in debug
#   information, __FILE__ and the build-id that hashes them.
#
# Included from the top CMakeLists.txt before any target is defined.
execute_process(
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/source-date-epoch.sh ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE SETUP_SOURCE_DATE_EPOCH ERROR_VARIABLE _sde_error
  RESULT_VARIABLE _sde_result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT _sde_result EQUAL 0)
  message(FATAL_ERROR "${_sde_error}")
endif()
message(STATUS "Time stamp of the build (SOURCE_DATE_EPOCH): ${SETUP_SOURCE_DATE_EPOCH}")

# Taken from the last commit: configure again when a commit is made or checked out
# (the work tree's reflog changes), so that the time stamp follows.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                  OUTPUT_VARIABLE _sde_reflog OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_sde_reflog AND EXISTS "${_sde_reflog}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_sde_reflog}")
  endif()
endif()

if(WIN32)
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SETUP_SOURCE_DATE_EPOCH})
  endforeach()
endif()

# The last map that matches wins: the build folder (often inside the source tree)
# comes after the source folder.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
