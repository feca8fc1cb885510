// The report's lines on standard output.
#ifndef TEST_HASH_REPORT_H
#define TEST_HASH_REPORT_H

#include <cstdint>

// Each line is flushed as it is made, so that a reader on a pipe sees it at
// once: "process PID: %d", "md5sum result: " and 32 hex digits, the heading
// "Hash value of process, /proc/%d/exe: ", and the SM3 line of 32 " %02x "
// groups. Each ends in one newline. Each returns 0 once its line is written,
// else the errno of the first call that failed to write it (the printf or
// putchar on a terminal, the flush into a pipe or a file), or EIO if the
// stream shows an error that no call reported.
int print_pid_line(std::int32_t pid);
int print_md5_line(const std::uint8_t digest[16]);
int print_heading_line(std::int32_t pid);
int print_sm3_line(const std::uint8_t digest[32]);

#endif
