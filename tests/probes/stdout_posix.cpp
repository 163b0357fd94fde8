// archive_probe on POSIX systems: stdout is binary already.
void ProbeBinaryStdout() {}
