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
#   CPACK_SETUP_PACK_FOLDER   the staged folder to pack, such as bin (default: the
#                             staging root); it must hold files only
#   CPACK_SETUP_PACK_RUN      the entries to start (file names)
#   CPACK_SETUP_PACK_TARGET   create's --target (default: the packer's platform)
#   CPACK_SETUP_PACK_LEVEL    create's --level
#   CPACK_SETUP_PACK_BRAND    ON: a Windows setup takes CPACK_PACKAGE_NAME,
#                             CPACK_PACKAGE_VENDOR and CPACK_PACKAGE_VERSION as its
#                             version information
#   CPACK_SETUP_PACK_ICON     the setup's icon (.ico), with CPACK_SETUP_PACK_BRAND
include("${CMAKE_CURRENT_LIST_DIR}/SetupPackLocation.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/SetupPackCheck.cmake")

function(_setup_pack_cpack_refuse text)
  message(FATAL_ERROR " ${text}")
endfunction()

if(NOT CPACK_EXTERNAL_ENABLE_STAGING)
  _setup_pack_cpack_refuse("setup-pack: CPACK_EXTERNAL_ENABLE_STAGING must be ON: the setup is made of the staged install")
endif()
set(_sp_root "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT "${CPACK_SETUP_PACK_FOLDER}" STREQUAL "")
  set(_sp_folder "${_sp_root}/${CPACK_SETUP_PACK_FOLDER}")
  set(_sp_named "the staged folder ${CPACK_SETUP_PACK_FOLDER}")
  if(NOT IS_DIRECTORY "${_sp_folder}")
    file(GLOB _sp_top LIST_DIRECTORIES true RELATIVE "${_sp_root}" "${_sp_root}/*")
    list(SORT _sp_top)
    string(REPLACE ";" ", " _sp_top "${_sp_top}")
    _setup_pack_cpack_refuse("setup-pack: CPACK_SETUP_PACK_FOLDER names ${CPACK_SETUP_PACK_FOLDER}, which the staged install does not hold (its top: ${_sp_top})")
  endif()
else()
  set(_sp_folder "${_sp_root}")
  set(_sp_named "the staging root")
endif()

# A setup's entries are names without folders: a folder in the one packed is refused.
file(GLOB _sp_entries LIST_DIRECTORIES true RELATIVE "${_sp_folder}" "${_sp_folder}/*")
list(SORT _sp_entries)
set(_sp_files)
set(_sp_folders)
foreach(_sp_e IN LISTS _sp_entries)
  if(IS_DIRECTORY "${_sp_folder}/${_sp_e}")
    list(APPEND _sp_folders "${_sp_e}")
  else()
    list(APPEND _sp_files "${_sp_folder}/${_sp_e}")
  endif()
endforeach()
if(_sp_folders)
  string(REPLACE ";" ", " _sp_folders "${_sp_folders}")
  _setup_pack_cpack_refuse("setup-pack: ${_sp_named} holds folders (${_sp_folders}), and a setup's entries have none: name the folder to pack with CPACK_SETUP_PACK_FOLDER")
endif()

set(_sp_args)
set(_sp_ext "")
if(NOT "${CPACK_SETUP_PACK_TARGET}" STREQUAL "")
  list(APPEND _sp_args --target "${CPACK_SETUP_PACK_TARGET}")
  if(CPACK_SETUP_PACK_TARGET MATCHES "^win")
    set(_sp_ext .exe)
  endif()
elseif(CMAKE_HOST_WIN32)
  set(_sp_ext .exe)
endif()
if(NOT "${CPACK_SETUP_PACK_LEVEL}" STREQUAL "")
  list(APPEND _sp_args --level "${CPACK_SETUP_PACK_LEVEL}")
endif()
if(CPACK_SETUP_PACK_BRAND)
  list(APPEND _sp_args --version-info "ProductName=${CPACK_PACKAGE_NAME}"
                       --version-info "ProductVersion=${CPACK_PACKAGE_VERSION}")
  if(NOT "${CPACK_PACKAGE_VENDOR}" STREQUAL "")
    list(APPEND _sp_args --version-info "CompanyName=${CPACK_PACKAGE_VENDOR}")
  endif()
  if(NOT "${CPACK_SETUP_PACK_ICON}" STREQUAL "")
    list(APPEND _sp_args --icon "${CPACK_SETUP_PACK_ICON}")
  endif()
endif()
foreach(_sp_r IN LISTS CPACK_SETUP_PACK_RUN)
  list(APPEND _sp_args --run "${_sp_r}")
endforeach()

# The request as the packer checks it (create --check --json): a refusal names the
# variable that gave the field.
_setup_pack_check_request("${SETUP_PACK_EXECUTABLE}" "CPACK_SETUP_PACK_" "files=FOLDER;password=PASSWORD_FILE"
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
if(NOT _sp_err STREQUAL "")
  message(STATUS "${_sp_err}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${_sp_out}")
