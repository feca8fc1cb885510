// The process's own executable image, read as /proc/PID/exe, and the checks
// that what is read there is that image and no other file.
#ifndef TEST_HASH_OWN_IMAGE_H
#define TEST_HASH_OWN_IMAGE_H

#include <link.h>

#include <cstddef>
#include <cstdint>

// The image as read_file gives it: `length` bytes in a malloc'd block that
// holds one NUL byte more, the caller's from then on.
struct OwnImage {
    char* bytes;
    std::int32_t length;
};

// Reads the calling process's own image whole, as `proc`/`pid`/exe (`proc`
// is "/proc" but in tests). Returns 0 once `image` holds it. Else, with
// nothing allocated and `image` untouched, the errno of the call that failed,
// or for a file that cannot be taken for the image EXDEV (the path leaves the
// checked process file system), EIO (it reads short) or ENOEXEC (the process
// runs the dynamic loader); and one line's reason, without a newline, in
// `reason`.
int load_own_image(const char* proc, std::int32_t pid, OwnImage* image, char* reason, std::size_t size);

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

#endif
