#include "test_hash/own_image.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_hash/read_file.h"

namespace {

// The file at `path` as an open of it finds it: stat of the same path can
// name another file. valgrind and qemu-user give an open of /proc/PID/exe
// the program they run, but leave stat to see themselves. 0 or the errno.
int measure(const char* path, struct stat* status) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = fstat(fd, status) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// A refusal: its reason in the caller's buffer, the image's block freed.
int refuse(int error, char* block, char* reason, std::size_t size, const char* text) {
    std::free(block);
    std::snprintf(reason, size, "%s", text);
    return error;
}

}  // namespace

ProcCheck check_proc(const char* proc, std::int32_t pid) {
    ProcCheck check{};
    check.state = ProcState::unusable;
    // O_PATH: the directory only anchors the looks below, each made on the
    // file system that it is, whatever is mounted at `proc` meanwhile.
    const int fd = open(proc, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        check.error = errno;
        return check;
    }
    struct statfs fs = {};
    struct stat status = {};
    if (fstatfs(fd, &fs) != 0 || fstat(fd, &status) != 0) {
        check.error = errno;
        close(fd);
        return check;
    }
    // f_type is signed on some targets, unsigned on others.
    if (static_cast<unsigned long>(fs.f_type) != PROC_SUPER_MAGIC) {
        check.state = ProcState::not_procfs;
        close(fd);
        return check;
    }
    // self names the caller as the file system's PID namespace numbers it;
    // where that namespace does not hold the caller, there is no self.
    char self[sizeof check.self_text] = {};
    const ssize_t got = readlinkat(fd, "self", self, sizeof self - 1);
    const int error = errno;
    close(fd);
    if (got < 0) {
        check.state = error == ENOENT ? ProcState::not_visible : ProcState::unusable;
        check.error = error;
        check.at_self = true;
        return check;
    }
    // A link of 15 bytes or more is cut short here, and no pid has as many
    // digits: it cannot pass for this one.
    char own[sizeof self];
    std::snprintf(own, sizeof own, "%d", pid);
    if (std::strcmp(self, own) != 0) {
        check.state = ProcState::other_namespace;
        std::memcpy(check.self_text, self, sizeof self);
        return check;
    }
    check.state = ProcState::own;
    check.device = status.st_dev;
    check.inode = status.st_ino;
    return check;
}

bool proc_unchanged(const ProcCheck& check, const char* proc) {
    const int fd = open(proc, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status = {};
    const bool examined = fstat(fd, &status) == 0;
    close(fd);
    // A process file system mounted anew has a device number of its own
    // (before Linux 5.8, one for each PID namespace, whose view is the same).
    return examined && check.state == ProcState::own && status.st_dev == check.device && status.st_ino == check.inode;
}

void proc_refusal_reason(const ProcCheck& check, const char* proc, std::int32_t pid, char* text, std::size_t size) {
    switch (check.state) {
        case ProcState::own:
            break;
        case ProcState::unusable:
            std::snprintf(text, size, "%s%s: %s", proc, check.at_self ? "/self" : "", std::strerror(check.error));
            return;
        case ProcState::not_procfs:
            std::snprintf(text, size, "%s is not a process file system", proc);
            return;
        case ProcState::other_namespace:
            std::snprintf(text, size, "%s belongs to another PID namespace, where this process is %s, not %d", proc,
                          check.self_text, pid);
            return;
        case ProcState::not_visible:
            std::snprintf(text, size, "%s belongs to a PID namespace that does not hold this process", proc);
            return;
    }
    std::snprintf(text, size, "%s is this process's own", proc);
}

bool started_through_loader(const ElfW(Phdr) * headers, std::size_t count, unsigned long interpreter_base) {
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
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%d/exe", proc, pid);

    // /proc/PID/exe is the image of whatever process holds PID in the PID
    // namespace that /proc belongs to, and for a program started through the
    // dynamic loader it is the loader: a report on any of those would put
    // another file's digests under this program's name.
    if (started_through_loader(std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)), getauxval(AT_PHNUM),
                               getauxval(AT_BASE))) {
        return refuse(ENOEXEC, nullptr, reason, size, "started through the dynamic loader, which it names");
    }
    const ProcCheck check = check_proc(proc, pid);
    if (check.state != ProcState::own) {
        proc_refusal_reason(check, proc, pid, reason, size);
        return check.state == ProcState::unusable ? check.error : EXDEV;
    }

    // The image is opened by its path, not through the checked directory:
    // valgrind and qemu-user give the program they run only to an open of
    // the path "/proc/PID/exe". That the path went through the checked
    // /proc is made sure once both opens below are done.
    std::int32_t length;
    char* bytes = read_file(path, &length);
    if (bytes == nullptr) {
        // E.g. an execute-only binary run by a user who may not read it.
        const int error = errno;
        return refuse(error, nullptr, reason, size, std::strerror(error));
    }
    // read_file takes an early end of file for a shorter file, but a digest
    // of part of the image would be a wrong result, not a smaller one.
    struct stat status = {};
    if (const int error = measure(path, &status); error != 0) {
        return refuse(error, bytes, reason, size, std::strerror(error));
    }
    if (status.st_size != length) {
        char text[64];
        std::snprintf(text, sizeof text, "read %d of %lld bytes", length, static_cast<long long>(status.st_size));
        return refuse(EIO, bytes, reason, size, text);
    }
    if (!proc_unchanged(check, proc)) {
        return refuse(EXDEV, bytes, reason, size, "/proc changed while the image was read");
    }
    image->bytes = bytes;
    image->length = length;
    return 0;
}
