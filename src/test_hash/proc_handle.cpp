#include "test_hash/proc_handle.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// How /proc/PID/pagemap gives a page: bit 63 present, 62 swapped out, 61 a
// file page or shared anonymous memory. An ordinary user gets these bits too,
// with the frame number zeroed.
constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kSwapped = std::uint64_t{1} << 62;
constexpr std::uint64_t kFilePage = std::uint64_t{1} << 61;

}  // namespace

int identify(int fd, FileIdentity* id) {
    // The mount's identity comes from statx alone, where the kernel has it;
    // glibc itself falls back to fstatat on a kernel without statx, and so
    // does this where a filter refuses it.
    struct statx status = {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &status) == 0) {
        id->device = makedev(status.stx_dev_major, status.stx_dev_minor);
        id->inode = status.stx_ino;
        // qemu-user (7.2) passes the kernel's mask on but not the mount's
        // identity, which reads 0 there: no mount that a path reaches has
        // it (the kernel's first mount, hidden, takes 0), so 0 is unknown,
        // not a mount that every file would share.
        id->mount_known = (status.stx_mask & STATX_MNT_ID) != 0 && status.stx_mnt_id != 0;
        id->mount = id->mount_known ? status.stx_mnt_id : 0;
        return 0;
    }
    if (errno != ENOSYS && errno != EPERM) {
        return errno;
    }
    struct stat old = {};
    if (fstatat(fd, "", &old, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    *id = {old.st_dev, old.st_ino, 0, false};
    return 0;
}

int mapped_file(int maps, std::uintptr_t address, FileIdentity* id) {
    // Each line is "START-END PERMS OFFSET MAJOR:MINOR INODE PATH", in hex
    // but the inode; only its head is read, since a path may be longer than
    // any buffer here, and nothing is allocated.
    char chunk[4096];
    char head[128];
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = read(maps, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // The end of the file ends its last line, newline or not.
        const std::size_t n = got == 0 ? 1 : static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < n; ++i) {
            const char c = got == 0 ? '\n' : chunk[i];
            if (c != '\n') {
                if (kept + 1 < sizeof head) head[kept++] = c;
                continue;
            }
            head[kept] = '\0';
            unsigned long long start = 0;
            unsigned long long end = 0;
            unsigned major = 0;
            unsigned minor = 0;
            unsigned long long inode = 0;
            if (std::sscanf(head, "%llx-%llx %*s %*s %x:%x %llu", &start, &end, &major, &minor, &inode) == 5 &&
                start <= address && address < end) {
                if (inode == 0) return ENOENT;
                *id = {makedev(major, minor), inode, 0, false};
                return 0;
            }
            kept = 0;
        }
        if (got == 0) return ENOENT;
    }
}

// ---- The page map.

ProcessPageMap::ProcessPageMap() : page_size_(getauxval(AT_PAGESZ)) {
    if (page_size_ == 0) page_size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

ProcessPageMap::~ProcessPageMap() {
    if (fd_ >= 0) close(fd_);
}

PageMap ProcessPageMap::map() const {
    return {page_size_,
            [](const void* source, const unsigned char* page) {
                return static_cast<const ProcessPageMap*>(source)->kind(page);
            },
            this};
}

PageKind ProcessPageMap::kind(const unsigned char* page) const {
    if (fd_ < 0) return PageKind::unknown;
    std::uint64_t entry = 0;
    const auto at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(page) / page_size_ * sizeof entry);
    if (pread(fd_, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) return PageKind::unknown;
    // The page was read just before it is looked up, and so is present,
    // unless it was paged out since: a file page is then dropped (not
    // present, unknown), a private one swapped out.
    if ((entry & kFilePage) != 0) return (entry & kPresent) != 0 ? PageKind::file : PageKind::unknown;
    return (entry & (kPresent | kSwapped)) != 0 ? PageKind::private_copy : PageKind::unknown;
}

// ---- The handle.

ProcHandle::~ProcHandle() {
    if (fd_ >= 0) close(fd_);
}

Refusal ProcHandle::open(const char* proc, Walk walk) {
    proc_ = proc;
    walk_ = walk;
    // O_PATH: the directory only anchors the steps below, each made on the
    // file system that it is, whatever is mounted at `proc` meanwhile; and
    // it needs no right to list the directory.
    const int fd = ::open(proc, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Refusal::of_call(errno, proc);
    }
    struct statfs fs = {};
    FileIdentity id = {};
    const int error = fstatfs(fd, &fs) == 0 ? identify(fd, &id) : errno;
    if (error != 0) {
        close(fd);
        return Refusal::of_call(error, proc);
    }
    // f_type is signed on some targets, unsigned on others.
    if (static_cast<unsigned long>(fs.f_type) != PROC_SUPER_MAGIC) {
        close(fd);
        return Refusal::because(EXDEV, "%s is not a process file system", proc);
    }
    fd_ = fd;
    identity_ = id;
    return {};
}

// `name`, one component in the directory `dir`, opened with `flags` (O_PATH
// for a step on the way) without following it and without leaving the
// mount of the handle: the kernel refuses to cross a mount with EXDEV, as
// this does for a component on another device or mount where openat2 is
// not to be had. -1 with errno set otherwise.
int ProcHandle::step(int dir, const char* name, int flags) {
    const int open_flags = O_NOFOLLOW | O_CLOEXEC | flags;
    if (walk_ == Walk::no_xdev) {
        open_how how = {};
        how.flags = static_cast<std::uint64_t>(open_flags);
        how.resolve = RESOLVE_NO_XDEV;
        const long fd = syscall(SYS_openat2, dir, name, &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        if (errno != ENOSYS && errno != EPERM) {
            return -1;
        }
        walk_ = Walk::fallback;
    }
    const int fd = openat(dir, name, open_flags);
    if (fd < 0) {
        return -1;
    }
    FileIdentity id = {};
    int error = identify(fd, &id);
    if (error == 0 && !id.on_mount_of(identity_)) {
        error = EXDEV;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The refusal for a step that could not be taken: `proc`/`where`.
Refusal ProcHandle::step_refused(int error, const char* where) const {
    if (error == EXDEV) {
        return Refusal::because(error, "%s/%s is a mount point", proc_, where);
    }
    return Refusal::because(error, "%s/%s: %s", proc_, where, std::strerror(error));
}

// The same for `name` in the process's own directory: `proc`/`pid`/`name`.
Refusal ProcHandle::step_refused(int error, std::int32_t pid, const char* name) const {
    char where[32];
    std::snprintf(where, sizeof where, "%d/%s", pid, name);
    return step_refused(error, where);
}

// The directory `pid` below the handle, once `self` is found to name it:
// the caller's own, as the file system's PID namespace numbers it.
Refusal ProcHandle::enter_own_directory(std::int32_t pid, int* dir) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", pid);
    // Where that namespace does not hold the caller, there is no self: its
    // link is there to be opened, and only reading it says ENOENT.
    const Descriptor self(step(fd_, "self", O_PATH));
    // A link of 15 bytes or more is cut short here, and no pid has as many
    // digits: it cannot pass for this one.
    char named[sizeof number] = {};
    const ssize_t got = self.ok() ? readlinkat(self.get(), "", named, sizeof named - 1) : -1;
    const int error = errno;
    if (got < 0 && error == ENOENT) {
        return Refusal::because(EXDEV, "%s belongs to a PID namespace that does not hold this process", proc_);
    }
    if (got < 0) {
        return step_refused(error, "self");
    }
    if (std::strcmp(named, number) != 0) {
        // What getpid said may be the lie, where a filter fakes calls.
        return Refusal::because(
            EXDEV, "%s/self names \"%s\", not %d as getpid says: the /proc of another PID namespace, or a faked call",
            proc_, named, pid);
    }
    *dir = step(fd_, number, O_PATH | O_DIRECTORY);
    if (*dir < 0) {
        return step_refused(errno, number);
    }
    if (walk_ == Walk::no_xdev) {
        return {};
    }
    // Without openat2, a process's directory bound over ours from another
    // process file system of the same device is told apart by its stat,
    // whose first field is the process's number there.
    const Descriptor stat(openat(*dir, "stat", O_RDONLY | O_CLOEXEC));
    char head[24] = {};
    const ssize_t read_stat = stat.ok() ? read(stat.get(), head, sizeof head - 1) : -1;
    if (read_stat < 0) {
        const int failed = errno;
        close(*dir);
        return Refusal::because(failed, "%s/%s/stat: %s", proc_, number, std::strerror(failed));
    }
    const std::size_t digits = std::strlen(number);
    if (std::strncmp(head, number, digits) != 0 || head[digits] != ' ') {
        close(*dir);
        return Refusal::because(EXDEV, "%s/%s/stat is another process's", proc_, number);
    }
    return {};
}

// That `dir`/exe, the link itself, is no mount point.
Refusal ProcHandle::check_exe_link(int dir, std::int32_t pid) {
    const Descriptor exe(step(dir, "exe", O_PATH));
    if (!exe.ok()) {
        return step_refused(errno, pid, "exe");
    }
    return {};
}

Refusal ProcHandle::check_own_path(std::int32_t pid) {
    int entered = -1;
    if (Refusal refused = enter_own_directory(pid, &entered)) {
        return refused;
    }
    const Descriptor dir(entered);
    return check_exe_link(dir.get(), pid);
}

Refusal ProcHandle::check_image(std::int32_t pid, int image_fd, const ElfW(Phdr)* headers, std::size_t count,
                                Executed* executed, ProcessPageMap* pages) {
    int entered = -1;
    if (Refusal refused = enter_own_directory(pid, &entered)) {
        return refused;
    }
    const Descriptor dir(entered);
    // The file the link names, reached through it from the checked
    // directory (the kernel's own answer, which neither valgrind nor
    // qemu-user rewrites), and only then the link looked at for a mount
    // on it: one that came for this open must have gone again within one
    // call.
    const Descriptor named(openat(dir.get(), "exe", O_PATH | O_CLOEXEC));
    const int named_error = errno;
    if (Refusal refused = check_exe_link(dir.get(), pid)) {
        return refused;
    }
    FileIdentity read = {};
    if (const int error = identify(image_fd, &read); error != 0) {
        return Refusal::of_call(error, "the file read");
    }
    FileIdentity linked = {};
    if (const int error = named.ok() ? identify(named.get(), &linked) : named_error; error != 0) {
        return step_refused(error, pid, "exe");
    }
    // By identity, not by name: the path that a descriptor reads as is no
    // proof of the file (one inside a detached mount tree reads as whatever
    // that tree's layout makes it). A deleted image is still the file the
    // link names, and passes.
    //
    // Nor by the device and inode that /proc/PID/maps gives for the mapping
    // of the program headers: on overlayfs it names the overlay's inode,
    // which a copy-up keeps while the bytes under it change, and before
    // Linux 6.8 the layer's inode, which the file read never has, so
    // containers on overlayfs would be refused. What it would tell apart,
    // an exe link changed with PR_SET_MM_MAP, only code in the process can
    // do (README's Limits).
    if (read.same_as(linked)) {
        *executed = Executed::by_the_kernel;
        // The page map, opened below the checked directory too: a mount on
        // it is refused like one on the way. Where it cannot be opened at
        // all (a kernel without it, a filter) no page is known, so that a
        // breakpoint in code is refused and the writable parts go
        // uncompared.
        const int map = step(dir.get(), "pagemap", O_RDONLY);
        if (map < 0 && errno == EXDEV) {
            return step_refused(EXDEV, pid, "pagemap");
        }
        if (pages->fd_ >= 0) close(pages->fd_);
        pages->fd_ = map;
        return {};
    }
    // Another file: either the link names a program that loaded this one
    // (valgrind's tool, qemu-user), whose program headers are not the
    // program's in memory; or the open found another file than the one
    // executed. Under such a program, the by-path door is its answer, and
    // the file read must be what it gives again; only the bytes in memory
    // then vouch for it (and the page map, of the real addresses, is not
    // read: qemu-user maps the program elsewhere).
    //
    // The mapping that holds the program headers in memory is the kernel's
    // word on the file it mapped, which no file system can answer for: where
    // it is the file the link names, the kernel executed that file, and the
    // file read is another, whatever the linked file reads as now (a mount
    // raced onto the link for each open, and a file that serves later opens
    // without the headers, would pass for an emulator otherwise). Under an
    // emulator it is the program that the emulator mapped, not the link's.
    const Descriptor maps(step(dir.get(), "maps", O_RDONLY));
    if (!maps.ok() && errno == EXDEV) {
        return step_refused(EXDEV, pid, "maps");
    }
    FileIdentity mapped = {};
    if (maps.ok() && mapped_file(maps.get(), reinterpret_cast<std::uintptr_t>(headers), &mapped) == 0 &&
        mapped.device == linked.device && mapped.inode == linked.inode) {
        return not_the_file_named(dir.get(), pid, image_fd);
    }
    const Descriptor linked_file(openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (linked_file.ok() && !has_the_programs_headers(linked_file.get(), headers, count)) {
        int given = -1;
        if (open_image(pid, &given)) return not_the_file_named(dir.get(), pid, image_fd);
        const Descriptor again(given);
        FileIdentity answer = {};
        if (identify(again.get(), &answer) == 0 && read.same_as(answer)) {
            *executed = Executed::by_another_program;
            return {};
        }
    }
    return not_the_file_named(dir.get(), pid, image_fd);
}

// The refusal of a descriptor read that is not the file the link names,
// naming both as their links read (for the reader alone: the decision is
// made by identity): the descriptor's through the checked directory, the
// link by its path.
Refusal ProcHandle::not_the_file_named(int dir, std::int32_t pid, int image_fd) {
    char opened[200] = "?";
    char linked[200];
    const Descriptor fds(step(dir, "fd", O_PATH | O_DIRECTORY));
    char name[16];
    std::snprintf(name, sizeof name, "%d", image_fd);
    const Descriptor fd_link(fds.ok() ? step(fds.get(), name, O_PATH) : -1);
    if (fd_link.ok()) {
        const ssize_t got = readlinkat(fd_link.get(), "", opened, sizeof opened - 1);
        if (got > 0) opened[got] = '\0';
    }
    read_image_link(pid, linked, sizeof linked);
    return Refusal::because(EXDEV, "the file read, %s, is not the one it names, %s", opened, linked);
}

void ProcHandle::read_image_link(std::int32_t pid, char* name, std::size_t size) const {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%d/exe", proc_, pid);
    const ssize_t got = size > 1 ? readlink(path, name, size - 1) : -1;
    if (got > 0) {
        name[got] = '\0';
    } else {
        std::snprintf(name, size, "?");
    }
}

Refusal ProcHandle::open_image(std::int32_t pid, int* fd) const {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%d/exe", proc_, pid);
    *fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0) {
        // E.g. an execute-only binary run by a user who may not read it.
        return Refusal::of_error(errno);
    }
    return {};
}

Refusal ProcHandle::check_still_at_path() const {
    const Descriptor fd(::open(proc_, O_PATH | O_DIRECTORY | O_CLOEXEC));
    FileIdentity id = {};
    const bool examined = fd.ok() && identify(fd.get(), &id) == 0;
    // A process file system mounted anew has a device number of its own
    // (before Linux 5.8, one for each PID namespace, whose view is the same).
    if (!examined || !id.on_mount_of(identity_) || id.inode != identity_.inode) {
        return Refusal::because(EXDEV, "%s changed while the image was read", proc_);
    }
    return {};
}
