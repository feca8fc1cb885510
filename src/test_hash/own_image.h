// The process's own executable image, read as /proc/PID/exe, and the checks
// that what is read there is that image and no other file.
//
// The routines here return 0, or a positive errno value with one line's
// reason, without a newline, in the caller's `reason` (of `size` bytes):
// the errno of the call that failed, or for a file that cannot be taken for
// the image EXDEV (the way to it leaves the checked process file system: a
// plain directory, another PID namespace's /proc, a mount on the way), EIO
// (it reads short) or ENOEXEC (the process runs the dynamic loader, or the
// file read is not the program in memory).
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
// is "/proc" but in tests), where every step from the checked `proc` to the
// file read stays on that one mount, before the read and after it. 0 once
// `image` holds it; else nothing is allocated or left open and `image` is
// untouched.
int load_own_image(const char* proc, std::int32_t pid, OwnImage* image, char* reason, std::size_t size);

// A process file system's directory, as checked: a descriptor of it
// (O_PATH), its device and inode, and its mount's identity where the kernel
// gives one (Linux 5.8 and later).
struct ProcRoot {
    int fd;
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t mount;
    bool mount_known;
    // Whether the steps below the directory are taken without openat2's
    // RESOLVE_NO_XDEV, which an old kernel (ENOSYS) or a seccomp filter
    // (EPERM) refuses: each step is then compared with the directory's
    // device and mount instead. Set on the first refusal.
    bool fallback;
};

// Opens `proc` as a ProcRoot: it must be a process file system. The caller
// closes root->fd once 0 is returned.
int open_proc(const char* proc, ProcRoot* root, char* reason, std::size_t size);

// That `root`, opened as `proc`, is this process's own view of its image:
// `self` names `pid`, and neither `self`, `pid` nor `pid`/exe is a mount
// point (each reached from root->fd alone). With `image_fd` an open
// descriptor of the image (else -1), also that `pid`/fd/`image_fd`, reached
// the same way, names the file that the link `proc`/`pid`/exe names, read by
// that path (as valgrind and qemu-user answer it): an open that followed a
// mount raced in since the last look names the mounted file.
int check_own_path(ProcRoot* root, const char* proc, std::int32_t pid, int image_fd, char* reason, std::size_t size);

// That `proc` still names the directory of `root`: the image is opened by its
// path, which must have gone through the /proc that was checked.
int check_proc_unchanged(const ProcRoot& root, const char* proc, char* reason, std::size_t size);

// Whether the program was started by naming it to the dynamic loader, which
// /proc/PID/exe then names: `headers` are the program's own `count` program
// headers and `interpreter_base` is where the kernel loaded the interpreter
// (AT_PHDR, AT_PHNUM and AT_BASE of the auxiliary vector; the loader, when
// started as the program, points AT_PHDR at the program it loaded). A
// program that asks for an interpreter always has one loaded by the kernel
// when it is executed itself.
bool started_through_loader(const ElfW(Phdr)* headers, std::size_t count, unsigned long interpreter_base);

#endif
