// SPDX-License-Identifier: Zlib
// archive_probe on Windows: the C runtime opens stdout in text mode, which would
// turn every "\n" of the report into "\r\n".
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

void ProbeBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }
