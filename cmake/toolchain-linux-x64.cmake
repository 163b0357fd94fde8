# SPDX-License-Identifier: Zlib
# The static Linux loader for x86-64, on Debian's musl (musl-dev).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SETUP_GNU_TRIPLE x86_64-linux-gnu)
set(SETUP_MUSL_TRIPLE x86_64-linux-musl)
set(SETUP_MUSL_ROOT "")
include(${CMAKE_CURRENT_LIST_DIR}/musl-common.cmake)
