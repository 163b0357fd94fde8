# SPDX-License-Identifier: Zlib
# What the CMake package asks of the packer, read from its JSON: the check of a
# create request (`setup-pack create --check --json`) and the table of targets
# (`setup-pack targets --json`), shared by SetupPackConfig.cmake and the CPack
# script. The packer has the rules and their words; this only names the request's
# fields in the caller's words.

# The packer's check of the request `create --check --json ARGN`, which reads no
# file: in OUT, "" when nothing is refused, else the first refusal as
# "<NAME> <text>", NAME the field upper-cased behind PREFIX (level: LEVEL,
# CPACK_SETUP_PACK_LEVEL) unless RENAMED gives it another ("password=PASSWORD_FILE").
function(_setup_pack_check_request packer prefix renamed out)
  execute_process(COMMAND "${packer}" create --check --json ${ARGN}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _json ERROR_VARIABLE _err)
  if(_rc STREQUAL "0")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(_field "")
  if(_rc STREQUAL "1")
    string(JSON _field ERROR_VARIABLE _bad GET "${_json}" refusals 0 field)
    string(JSON _text ERROR_VARIABLE _bad_text GET "${_json}" refusals 0 text)
  endif()
  if(NOT _rc STREQUAL "1" OR NOT _bad STREQUAL "NOTFOUND" OR NOT _bad_text STREQUAL "NOTFOUND")
    string(STRIP "${_err}" _err)
    set(${out} "the packer ${packer} could not check the request (exit status ${_rc}): ${_err}" PARENT_SCOPE)
    return()
  endif()
  string(TOUPPER "${prefix}${_field}" _name)
  foreach(_r IN LISTS renamed)
    if(_r MATCHES "^${_field}=(.*)$")
      set(_name "${prefix}${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${_name} ${_text}" PARENT_SCOPE)
endfunction()

# The packer's table of targets (`targets --json`), asked once per packer in a run
# of CMake, into OUT.
function(_setup_pack_targets packer out)
  string(MAKE_C_IDENTIFIER "_setup_pack_targets_${packer}" _key)
  get_property(_json GLOBAL PROPERTY ${_key})
  if(NOT _json)
    execute_process(COMMAND "${packer}" targets --json
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _json ERROR_VARIABLE _err)
    if(NOT _rc STREQUAL "0")
      string(STRIP "${_err}" _err)
      message(FATAL_ERROR " the packer ${packer} cannot list its targets (exit status ${_rc}): ${_err}")
    endif()
    set_property(GLOBAL PROPERTY ${_key} "${_json}")
  endif()
  set(${out} "${_json}" PARENT_SCOPE)
endfunction()

# The row of TARGET in the packer's table of targets (empty: the packer's default;
# native: what it stands for there) as a JSON object in OUT, or "" for a name
# the table does not hold.
function(_setup_pack_target_row packer target out)
  _setup_pack_targets("${packer}" _json)
  if(target STREQUAL "")
    string(JSON target GET "${_json}" default)
  elseif(target STREQUAL "native")
    string(JSON target GET "${_json}" native)
  endif()
  set(${out} "" PARENT_SCOPE)
  string(JSON _count LENGTH "${_json}" targets)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _name GET "${_json}" targets ${_i} name)
    if(_name STREQUAL target)
      string(JSON _row GET "${_json}" targets ${_i})
      set(${out} "${_row}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
