# Puts the Windows loaders, when built, beside the native packer as
# setup-loader-win64.exe and setup-loader-win32.exe, where `setup-pack --target`
# looks for them. Run with -DOUT=<bin dir> -DWIN64=<bin dir> -DWIN32=<bin dir>.
foreach(_t win64 win32)
  string(TOUPPER ${_t} _v)
  set(_from "${${_v}}/setup-loader.exe")
  if(EXISTS "${_from}")
    file(COPY_FILE "${_from}" "${OUT}/setup-loader-${_t}.exe" ONLY_IF_DIFFERENT)
  endif()
endforeach()
