# SPDX-License-Identifier: Zlib
# CPack's External generator, made a setup generator: with
#
#   set(CPACK_GENERATOR External)
#   set(CPACK_EXTERNAL_ENABLE_STAGING ON)
#   set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${SETUP_PACK_CPACK_SCRIPT}")
#
# cpack stages the install and runs this script, which packs the files of one
# staged folder into the setup CPACK_PACKAGE_FILE_NAME (.exe for Windows) and
# hands it back to CPack (CPACK_EXTERNAL_BUILT_PACKAGES), which puts it beside the
# other packages, with its checksum file when CPACK_PACKAGE_CHECKSUM is set.
#
# Each CPACK_SETUP_PACK_<OPTION> is setup_pack_add_setup()'s option of that name
# (docs/packer.md, "CPack"):
#
#   CPACK_SETUP_PACK_FOLDER   the staged folder to pack, such as bin (default: the
#                             staging root); it must hold files only (a symbolic
#                             link is packed as the file it names, with a warning)
#   CPACK_SETUP_PACK_RUN      the entries to start (file names)
#   CPACK_SETUP_PACK_TARGET   create's --target (default: the packer's platform)
#   CPACK_SETUP_PACK_STUB     create's --stub, the loader file to use
#   CPACK_SETUP_PACK_LEVEL    create's --level
#   CPACK_SETUP_PACK_THREADS  create's --threads
#   CPACK_SETUP_PACK_PASSWORD_FILE   create's --password-file
#   CPACK_SETUP_PACK_ICON     create's --icon
#   CPACK_SETUP_PACK_VERSION_INFO    KEY=VALUE... (create's --version-info, one each)
#   CPACK_SETUP_PACK_EXECUTION_LEVEL create's --execution-level
#   CPACK_SETUP_PACK_BRAND    ON: a Windows setup also takes CPACK_PACKAGE_NAME,
#                             CPACK_PACKAGE_VERSION and the vendor the project set
#                             (never CPack's own default) as its version information
#   CPACK_SETUP_PACK_STRICT   ON: every warning, the packer's and this script's,
#                             fails cpack; without it each is a CMake warning
#
# Relative paths are taken from the folder cpack runs in.
include("${CMAKE_CURRENT_LIST_DIR}/SetupPackLocation.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/SetupPackCheck.cmake")

function(_setup_pack_cpack_refuse text)
  message(FATAL_ERROR " ${text}")
endfunction()

# A warning of this script: a CMake warning, or with CPACK_SETUP_PACK_STRICT the
# end of the run, as the packer's --strict turns its own into refusals.
function(_setup_pack_cpack_warn text)
  if(CPACK_SETUP_PACK_STRICT)
    _setup_pack_cpack_refuse("setup-pack: error: ${text} (CPACK_SETUP_PACK_STRICT refuses what would be a warning)")
  endif()
  message(WARNING " setup-pack: warning: ${text}")
endfunction()

if(NOT CPACK_EXTERNAL_ENABLE_STAGING)
  _setup_pack_cpack_refuse("setup-pack: CPACK_EXTERNAL_ENABLE_STAGING must be ON: the setup is made of the staged install")
endif()
set(_sp_root "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT "${CPACK_SETUP_PACK_FOLDER}" STREQUAL "")
  set(_sp_folder "${_sp_root}/${CPACK_SETUP_PACK_FOLDER}")
  set(_sp_prefix "${CPACK_SETUP_PACK_FOLDER}/")
  set(_sp_named "the staged folder ${CPACK_SETUP_PACK_FOLDER}")
  if(NOT IS_DIRECTORY "${_sp_folder}")
    file(GLOB _sp_top LIST_DIRECTORIES true RELATIVE "${_sp_root}" "${_sp_root}/*")
    list(SORT _sp_top)
    string(REPLACE ";" ", " _sp_top "${_sp_top}")
    _setup_pack_cpack_refuse("setup-pack: CPACK_SETUP_PACK_FOLDER names ${CPACK_SETUP_PACK_FOLDER}, which the staged install does not hold (its top: ${_sp_top})")
  endif()
else()
  set(_sp_folder "${_sp_root}")
  set(_sp_prefix "")
  set(_sp_named "the staging root")
endif()

# A setup's entries are names without folders: a folder in the one packed is
# refused. Nor are they links: a symbolic link (an install's `lz4cat` beside
# `lz4`) is packed as the file it names, a copy of its own, and said so.
file(GLOB _sp_entries LIST_DIRECTORIES true RELATIVE "${_sp_folder}" "${_sp_folder}/*")
list(SORT _sp_entries)
set(_sp_files)
set(_sp_folders)
foreach(_sp_e IN LISTS _sp_entries)
  set(_sp_path "${_sp_folder}/${_sp_e}")
  if(IS_DIRECTORY "${_sp_path}")
    list(APPEND _sp_folders "${_sp_e}")
    continue()
  endif()
  if(IS_SYMLINK "${_sp_path}")
    file(READ_SYMLINK "${_sp_path}" _sp_to)
    if(NOT EXISTS "${_sp_path}")
      _setup_pack_cpack_refuse("setup-pack: ${_sp_prefix}${_sp_e} is a symbolic link to ${_sp_to}, which does not exist")
    endif()
    _setup_pack_cpack_warn("${_sp_prefix}${_sp_e} is a symbolic link to ${_sp_to}: the setup holds a full copy of that file under the name ${_sp_e}")
  endif()
  list(APPEND _sp_files "${_sp_path}")
endforeach()
if(_sp_folders)
  string(REPLACE ";" ", " _sp_folders "${_sp_folders}")
  _setup_pack_cpack_refuse("setup-pack: ${_sp_named} holds folders (${_sp_folders}), and a setup's entries have none: name the folder to pack with CPACK_SETUP_PACK_FOLDER")
endif()

# The version information: CPACK_SETUP_PACK_VERSION_INFO as given; with
# CPACK_SETUP_PACK_BRAND, CPack's name and version, and the vendor when the
# project set one, appended for each key the list does not give. CPack fills in a
# vendor of its own ("Humanity") when the project names none: SetupPackConfig.cmake
# notes at include(CPack) whether the project had set it
# (CPACK_SETUP_PACK_VENDOR_GIVEN).
if(CPACK_SETUP_PACK_BRAND)
  set(_sp_brand "ProductName=${CPACK_PACKAGE_NAME}" "ProductVersion=${CPACK_PACKAGE_VERSION}")
  if(CPACK_SETUP_PACK_VENDOR_GIVEN AND NOT "${CPACK_PACKAGE_VENDOR}" STREQUAL "")
    list(APPEND _sp_brand "CompanyName=${CPACK_PACKAGE_VENDOR}")
  endif()
  foreach(_sp_v IN LISTS _sp_brand)
    string(REGEX REPLACE "=.*" "" _sp_key "${_sp_v}")
    if(NOT ";${CPACK_SETUP_PACK_VERSION_INFO}" MATCHES ";${_sp_key}=")
      list(APPEND CPACK_SETUP_PACK_VERSION_INFO "${_sp_v}")
    endif()
  endforeach()
endif()

# create's options, in the order of setup_pack_add_setup()'s.
set(_sp_args)
set(_sp_given)
_setup_pack_setup_suffix("${SETUP_PACK_EXECUTABLE}" "${CPACK_SETUP_PACK_TARGET}" "${CPACK_SETUP_PACK_STUB}" _sp_ext)
_setup_pack_create_args(CPACK_SETUP_PACK_ "" _sp_args _sp_given
                        TARGET STUB RUN LEVEL THREADS PASSWORD_FILE ICON VERSION_INFO EXECUTION_LEVEL STRICT)

# The request as the packer checks it (create --check --json): a refusal names the
# variable that gave the field.
_setup_pack_check_request("${SETUP_PACK_EXECUTABLE}" "CPACK_SETUP_PACK_" "files=FOLDER"
                          _sp_refused -o "${CPACK_PACKAGE_FILE_NAME}${_sp_ext}" ${_sp_args} -- ${_sp_files})
if(NOT _sp_refused STREQUAL "")
  _setup_pack_cpack_refuse("setup-pack: ${_sp_refused}")
endif()

# Made in a folder of its own: the staging folder itself is named CPACK_PACKAGE_FILE_NAME.
set(_sp_out "${CPACK_TOPLEVEL_DIRECTORY}/setup-pack/${CPACK_PACKAGE_FILE_NAME}${_sp_ext}")
file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/setup-pack")
execute_process(COMMAND "${SETUP_PACK_EXECUTABLE}" create -o "${_sp_out}" ${_sp_args} ${_sp_files}
                RESULT_VARIABLE _sp_rc OUTPUT_VARIABLE _sp_said ERROR_VARIABLE _sp_err)
string(STRIP "${_sp_err}" _sp_err)
if(NOT _sp_rc STREQUAL "0" AND _sp_err STREQUAL "")
  _setup_pack_cpack_refuse("setup-pack: cannot run ${SETUP_PACK_EXECUTABLE}: ${_sp_rc}")
elseif(NOT _sp_rc STREQUAL "0")
  # The packer's own line: a run that fails says only why, and leaves no setup behind.
  string(REPLACE "\n" "\n " _sp_err "${_sp_err}")
  _setup_pack_cpack_refuse("${_sp_err}")
endif()
string(STRIP "${_sp_said}" _sp_said)
message(STATUS "${_sp_said}")
# The packer's warnings are CMake's warnings, each its own; its notes stay notes.
if(NOT _sp_err STREQUAL "")
  string(REPLACE ";" "\\;" _sp_lines "${_sp_err}")
  string(REPLACE "\n" ";" _sp_lines "${_sp_lines}")
  foreach(_sp_line IN LISTS _sp_lines)
    if(_sp_line MATCHES "^setup-pack: warning: ")
      message(WARNING " ${_sp_line}")
    else()
      message(STATUS "${_sp_line}")
    endif()
  endforeach()
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${_sp_out}")
