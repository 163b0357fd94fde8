# SPDX-License-Identifier: Zlib
# find_package(SetupPack 1.0 REQUIRED) gives:
#
#   SetupPack::setup-pack     the packer, an imported program
#   setup_pack_add_setup()    a target that makes one setup from files of the build
#   SETUP_PACK_CPACK_SCRIPT   the script of CPack's External generator that makes
#                             the staged install into a setup
#   SETUP_PACK_EXECUTABLE     the packer's path
#
# Every path is taken from this file's folder, so the prefix (or the unpacked
# Windows zip) may be moved anywhere. The loaders are the packer's business: it
# looks them up relative to itself, and the dependencies on them below follow the
# same look-up (docs/packer.md, "Which loader"). Reference: docs/packer.md, "From CMake".
#
# The oldest CMake it takes is 3.19 (CPACK_EXTERNAL_BUILT_PACKAGES); older ones
# stop here with CMake's own message.
cmake_minimum_required(VERSION 3.19)

include("${CMAKE_CURRENT_LIST_DIR}/SetupPackLocation.cmake")
if(NOT EXISTS "${SETUP_PACK_EXECUTABLE}")
  set(SetupPack_FOUND FALSE)
  set(SetupPack_NOT_FOUND_MESSAGE "the packer ${SETUP_PACK_EXECUTABLE} is missing (this package's files were found in ${CMAKE_CURRENT_LIST_DIR})")
  return()
endif()
if(NOT TARGET SetupPack::setup-pack)
  add_executable(SetupPack::setup-pack IMPORTED)
  set_target_properties(SetupPack::setup-pack PROPERTIES IMPORTED_LOCATION "${SETUP_PACK_EXECUTABLE}")
endif()
set(SETUP_PACK_CPACK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/SetupPackCPack.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/SetupPackCheck.cmake")

# CPack fills in a vendor of its own ("Humanity") when the project names none, and
# the CPack script must brand a setup with the project's vendor only. CPack.cmake
# sets CPack_CMake_INCLUDED before any of its defaults: what CPACK_PACKAGE_VENDOR
# holds then is the project's. Noted in a CPACK_ variable, which CPack writes into
# its configuration for the script.
macro(_setup_pack_note_vendor variable access)
  if("${access}" STREQUAL "MODIFIED_ACCESS")
    if(DEFINED CPACK_PACKAGE_VENDOR)
      set(CPACK_SETUP_PACK_VENDOR_GIVEN ON)
    else()
      set(CPACK_SETUP_PACK_VENDOR_GIVEN OFF)
    endif()
  endif()
endmacro()
get_property(_setup_pack_watching GLOBAL PROPERTY _SETUP_PACK_WATCHING_CPACK)
if(NOT _setup_pack_watching)
  set_property(GLOBAL PROPERTY _SETUP_PACK_WATCHING_CPACK ON)
  variable_watch(CPack_CMake_INCLUDED _setup_pack_note_vendor)
endif()

# One line, as CMake prints a paragraph that starts with a space: never folded.
function(_setup_pack_refuse text)
  message(FATAL_ERROR " ${text}")
endfunction()

# The loader the packer would take for TARGET (empty: its default), as the packer
# itself looks it up (`targets --json`): the setup depends on it. One it does not
# find is told, with the preset that builds it; the build then fails with the
# packer's own words.
function(_setup_pack_loader_files packer target out)
  _setup_pack_target_row("${packer}" "${target}" _row)
  set(${out} "" PARENT_SCOPE)
  if(_row STREQUAL "")
    return()  # a name the packer refuses, when the setup is made
  endif()
  string(JSON _type TYPE "${_row}" loader)
  if(_type STREQUAL "NULL")
    string(JSON _name GET "${_row}" name)
    string(JSON _preset GET "${_row}" built_by)
    string(JSON _count LENGTH "${_row}" looked_in)
    math(EXPR _last "${_count} - 1")
    set(_looked)
    foreach(_i RANGE ${_last})
      string(JSON _place GET "${_row}" looked_in ${_i})
      list(APPEND _looked "${_place}")
    endforeach()
    string(REPLACE ";" ", " _looked "${_looked}")
    message(WARNING " the packer ${packer} has no ${_name} loader (looked for ${_looked}); the ${_preset} preset builds it")
    return()
  endif()
  string(JSON _loader GET "${_row}" loader)
  set(${out} "${_loader}" PARENT_SCOPE)
endfunction()

# setup_pack_add_setup(<name> [ALL] [OUTPUT file] [TARGET target | STUB loader]
#                      FILES file... [RUN entry...] [LEVEL n] [THREADS n]
#                      [PASSWORD_FILE file] [ICON file.ico] [VERSION_INFO KEY=VALUE...]
#                      [EXECUTION_LEVEL level] [STRICT])
# adds the target <name>, which makes the setup OUTPUT (default <name>.exe for the
# Windows targets, <name> otherwise, in the current build folder; in a multi-config
# generator in its configuration's folder below it) with `setup-pack create`.
# FILES are paths (relative ones from the current source folder) or generator
# expressions such as $<TARGET_FILE:app>; a target named in them is built first.
# The setup is made again when a file, the packer or its loader changes, and when
# it is missing. The packer's warnings show in the build's output; STRICT makes
# them fail the build.
#
# The steps below each take the parsed call, the caller's _sp_* variables.
function(setup_pack_add_setup name)
  _setup_pack_options(flag _flags)
  _setup_pack_options(one _one)
  _setup_pack_options(many _many)
  cmake_parse_arguments(PARSE_ARGV 1 _sp "${_flags}" "${_one}" "${_many}")
  set(_call "setup_pack_add_setup(${name})")
  _setup_pack_check_call("${_call}")
  # create's options that the check and the command share (the loader, the level,
  # the threads and the Windows identity), files by their full paths, and the
  # files among them that the setup depends on.
  set(_options)
  set(_depends)
  _setup_pack_create_args(_sp_ "${CMAKE_CURRENT_SOURCE_DIR}" _options _depends
                          TARGET STUB LEVEL THREADS ICON VERSION_INFO EXECUTION_LEVEL)
  _setup_pack_probe("${name}" "${_call}" "${_options}")
  _setup_pack_output("${name}" _out)
  _setup_pack_files(_files)

  set(_command SetupPack::setup-pack create -o "${_out}" ${_options})
  _setup_pack_create_args(_sp_ "${CMAKE_CURRENT_SOURCE_DIR}" _command _depends PASSWORD_FILE STRICT RUN)
  list(APPEND _command ${_files})
  list(APPEND _depends "$<TARGET_FILE:SetupPack::setup-pack>" ${_files})
  if(NOT DEFINED _sp_STUB)
    _setup_pack_loader_files("${SETUP_PACK_EXECUTABLE}" "${_sp_TARGET}" _loaders)
    list(APPEND _depends ${_loaders})
  endif()
  _setup_pack_rule("${name}" "${_out}" "${_command}" "${_depends}")
endfunction()

# Stops the configure step at a call that cannot be read: an unknown option, an
# option without its value, no FILES.
function(_setup_pack_check_call call)
  if(_sp_UNPARSED_ARGUMENTS)
    list(GET _sp_UNPARSED_ARGUMENTS 0 _first)
    _setup_pack_options("" _all)
    string(REPLACE ";" ", " _all "${_all}")
    _setup_pack_refuse("${call}: unknown option ${_first} (the options are ${_all})")
  endif()
  set(_missing ${_sp_KEYWORDS_MISSING_VALUES})
  list(REMOVE_ITEM _missing FILES)
  if(_missing)
    list(GET _missing 0 _first)
    _setup_pack_refuse("${call}: ${_first} needs a value")
  endif()
  if(NOT _sp_FILES)
    _setup_pack_refuse("${call}: no FILES: name the files to pack (FILES $<TARGET_FILE:app> readme.txt)")
  endif()
endfunction()

# Stops the configure step at a request the packer refuses (CALL names the call).
function(_setup_pack_probe name call _options)
  # The request as the packer checks it before it reads any file (create --check
  # --json): a refusal stops the configure step, the field named as this function
  # names it. A file given by a generator expression has no name yet: it stands in
  # under one of its own, and the entries to run are left to the build.
  set(_probed "${_sp_TARGET};${_sp_STUB};${_sp_LEVEL};${_sp_THREADS};${_sp_EXECUTION_LEVEL};${_sp_VERSION_INFO};${_sp_OUTPUT}")
  if(NOT _probed MATCHES "\\$<")
    set(_check_files)
    set(_check_run)
    foreach(_f IN LISTS _sp_FILES)
      if(_f MATCHES "\\$<")
        list(LENGTH _check_files _n)
        list(APPEND _check_files "setup-pack-file-${_n}-of-a-generator-expression")
      else()
        list(APPEND _check_files "${_f}")
      endif()
    endforeach()
    if(NOT _sp_FILES MATCHES "\\$<")
      foreach(_r IN LISTS _sp_RUN)
        list(APPEND _check_run --run "${_r}")
      endforeach()
    endif()
    if(DEFINED _sp_OUTPUT)
      set(_check_output "${_sp_OUTPUT}")
    else()
      set(_check_output "${name}")
    endif()
    _setup_pack_check_request("${SETUP_PACK_EXECUTABLE}" "" "" _refused
                              -o "${_check_output}" ${_options} ${_check_run} -- ${_check_files})
    if(NOT _refused STREQUAL "")
      _setup_pack_refuse("${call}: ${_refused}")
    endif()
  endif()
endfunction()

# The setup's full path: OUTPUT from the current build folder, by default
# <name>.exe for a Windows setup (a Windows TARGET in the packer's table, a STUB
# named .exe, or no TARGET where the packer's default is Windows) and <name>
# otherwise. A multi-config generator makes one setup
# per configuration, in <build folder>/<configuration>/, unless OUTPUT names one.
function(_setup_pack_output name out)
  if(DEFINED _sp_OUTPUT)
    set(_path "${_sp_OUTPUT}")
  else()
    _setup_pack_setup_suffix("${SETUP_PACK_EXECUTABLE}" "${_sp_TARGET}" "${_sp_STUB}" _suffix)
    set(_path "${name}${_suffix}")
    get_property(_multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
    if(_multi)
      if(CMAKE_VERSION VERSION_LESS 3.20)
        _setup_pack_refuse("setup_pack_add_setup(${name}): one setup per configuration needs CMake 3.20 or later (this is ${CMAKE_VERSION}); name the setup with OUTPUT")
      endif()
      set(_path "$<CONFIG>/${_path}")
    endif()
  endif()
  get_filename_component(_path "${_path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(${out} "${_path}" PARENT_SCOPE)
endfunction()

# FILES by their full paths; generator expressions as they are.
function(_setup_pack_files out)
  set(_files)
  foreach(_f IN LISTS _sp_FILES)
    if(NOT _f MATCHES "\\$<")
      get_filename_component(_f "${_f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND _files "${_f}")
  endforeach()
  set(${out} "${_files}" PARENT_SCOPE)
endfunction()

# The rule that makes the setup OUT with COMMAND when one of DEPENDS changes or
# OUT is missing, and the target <name> (ALL: in the default build).
#
# A file named as its target at the top of the build tree (a Linux setup by
# default) is the target's own name to the build tool: Ninja refuses the pair,
# make takes the file for the target and makes it on every build. The rule makes
# a stamp instead, the setup beside it, which `clean` removes; so that a setup
# deleted by hand is made again, a check that runs on every build touches a mark
# the stamp depends on whenever the setup is missing (the check's output is
# another file than the mark, so the build tool looks at the mark's time again
# once it has run, and a mark left as it was makes nothing again).
function(_setup_pack_rule name out command depends)
  get_filename_component(_out_dir "${out}" DIRECTORY)
  set(_made "${out}")
  set(_after)
  if(out STREQUAL "${CMAKE_BINARY_DIR}/${name}")
    set(_dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/setup-pack")
    file(MAKE_DIRECTORY "${_dir}")
    set(_made "${_dir}/${name}.made")
    set(_mark "${_dir}/${name}.missing")
    set(_always "${_dir}/${name}.check")
    set(_check "${_dir}/present.cmake")
    file(WRITE "${_check}" "if(NOT EXISTS \"\${SETUP}\" OR NOT EXISTS \"\${MARK}\")\n  file(TOUCH \"\${MARK}\")\nendif()\n")
    set_source_files_properties("${_always}" PROPERTIES SYMBOLIC ON)
    add_custom_command(OUTPUT "${_always}" COMMAND "${CMAKE_COMMAND}" -E true VERBATIM)
    add_custom_command(OUTPUT "${_mark}"
      COMMAND "${CMAKE_COMMAND}" "-DSETUP=${out}" "-DMARK=${_mark}"
              -P "${_check}"
      DEPENDS "${_always}"
      COMMENT "Checking that the setup ${out} is there"
      VERBATIM)
    list(APPEND depends "${_mark}")
    set(_after COMMAND "${CMAKE_COMMAND}" -E touch "${_made}")
  endif()
  add_custom_command(OUTPUT "${_made}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_out_dir}"
    COMMAND ${command}
    ${_after}
    DEPENDS ${depends}
    COMMENT "Making the setup ${out}"
    VERBATIM)
  if(_sp_ALL)
    add_custom_target(${name} ALL DEPENDS "${_made}")
  else()
    add_custom_target(${name} DEPENDS "${_made}")
  endif()
  if(NOT _made STREQUAL out)
    set_property(TARGET ${name} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${out}")
  endif()
endfunction()
