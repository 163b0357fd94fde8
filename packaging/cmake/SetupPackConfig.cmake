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
    string(JSON _places GET "${_row}" looked_in)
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

# setup_pack_add_setup(<name> [ALL] [OUTPUT file] [TARGET target] FILES file...
#                      [RUN entry...] [LEVEL n] [PASSWORD_FILE file] [ICON file.ico]
#                      [VERSION_INFO KEY=VALUE...] [EXECUTION_LEVEL level] [STRICT])
# adds the target <name>, which makes the setup OUTPUT (default <name>.exe for the
# Windows targets, <name> otherwise, in the current build folder) with
# `setup-pack create`. FILES are paths (relative ones from the current source
# folder) or generator expressions such as $<TARGET_FILE:app>; a target named in
# them is built first. The setup is made again when a file, the packer or its
# loader changes.
function(setup_pack_add_setup name)
  cmake_parse_arguments(PARSE_ARGV 1 _sp "ALL;STRICT"
                        "OUTPUT;TARGET;LEVEL;PASSWORD_FILE;ICON;EXECUTION_LEVEL" "FILES;RUN;VERSION_INFO")
  set(_call "setup_pack_add_setup(${name})")
  if(_sp_UNPARSED_ARGUMENTS)
    list(GET _sp_UNPARSED_ARGUMENTS 0 _first)
    _setup_pack_refuse("${_call}: unknown option ${_first} (the options are ALL, OUTPUT, TARGET, FILES, RUN, LEVEL, PASSWORD_FILE, ICON, VERSION_INFO, EXECUTION_LEVEL, STRICT)")
  endif()
  list(REMOVE_ITEM _sp_KEYWORDS_MISSING_VALUES FILES)
  if(_sp_KEYWORDS_MISSING_VALUES)
    list(GET _sp_KEYWORDS_MISSING_VALUES 0 _first)
    _setup_pack_refuse("${_call}: ${_first} needs a value")
  endif()
  if(NOT _sp_FILES)
    _setup_pack_refuse("${_call}: no FILES: name the files to pack (FILES $<TARGET_FILE:app> readme.txt)")
  endif()

  # The options that the probe below and the command share, the icon by its full path.
  set(_options)
  if(DEFINED _sp_TARGET)
    list(APPEND _options --target "${_sp_TARGET}")
  endif()
  if(DEFINED _sp_LEVEL)
    list(APPEND _options --level "${_sp_LEVEL}")
  endif()
  if(DEFINED _sp_ICON)
    get_filename_component(_icon "${_sp_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND _options --icon "${_icon}")
  endif()
  foreach(_v IN LISTS _sp_VERSION_INFO)
    list(APPEND _options --version-info "${_v}")
  endforeach()
  if(DEFINED _sp_EXECUTION_LEVEL)
    list(APPEND _options --execution-level "${_sp_EXECUTION_LEVEL}")
  endif()
  # The request as the packer checks it before it reads any file (create --check
  # --json): a refusal stops the configure step, the field named as this function
  # names it. A file given by a generator expression has no name yet: it stands in
  # under one of its own, and the entries to run are left to the build.
  set(_probed "${_sp_TARGET};${_sp_LEVEL};${_sp_EXECUTION_LEVEL};${_sp_VERSION_INFO};${_sp_OUTPUT}")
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
    _setup_pack_check_request("${SETUP_PACK_EXECUTABLE}" "" "password=PASSWORD_FILE" _refused
                              -o "${_check_output}" ${_options} ${_check_run} -- ${_check_files})
    if(NOT _refused STREQUAL "")
      _setup_pack_refuse("${_call}: ${_refused}")
    endif()
  endif()

  # Windows setups end in .exe; with no TARGET, the packer makes one for its own platform.
  if(_sp_TARGET MATCHES "^win" OR (NOT DEFINED _sp_TARGET AND CMAKE_HOST_WIN32))
    set(_default "${name}.exe")
  else()
    set(_default "${name}")
  endif()
  if(NOT DEFINED _sp_OUTPUT)
    set(_sp_OUTPUT "${_default}")
  endif()
  get_filename_component(_out "${_sp_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  set(_files)
  foreach(_f IN LISTS _sp_FILES)
    if(NOT _f MATCHES "\\$<")
      get_filename_component(_f "${_f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND _files "${_f}")
  endforeach()

  set(_command SetupPack::setup-pack create -o "${_out}" ${_options})
  set(_depends "$<TARGET_FILE:SetupPack::setup-pack>" ${_files})
  if(DEFINED _sp_ICON)
    list(APPEND _depends "${_icon}")
  endif()
  if(DEFINED _sp_PASSWORD_FILE)
    get_filename_component(_password "${_sp_PASSWORD_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND _command --password-file "${_password}")
    list(APPEND _depends "${_password}")
  endif()
  if(_sp_STRICT)
    list(APPEND _command --strict)
  endif()
  foreach(_r IN LISTS _sp_RUN)
    list(APPEND _command --run "${_r}")
  endforeach()
  list(APPEND _command ${_files})
  _setup_pack_loader_files("${SETUP_PACK_EXECUTABLE}" "${_sp_TARGET}" _loaders)
  list(APPEND _depends ${_loaders})

  get_filename_component(_out_dir "${_out}" DIRECTORY)
  set(_made "${_out}")
  set(_after)
  # A file named as its target at the top of the build tree (a Linux setup by
  # default) is the target's own name to the build tool: Ninja refuses the pair,
  # make takes the file for the target and makes it on every build. The rule makes
  # a stamp instead, the setup beside it, which `clean` removes.
  if(_out STREQUAL "${CMAKE_BINARY_DIR}/${name}")
    set(_made "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/setup-pack/${name}.made")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/setup-pack")
    set(_after COMMAND "${CMAKE_COMMAND}" -E touch "${_made}")
  endif()
  add_custom_command(OUTPUT "${_made}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_out_dir}"
    COMMAND ${_command}
    ${_after}
    DEPENDS ${_depends}
    COMMENT "Making the setup ${_out}"
    VERBATIM)
  if(_sp_ALL)
    add_custom_target(${name} ALL DEPENDS "${_made}")
  else()
    add_custom_target(${name} DEPENDS "${_made}")
  endif()
  if(NOT _made STREQUAL _out)
    set_property(TARGET ${name} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${_out}")
  endif()
endfunction()
