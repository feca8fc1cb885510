// The self-hash tool's routines beside main: the whole-file reader, the
// report lines and the command output capture.
#ifndef TEST_HASH_TEST_HASH_H
#define TEST_HASH_TEST_HASH_H

#include <cstdint>

// Reads the whole file at `path` into a new malloc'd block of (measured
// size + 1) bytes, the data followed by one NUL byte, and sets *length to the
// number of bytes actually read (a file that reads short at its end, or
// measures 0 as /proc files do, just gives a smaller length).
// Returns null, leaving *length untouched, allocating nothing and with errno
// set, when the file cannot be opened, its size cannot be measured (EOVERFLOW
// where long is 32 bits and the file holds 2^31 bytes or more), the block
// cannot be allocated, it holds 2^31 - 1 bytes or more (EFBIG: length + 1
// must fit in 32 bits), or a seek or read fails: a read error is never taken
// for the end of the file.
char* read_file(const char* path, std::int32_t* length);

// The report's lines on standard output, each flushed as it is made, so that
// a reader on a pipe sees it at once: "process PID: %d", "md5sum result: "
// and 32 hex digits, the heading "Hash value of process, /proc/%d/exe: ",
// and the SM3 line of 32 " %02x " groups. Each ends in one newline. Each
// returns 0 once its line is written, else the errno of the first call that
// failed to write it (the printf or putchar on a terminal, the flush into a
// pipe or a file), or EIO if the stream shows an error that no call reported.
int print_pid_line(std::int32_t pid);
int print_md5_line(const std::uint8_t digest[16]);
int print_heading_line(std::int32_t pid);
int print_sm3_line(const std::uint8_t digest[32]);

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
