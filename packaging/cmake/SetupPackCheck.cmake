# SPDX-License-Identifier: Zlib
# What the CMake package asks of the packer, read from its JSON: the check of a
# create request (`setup-pack create --check --json`) and the table of targets
# (`setup-pack targets --json`), shared by SetupPackConfig.cmake and the CPack
# script, with the one table of setup_pack_add_setup()'s options (whose
# CPACK_SETUP_PACK_* variables the CPack script reads) and how each goes to create.
# The packer has the rules and their words; this only names the request's fields in
# the caller's words.

# setup_pack_add_setup()'s options, in the order of its signature, each with what
# it takes: flag (given or not), one (a value), file (a value naming a file), many
# (values). Each but ALL, OUTPUT and FILES is create's option of its name
# lower-cased with '-' for '_' (PASSWORD_FILE: --password-file), and in the CPack
# script the variable CPACK_SETUP_PACK_<OPTION>. An option added here is parsed,
# named in the refusal of an unknown one and, given to _setup_pack_create_args,
# passed to create. The options that take KIND (flag, one, file or many; one
# includes file) into OUT; with KIND "", every option.
function(_setup_pack_options kind out)
  set(_table ALL=flag OUTPUT=one TARGET=one STUB=file FILES=many RUN=many LEVEL=one THREADS=one
             PASSWORD_FILE=file ICON=file VERSION_INFO=many EXECUTION_LEVEL=one STRICT=flag)
  set(_names)
  foreach(_o IN LISTS _table)
    string(REPLACE "=" ";" _o "${_o}")
    list(GET _o 0 _name)
    list(GET _o 1 _kind)
    if(kind STREQUAL "" OR kind STREQUAL _kind OR (kind STREQUAL "one" AND _kind STREQUAL "file"))
      list(APPEND _names ${_name})
    endif()
  endforeach()
  set(${out} "${_names}" PARENT_SCOPE)
endfunction()

# create's arguments for the options ARGN, in that order, as the variables
# <PREFIX><OPTION> hold them (_sp_LEVEL, CPACK_SETUP_PACK_LEVEL), appended to the
# list OUT_ARGS: a flag when true, an option of one value when it is not empty, one
# of many once for each value. A file (an option of kind file) goes in by its full
# path from BASE ("": as get_filename_component takes it, from the folder a script
# runs in), a generator expression as it is, and is appended to OUT_FILES too.
function(_setup_pack_create_args prefix base out_args out_files)
  set(_args "${${out_args}}")
  set(_files "${${out_files}}")
  _setup_pack_options(flag _flags)
  _setup_pack_options(file _named_files)
  _setup_pack_options(many _many)
  foreach(_o IN LISTS ARGN)
    string(TOLOWER "--${_o}" _flag)
    string(REPLACE "_" "-" _flag "${_flag}")
    set(_value "${${prefix}${_o}}")
    if(_o IN_LIST _flags)
      if(_value)
        list(APPEND _args ${_flag})
      endif()
    elseif(_o IN_LIST _many)
      foreach(_v IN LISTS _value)
        list(APPEND _args ${_flag} "${_v}")
      endforeach()
    elseif(NOT "${_value}" STREQUAL "")
      if(_o IN_LIST _named_files)
        if(_value MATCHES "\\$<")
        elseif("${base}" STREQUAL "")
          get_filename_component(_value "${_value}" ABSOLUTE)
        else()
          get_filename_component(_value "${_value}" ABSOLUTE BASE_DIR "${base}")
        endif()
        list(APPEND _files "${_value}")
      endif()
      list(APPEND _args ${_flag} "${_value}")
    endif()
  endforeach()
  set(${out_args} "${_args}" PARENT_SCOPE)
  set(${out_files} "${_files}" PARENT_SCOPE)
endfunction()

# What a setup's file name ends in: for TARGET (empty: the packer's default) the
# suffix of the packer's table of targets (.exe for Windows), or, with no TARGET
# but a STUB, .exe for a stub whose name ends in .exe; "" for a target the table
# does not hold (the packer's check refuses it).
function(_setup_pack_setup_suffix packer target stub out)
  set(_suffix "")
  if("${target}" STREQUAL "" AND NOT "${stub}" STREQUAL "")
    if(stub MATCHES "\\.[eE][xX][eE]$")
      set(_suffix .exe)
    endif()
  else()
    _setup_pack_target_row("${packer}" "${target}" _row)
    if(NOT _row STREQUAL "")
      string(JSON _suffix GET "${_row}" suffix)
    endif()
  endif()
  set(${out} "${_suffix}" PARENT_SCOPE)
endfunction()

# The packer's check of the request `create --check --json ARGN`, which reads no
# file: in OUT, "" when nothing is refused, else the first refusal as
# "<NAME> <text>", NAME the field upper-cased behind PREFIX (level: LEVEL,
# CPACK_SETUP_PACK_LEVEL) unless RENAMED gives it another ("files=FOLDER").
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
