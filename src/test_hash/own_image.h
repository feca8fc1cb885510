// The process's own executable image, read as /proc/PID/exe, and the checks
// that what is read there is that image and no other file.
//
// A refusal's error says what kind it is: the errno of the call that failed,
// or for a file that cannot be taken for the image EXDEV (the way to it
// leaves the checked process file system: a plain directory, another PID
// namespace's /proc, a mount on the way, a descriptor of another file), EIO
// (it reads short) or ENOEXEC (the process runs the dynamic loader, or the
// file read is not the program in memory).
#ifndef TEST_HASH_OWN_IMAGE_H
#define TEST_HASH_OWN_IMAGE_H

#include <link.h>

#include <cstddef>
#include <cstdint>

#include "test_hash/refusal.h"

// The image as read_file gives it: `length` bytes in a malloc'd block that
// holds one NUL byte more, the caller's from then on.
struct OwnImage {
    char* bytes;
    std::int32_t length;
};

// Reads the calling process's own image whole, as `proc`/`pid`/exe (`proc`
// is "/proc" but in tests), where every step from the checked `proc` to the
// file read stays on that one mount, before the read and after it, and the
// file read is the one executed and the program in memory. No refusal once
// `image` holds it; else nothing is allocated or left open and `image` is
// untouched.
Refusal load_own_image(const char* proc, std::int32_t pid, OwnImage* image);

// Whether the program was started by naming it to the dynamic loader, which
// /proc/PID/exe then names: `headers` are the program's own `count` program
// headers and `interpreter_base` is where the kernel loaded the interpreter
// (AT_PHDR, AT_PHNUM and AT_BASE of the auxiliary vector; the loader, when
// started as the program, points AT_PHDR at the program it loaded). A
// program that asks for an interpreter always has one loaded by the kernel
// when it is executed itself.
bool started_through_loader(const ElfW(Phdr)* headers, std::size_t count, unsigned long interpreter_base);

#endif
