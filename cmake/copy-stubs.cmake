# SPDX-License-Identifier: Zlib
# Puts the loaders of the other builds, when built, beside the native packer, where
# `setup-pack --target` looks for them: setup-loader-win64.exe, setup-loader-win32.exe,
# setup-loader-linux-x64 and setup-loader-linux-arm64. Run with -DOUT=<bin dir> and
# any of -DWIN64, -DWIN32, -DLINUX_X64, -DLINUX_ARM64 set to those builds' bin dirs.
# A loader that is not there (its build not made yet) is named with the preset
# that builds it, on every build until it is.
set(_missing)
foreach(_t win64 win32 linux-x64 linux-arm64)
  string(TOUPPER ${_t} _v)
  string(REPLACE "-" "_" _v ${_v})
  if(_t MATCHES "^win")
    set(_ext .exe)
  else()
    set(_ext "")
  endif()
  if(NOT "${${_v}}" STREQUAL "")
    set(_from "${${_v}}/setup-loader${_ext}")
    if(EXISTS "${_from}")
      file(COPY_FILE "${_from}" "${OUT}/setup-loader-${_t}${_ext}" ONLY_IF_DIFFERENT)
    elseif(NOT EXISTS "${OUT}/setup-loader-${_t}${_ext}")
      list(APPEND _missing ${_t})
    endif()
  endif()
endforeach()
if(_missing)
  string(REPLACE ";" ", " _missing "${_missing}")
  message(NOTICE "setup-pack: no loader for ${_missing} beside ${OUT}/setup-pack: the presets of those names "
                 "build them (then build this one again)")
endif()
