// The process file system as the tool checks it: one handle on the
// directory, and every way below it, each step taken without crossing a
// mount, but for the doors that must go by path (open_image and the two
// after it).
#ifndef TEST_HASH_PROC_HANDLE_H
#define TEST_HASH_PROC_HANDLE_H

#include <link.h>

#include <cstddef>
#include <cstdint>

#include "test_hash/loaded_image.h"
#include "test_hash/refusal.h"

// A file by what it is, not by what it is called: its device and inode, and
// its mount's identity where the kernel gives one (statx, Linux 5.8 on).
struct FileIdentity {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t mount;
    bool mount_known;

    // The same file on the same mount; mounts are compared where both are
    // known.
    bool same_as(const FileIdentity& other) const {
        return device == other.device && inode == other.inode &&
               (!mount_known || !other.mount_known || mount == other.mount);
    }
    // On the device and mount of `checked`, whose mount is compared where it
    // is known: a file found below a checked directory must be.
    bool on_mount_of(const FileIdentity& checked) const {
        return device == checked.device && (!checked.mount_known || mount == checked.mount);
    }
};

// The identity of the file that `fd` is (a symbolic link itself, for one
// opened O_PATH without following it). 0, or the errno of the call that
// failed.
int identify(int fd, FileIdentity* id);

// The file that the mapping holding `address` maps, by the device and inode
// that `maps` (a /proc/PID/maps, read from where it stands) names for it;
// its mount is unknown there. 0; ENOENT where no mapping holds the address
// or the one that does maps no file; or the errno of a failed read.
int mapped_file(int maps, std::uintptr_t address, FileIdentity* id);

// Who runs the program in memory: the kernel, which executed the file that
// /proc/PID/exe names, or another program that the kernel executed in its
// place and that loaded this one itself (valgrind, qemu-user), whose exe
// link names that other program.
enum class Executed : std::uint8_t { by_the_kernel, by_another_program };

// The process's page map (/proc/PID/pagemap) read for what each page of its
// memory is. Without one (none opened, or none to be had) every page is of
// unknown kind.
class ProcessPageMap {
public:
    ProcessPageMap();
    ProcessPageMap(const ProcessPageMap&) = delete;
    ProcessPageMap& operator=(const ProcessPageMap&) = delete;
    ~ProcessPageMap();

    PageKind kind(const unsigned char* page) const;
    std::size_t page_size() const { return page_size_; }
    // The comparison's view of it, valid while this lives.
    PageMap map() const;

private:
    friend class ProcHandle;
    int fd_ = -1;
    std::size_t page_size_;
};

// A process file system's directory, opened and checked, with the state of
// the checks: its identity (the steps below it must stay on its device and
// mount), and whether openat2 can be had. Closes its descriptor when it goes.
class ProcHandle {
public:
    // How the steps below the directory are taken: with openat2's
    // RESOLVE_NO_XDEV, with which the kernel refuses to cross a mount; or,
    // where an old kernel (ENOSYS) or a seccomp filter (EPERM) refuses
    // openat2, by a plain openat whose result is compared with the
    // directory's device and mount. The first is tried first and given up
    // at its first refusal.
    enum class Walk : std::uint8_t { no_xdev, fallback };

    ProcHandle() = default;
    ProcHandle(const ProcHandle&) = delete;
    ProcHandle& operator=(const ProcHandle&) = delete;
    ~ProcHandle();

    // Opens `proc` (kept by pointer: it must outlive the handle), which
    // must be a process file system.
    Refusal open(const char* proc, Walk walk = Walk::no_xdev);

    // That this is the calling process's own view of its image: `self`
    // names `pid`, and neither `self`, `pid` nor `pid`/exe is a mount point.
    Refusal check_own_path(std::int32_t pid);

    // check_own_path, and that `image_fd` is the file that the link
    // `pid`/exe names, by identity: `executed` says whether the kernel runs
    // that file. Where it does not, the link names the program that runs
    // this one (valgrind, qemu-user), and `image_fd`, opened by its path,
    // is what that program gave. `headers` and `count` are the program
    // headers in memory (AT_PHDR, AT_PHNUM). Where the kernel runs it,
    // `pages` is given the process's page map, if one can be opened.
    Refusal check_image(std::int32_t pid, int image_fd, const ElfW(Phdr)* headers, std::size_t count,
                        Executed* executed, ProcessPageMap* pages);

    // The doors that go by path, not from the checked directory.
    //
    // `proc`/`pid`/exe opened by its path, since valgrind and qemu-user give
    // the program they run only to an open of that path. O_NONBLOCK, so
    // that a FIFO mounted there cannot hang the run. check_image shows
    // afterwards what it is.
    Refusal open_image(std::int32_t pid, int* fd) const;

    // `proc` still names the checked directory, as the image's by-path open
    // needs.
    Refusal check_still_at_path() const;

    // What the link `proc`/`pid`/exe reads as by its path, which valgrind
    // and qemu-user answer with the program they run, into `name` (of
    // `size` bytes, NUL-terminated; "?" where it cannot be read): for a
    // refusal's words alone, never for a decision.
    void read_image_link(std::int32_t pid, char* name, std::size_t size) const;

    const FileIdentity& identity() const { return identity_; }

private:
    int step(int dir, const char* name, int flags);
    Refusal step_refused(int error, const char* where) const;
    Refusal step_refused(int error, std::int32_t pid, const char* name) const;
    Refusal enter_own_directory(std::int32_t pid, int* dir);
    Refusal check_exe_link(int dir, std::int32_t pid);
    Refusal not_the_file_named(int dir, std::int32_t pid, int image_fd);

    const char* proc_ = nullptr;
    int fd_ = -1;
    FileIdentity identity_ = {};
    Walk walk_ = Walk::no_xdev;
};

#endif
