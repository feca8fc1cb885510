// The command output capture, which the self-hash run does not call.
#ifndef TEST_HASH_COMMAND_H
#define TEST_HASH_COMMAND_H

// Runs `command` through /bin/sh (unchanged: running it is the job) and,
// once it has ended, prints "md5sum result: " with everything it wrote to
// its standard output and a newline. Its standard error is not gathered.
// The gathered text is truncated after 10,239 bytes; the rest of the output
// is still read, so the command is never cut short by a broken pipe. Pieces
// are gathered as C strings, so a NUL byte drops the rest of its piece (up to
// the next newline or 1,023 bytes).
// Returns -1, after printing "popen error!", when no command stream could be
// opened; otherwise the command's termination status from pclose.
int my_system(const char* command);

#endif
