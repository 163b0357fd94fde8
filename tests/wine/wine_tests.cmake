# SPDX-License-Identifier: Zlib
# How the tests of every folder run the Windows builds under Wine: the builds, the
# Wine sessions they share, and the one function that adds a test for each build.
#
# The Windows builds are the win64 and win32 ones whose bin folders the native
# preset names (SETUP_WIN64_BIN, SETUP_WIN32_BIN). Every Wine test is one command
# added once per build, named wine.<build>... or <group>.<build>..., labelled wine
# and with the build's name: `ctest -L win32` runs the 32-bit ones. It runs through
# for-target.sh, which skips it, with the reason, where the kernel runs no 32-bit
# programs. When a build's programs are missing its tests fail and say so: a
# Windows build that is not tested must not pass unnoticed.
#
# A session (session.sh) is one fresh Wine prefix, a virtual display and a wine
# server kept up for the whole ctest run, in a folder of its own (SETUP_WINE_HOME),
# made by a start test and ended by a stop test; its tests run their Windows
# programs through run.sh in it.

set(SETUP_WINE_TARGETS win64 win32)
set(SETUP_WINE_BIN_win64 "${SETUP_WIN64_BIN}")
set(SETUP_WINE_BIN_win32 "${SETUP_WIN32_BIN}")
set(SETUP_WINE_DIR ${CMAKE_CURRENT_LIST_DIR})

# setup_add_wine_session(PREFIX FIXTURE HOME): a session in HOME for the tests that
# name FIXTURE: the tests PREFIX.start and PREFIX.stop.
function(setup_add_wine_session prefix fixture home)
  add_test(NAME ${prefix}.start COMMAND ${SETUP_WINE_DIR}/session.sh start)
  add_test(NAME ${prefix}.stop COMMAND ${SETUP_WINE_DIR}/session.sh stop)
  set_tests_properties(${prefix}.start PROPERTIES FIXTURES_SETUP ${fixture})
  set_tests_properties(${prefix}.stop PROPERTIES FIXTURES_CLEANUP ${fixture})
  set_tests_properties(${prefix}.start ${prefix}.stop PROPERTIES
                       ENVIRONMENT SETUP_WINE_HOME=${home} TIMEOUT 300 LABELS wine)
  set_property(GLOBAL PROPERTY SETUP_WINE_HOME_${fixture} ${home})
endfunction()

# setup_add_wine_tests(NAME [TARGETS BUILD...] [SESSION FIXTURE] [FIXTURES F...]
#                      [TIMEOUT S] [LABELS L...] [RESOURCE_LOCK R] [RUN_SERIAL]
#                      COMMAND COMMAND [ARGS...])
# For each Windows build (TARGETS; default both), the test NAME running COMMAND,
# with @TARGET@ in NAME and in the command replaced by the build's name and @BIN@
# in the command by its bin folder. It requires the session FIXTURE (default
# wine_session, the one every group shares) and the FIXTURES given, with
# SETUP_WINE_HOME set to the session's home.
function(setup_add_wine_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 W "RUN_SERIAL" "SESSION;TIMEOUT;RESOURCE_LOCK" "TARGETS;FIXTURES;LABELS;COMMAND")
  if(NOT W_COMMAND)
    message(FATAL_ERROR "setup_add_wine_tests(${name}): no COMMAND")
  endif()
  if(NOT W_TARGETS)
    set(W_TARGETS ${SETUP_WINE_TARGETS})
  endif()
  if(NOT W_SESSION)
    set(W_SESSION wine_session)
  endif()
  get_property(_home GLOBAL PROPERTY SETUP_WINE_HOME_${W_SESSION})
  if(NOT _home)
    message(FATAL_ERROR "setup_add_wine_tests(${name}): no Wine session ${W_SESSION} (setup_add_wine_session)")
  endif()
  foreach(_target IN LISTS W_TARGETS)
    string(REPLACE "@TARGET@" ${_target} _name "${name}")
    set(_command)
    foreach(_arg IN LISTS W_COMMAND)
      string(REPLACE "@TARGET@" ${_target} _arg "${_arg}")
      string(REPLACE "@BIN@" "${SETUP_WINE_BIN_${_target}}" _arg "${_arg}")
      list(APPEND _command "${_arg}")
    endforeach()
    set(_fixtures ${W_SESSION} ${W_FIXTURES})
    set(_labels wine ${_target} ${W_LABELS})
    add_test(NAME ${_name} COMMAND ${SETUP_WINE_DIR}/for-target.sh ${_target} ${_command})
    set_tests_properties(${_name} PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT SETUP_WINE_HOME=${_home}
                         FIXTURES_REQUIRED "${_fixtures}" LABELS "${_labels}")
    if(W_TIMEOUT)
      set_tests_properties(${_name} PROPERTIES TIMEOUT ${W_TIMEOUT})
    endif()
    if(W_RESOURCE_LOCK)
      set_tests_properties(${_name} PROPERTIES RESOURCE_LOCK ${W_RESOURCE_LOCK})
    endif()
    if(W_RUN_SERIAL)
      set_tests_properties(${_name} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

# The shared session: every Wine test's unless it names another.
setup_add_wine_session(wine.session wine_session ${CMAKE_BINARY_DIR}/wine)
