# SPDX-License-Identifier: Zlib
# The static Linux loader for arm64 (aarch64), cross-built with Debian's
# g++-aarch64-linux-gnu on Debian's musl-dev for arm64 (scripts/static-deps.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SETUP_GNU_TRIPLE aarch64-linux-gnu)
set(SETUP_MUSL_TRIPLE aarch64-linux-musl)
set(SETUP_MUSL_ROOT arm64)
include(${CMAKE_CURRENT_LIST_DIR}/musl-common.cmake)
