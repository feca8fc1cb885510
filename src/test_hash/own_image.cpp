#include "test_hash/own_image.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_hash/loaded_image.h"
#include "test_hash/read_file.h"

namespace {

// `error`, with the reason formatted into the caller's buffer.
__attribute__((format(printf, 4, 5))) int refuse(int error, char* reason, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, size, format, args);
    va_end(args);
    return error;
}

struct Identity {
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t mount;
    bool mount_known;
};

// The file that `fd` is (a symbolic link itself, for one opened O_PATH
// without following it). The mount's identity comes from statx alone, where
// the kernel has it; glibc itself falls back to fstatat on a kernel without
// statx, and so does this where a filter refuses it.
int identify(int fd, Identity* id) {
    struct statx status = {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &status) == 0) {
        id->device = makedev(status.stx_dev_major, status.stx_dev_minor);
        id->inode = status.stx_ino;
        id->mount_known = (status.stx_mask & STATX_MNT_ID) != 0;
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
    id->device = old.st_dev;
    id->inode = old.st_ino;
    id->mount = 0;
    id->mount_known = false;
    return 0;
}

// `name`, one component in the directory `dir`, opened O_PATH without
// following it and without leaving the mount of `root`: the kernel refuses
// to cross a mount with EXDEV, as this does for a component on another device
// or mount where openat2 is not to be had. -1 with errno set otherwise.
int open_step(ProcRoot* root, int dir, const char* name, int flags) {
    const int open_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | flags;
    if (!root->fallback) {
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
        root->fallback = true;
    }
    const int fd = openat(dir, name, open_flags);
    if (fd < 0) {
        return -1;
    }
    Identity id = {};
    int error = identify(fd, &id);
    if (error == 0 && (id.device != root->device || (root->mount_known && id.mount != root->mount))) {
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
int step_refused(int error, const char* proc, const char* where, char* reason, std::size_t size) {
    if (error == EXDEV) {
        return refuse(error, reason, size, "%s/%s is a mount point", proc, where);
    }
    return refuse(error, reason, size, "%s/%s: %s", proc, where, std::strerror(error));
}

// Without openat2, a process's directory bound over ours from another
// process file system of the same device is told apart by its stat, whose
// first field is the process's number there.
int check_stat(int dir, const char* proc, const char* number, char* reason, std::size_t size) {
    const int fd = openat(dir, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return refuse(error, reason, size, "%s/%s/stat: %s", proc, number, std::strerror(error));
    }
    char head[24] = {};
    const ssize_t got = read(fd, head, sizeof head - 1);
    const int error = errno;
    close(fd);
    if (got < 0) {
        return refuse(error, reason, size, "%s/%s/stat: %s", proc, number, std::strerror(error));
    }
    const std::size_t digits = std::strlen(number);
    if (std::strncmp(head, number, digits) != 0 || head[digits] != ' ') {
        return refuse(EXDEV, reason, size, "%s/%s/stat is another process's", proc, number);
    }
    return 0;
}

// The links that the descriptor read and the path name, each of up to
// PATH_MAX bytes: kept off the stack, where two would take a page.
struct Links {
    char opened[PATH_MAX];
    char named[PATH_MAX];
};

// That `dir`/fd/`image_fd` names what the path `proc`/`number`/exe names.
int check_descriptor(ProcRoot* root, int dir, const char* proc, const char* number, int image_fd, char* reason,
                     std::size_t size) {
    char where[48];
    std::snprintf(where, sizeof where, "%s/fd", number);
    const int fds = open_step(root, dir, "fd", O_DIRECTORY);
    if (fds < 0) {
        return step_refused(errno, proc, where, reason, size);
    }
    char name[16];
    std::snprintf(name, sizeof name, "%d", image_fd);
    std::snprintf(where, sizeof where, "%s/fd/%d", number, image_fd);
    const int link = open_step(root, fds, name, 0);
    const int error = errno;
    close(fds);
    if (link < 0) {
        return step_refused(error, proc, where, reason, size);
    }
    auto* links = static_cast<Links*>(std::calloc(1, sizeof(Links)));
    if (links == nullptr) {
        close(link);
        return refuse(ENOMEM, reason, size, "%s", std::strerror(ENOMEM));
    }
    char path[64];
    std::snprintf(path, sizeof path, "%s/%s/exe", proc, number);
    int result = 0;
    const ssize_t opened = readlinkat(link, "", links->opened, sizeof links->opened - 1);
    if (opened < 0) {
        result = step_refused(errno, proc, where, reason, size);
    } else if (readlink(path, links->named, sizeof links->named - 1) < 0) {
        const int failed = errno;
        result = refuse(failed, reason, size, "%s: %s", path, std::strerror(failed));
    } else if (std::strcmp(links->opened, links->named) != 0) {
        result =
            refuse(EXDEV, reason, size, "the file read, %s, is not the one it names, %s", links->opened, links->named);
    }
    close(link);
    std::free(links);
    return result;
}

// What the image must pass once it is read from `fd` into `bytes`: its size
// as the very descriptor read measures it, the way to it looked at again, and
// its bytes against the program in memory.
int look_after_read(ProcRoot* root, const char* proc, std::int32_t pid, int fd, const char* bytes, std::int32_t length,
                    char* reason, std::size_t size) {
    // read_stream takes an early end of file for a shorter file, but a
    // digest of part of the image would be a wrong result, not a smaller one.
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        return refuse(error, reason, size, "%s", std::strerror(error));
    }
    if (status.st_size != length) {
        return refuse(EIO, reason, size, "read %d of %lld bytes", length, static_cast<long long>(status.st_size));
    }
    if (const int error = check_own_path(root, proc, pid, fd, reason, size); error != 0) {
        return error;
    }
    // A file that every step above finds to be /proc/PID/exe is still not
    // the program when the process was started by a loader of its own
    // making (a userland exec: the tool and ld.so mapped into another
    // program's process, with an auxiliary vector like the kernel's), since
    // /proc/PID/exe names that program: the bytes must be those in memory.
    if (const int error = compare_with_loaded_program(
            reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length),
            std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)), getauxval(AT_PHNUM), reason, size);
        error != 0) {
        return error;
    }
    return check_proc_unchanged(*root, proc, reason, size);
}

int read_checked(ProcRoot* root, const char* proc, std::int32_t pid, OwnImage* image, char* reason, std::size_t size) {
    if (const int error = check_own_path(root, proc, pid, -1, reason, size); error != 0) {
        return error;
    }
    // Opened by its path, not through root->fd: valgrind and qemu-user give
    // the program they run only to an open of the path "/proc/PID/exe". The
    // look after the read shows that the descriptor is the file named.
    // O_NONBLOCK: a FIFO mounted there must not hang the run before then.
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%d/exe", proc, pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // E.g. an execute-only binary run by a user who may not read it.
        const int error = errno;
        return refuse(error, reason, size, "%s", std::strerror(error));
    }
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        return refuse(error, reason, size, "%s", std::strerror(error));
    }
    std::int32_t length = 0;
    char* bytes = read_stream(stream, &length);
    int error = bytes != nullptr ? 0 : errno;
    if (bytes == nullptr) {
        refuse(error, reason, size, "%s", std::strerror(error));
    } else {
        error = look_after_read(root, proc, pid, fd, bytes, length, reason, size);
    }
    std::fclose(stream);
    if (error != 0) {
        std::free(bytes);
        return error;
    }
    image->bytes = bytes;
    image->length = length;
    return 0;
}

}  // namespace

int open_proc(const char* proc, ProcRoot* root, char* reason, std::size_t size) {
    // O_PATH: the directory only anchors the steps below, each made on the
    // file system that it is, whatever is mounted at `proc` meanwhile; and
    // it needs no right to list the directory.
    const int fd = open(proc, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return refuse(error, reason, size, "%s: %s", proc, std::strerror(error));
    }
    struct statfs fs = {};
    Identity id = {};
    int error = fstatfs(fd, &fs) == 0 ? identify(fd, &id) : errno;
    if (error != 0) {
        close(fd);
        return refuse(error, reason, size, "%s: %s", proc, std::strerror(error));
    }
    // f_type is signed on some targets, unsigned on others.
    if (static_cast<unsigned long>(fs.f_type) != PROC_SUPER_MAGIC) {
        close(fd);
        return refuse(EXDEV, reason, size, "%s is not a process file system", proc);
    }
    *root = ProcRoot{fd, id.device, id.inode, id.mount, id.mount_known, root->fallback};
    return 0;
}

int check_own_path(ProcRoot* root, const char* proc, std::int32_t pid, int image_fd, char* reason, std::size_t size) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", pid);
    // self names the caller as the file system's PID namespace numbers it;
    // where that namespace does not hold the caller, there is no self.
    // Its link is there to be opened, and only reading it says ENOENT.
    const int self = open_step(root, root->fd, "self", 0);
    // A link of 15 bytes or more is cut short here, and no pid has as many
    // digits: it cannot pass for this one.
    char named[sizeof number] = {};
    const ssize_t got = self < 0 ? -1 : readlinkat(self, "", named, sizeof named - 1);
    const int error = errno;
    if (self >= 0) {
        close(self);
    }
    if (got < 0 && error == ENOENT) {
        return refuse(EXDEV, reason, size, "%s belongs to a PID namespace that does not hold this process", proc);
    }
    if (got < 0) {
        return step_refused(error, proc, "self", reason, size);
    }
    if (std::strcmp(named, number) != 0) {
        // What getpid said may be the lie, where a filter fakes calls.
        return refuse(EXDEV, reason, size,
                      "%s/self names \"%s\", not %d as getpid says: the /proc of another PID namespace, or a "
                      "faked call",
                      proc, named, pid);
    }

    const int dir = open_step(root, root->fd, number, O_DIRECTORY);
    if (dir < 0) {
        return step_refused(errno, proc, number, reason, size);
    }
    int result = root->fallback ? check_stat(dir, proc, number, reason, size) : 0;
    if (result == 0) {
        const int exe = open_step(root, dir, "exe", 0);
        if (exe < 0) {
            char where[32];
            std::snprintf(where, sizeof where, "%s/exe", number);
            result = step_refused(errno, proc, where, reason, size);
        } else {
            close(exe);
        }
    }
    if (result == 0 && image_fd >= 0) {
        result = check_descriptor(root, dir, proc, number, image_fd, reason, size);
    }
    close(dir);
    return result;
}

int check_proc_unchanged(const ProcRoot& root, const char* proc, char* reason, std::size_t size) {
    const int fd = open(proc, O_PATH | O_DIRECTORY | O_CLOEXEC);
    Identity id = {};
    const bool examined = fd >= 0 && identify(fd, &id) == 0;
    if (fd >= 0) {
        close(fd);
    }
    // A process file system mounted anew has a device number of its own
    // (before Linux 5.8, one for each PID namespace, whose view is the same).
    if (!examined || id.device != root.device || id.inode != root.inode ||
        (root.mount_known && id.mount != root.mount)) {
        return refuse(EXDEV, reason, size, "%s changed while the image was read", proc);
    }
    return 0;
}

bool started_through_loader(const ElfW(Phdr)* headers, std::size_t count, unsigned long interpreter_base) {
    if (headers == nullptr || interpreter_base != 0) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

int load_own_image(const char* proc, std::int32_t pid, OwnImage* image, char* reason, std::size_t size) {
    // /proc/PID/exe is the image of whatever process holds PID in the PID
    // namespace that /proc belongs to, and for a program started through the
    // dynamic loader it is the loader: a report on any of those would put
    // another file's digests under this program's name.
    if (started_through_loader(std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)), getauxval(AT_PHNUM),
                               getauxval(AT_BASE))) {
        return refuse(ENOEXEC, reason, size, "started through the dynamic loader, which it names");
    }
    ProcRoot root = {};
    if (const int error = open_proc(proc, &root, reason, size); error != 0) {
        return error;
    }
    const int error = read_checked(&root, proc, pid, image, reason, size);
    close(root.fd);
    return error;
}
