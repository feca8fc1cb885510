// The self-hash tool's routines beside main: the whole-file reader, the
// checks that /proc/PID/exe is the process's own image, the report lines and
// the command output capture.
#ifndef TEST_HASH_TEST_HASH_H
#define TEST_HASH_TEST_HASH_H

#include <link.h>

#include <cstddef>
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

// What a directory holding the process file system, as the tool finds
// /proc, says of the calling process. The kernel resolves PID/exe there in
// the PID namespace that the file system was mounted for: a /proc of another
// namespace names some other process by that number, and a plain directory
// names whatever was put there.
enum class ProcState : std::uint8_t {
    own,              // a process file system whose self is the caller, as pid
    unusable,         // a call on it failed: error, and which path
    not_procfs,       // no process file system
    other_namespace,  // its self names another number: self_text
    not_visible,      // it has no self: the caller is not in its PID namespace
};

struct ProcCheck {
    ProcState state;
    int error;           // unusable: the failed call's errno
    bool at_self;        // unusable: the call was readlink of self
    char self_text[16];  // other_namespace: what self names, NUL-terminated
    // own: the directory's file system and inode, in widths that do not
    // change with _FILE_OFFSET_BITS, so that every caller sees one record.
    std::uint64_t device;
    std::uint64_t inode;
};

// Checks the directory `proc` (normally "/proc") for finding the caller's
// own image as `proc`/`pid`/exe: it must be a process file system (its type,
// from fstatfs) whose self link names `pid` in decimal. Every look is made
// through one descriptor of the directory, closed before it returns.
ProcCheck check_proc(const char* proc, std::int32_t pid);

// Whether `proc` names the file system and directory that `check` (state
// own) looked at: after the image has been opened by its path, this shows
// that the path went through the /proc that was checked. False also when
// `proc` can no longer be examined.
bool proc_unchanged(const ProcCheck& check, const char* proc);

// Why the image at `proc`/`pid`/exe is not taken for the caller's own, for
// a check whose state is not own, as one line's text without a newline.
void proc_refusal_reason(const ProcCheck& check, const char* proc, std::int32_t pid, char* text, std::size_t size);

// Whether the program was started by naming it to the dynamic loader, which
// /proc/PID/exe then names: `headers` are the program's own `count` program
// headers and `interpreter_base` is where the kernel loaded the interpreter
// (AT_PHDR, AT_PHNUM and AT_BASE of the auxiliary vector; the loader, when
// started as the program, points AT_PHDR at the program it loaded). A
// program that asks for an interpreter always has one loaded by the kernel
// when it is executed itself.
bool started_through_loader(const ElfW(Phdr) * headers, std::size_t count, unsigned long interpreter_base);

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
