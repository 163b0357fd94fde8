// SPDX-License-Identifier: Zlib
// archive_probe on POSIX systems: stdout is binary already.
void ProbeBinaryStdout() {}
