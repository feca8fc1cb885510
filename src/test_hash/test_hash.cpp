#include "test_hash/test_hash.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char* fail_closing(std::FILE* stream, int error, char* block = nullptr) {
    std::free(block);
    std::fclose(stream);
    errno = error;  // free and fclose may have changed it
    return nullptr;
}

// The writes of one report line and the first reason one of them failed.
// On a terminal the stream is line-buffered and the line goes out inside
// printf or putchar: their failure is the only one that carries its reason,
// since the stream then drops what it held and fflush has nothing left to
// write. Into a pipe or a file, the fflush makes the write.
class ReportLine {
public:
    ReportLine() { errno = 0; }

    // The result of one printf or putchar of the line.
    void check(int result) {
        if (result < 0 && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
        }
        errno = 0;  // a call that succeeds may still have changed it
    }

    // 0 once the whole line is out; else the errno of the first failed
    // call, or EIO when the stream shows an error that no call reported.
    // errno is read only after a call that failed: a flush that succeeds
    // says nothing about why the stream shows an error.
    int flush() {
        const bool flushed = std::fflush(stdout) == 0;
        if (error_ != 0) {
            return error_;
        }
        if (!flushed) {
            return errno != 0 ? errno : EIO;
        }
        return std::ferror(stdout) != 0 ? EIO : 0;
    }

private:
    int error_ = 0;
};

}  // namespace

char* read_file(const char* path, std::int32_t* length) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        return nullptr;
    }

    // A failed seek leaves the position where it was, so ftell would measure
    // 0 and the image would hash as empty.
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        return fail_closing(stream, errno);
    }
    const long size = std::ftell(stream);
    if (size < 0) {
        return fail_closing(stream, errno);  // EOVERFLOW where long is 32 bits
    }
    // The length and the block size (length + 1) are both 32-bit signed.
    if (size >= INT32_MAX) {
        return fail_closing(stream, EFBIG);
    }

    // Zeroed, so that the NUL behind the data is there whatever the read
    // gives, and no count that comes from the file indexes the block. glibc
    // gives a large block (from 128 KiB, at first) as a fresh mapping, which
    // is zero already, so a large image pays nothing for the zeroing.
    auto* block = static_cast<char*>(std::calloc(static_cast<std::size_t>(size) + 1, 1));
    if (block == nullptr) {
        return fail_closing(stream, ENOMEM);
    }

    // Back to the start with fseek rather than rewind, which reports
    // nothing: a stream left at the end reads nothing. rewind would also
    // clear the error indicator, but nothing so far can have set it (a seek
    // or ftell that failed has ended the call); were one left, ferror below
    // would refuse the file, never pass a short image.
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        return fail_closing(stream, errno, block);
    }
    // Files in /proc measure 0 and read 0 here; a file that shrank since it
    // was measured reads short. Either way the length is what arrived. A read
    // error is not a short file: it would pass off a truncated image as whole.
    // errno is cleared first, so that a read error that sets none is
    // reported as EIO, never with a reason left from before.
    errno = 0;
    const std::size_t got = std::fread(block, 1, static_cast<std::size_t>(size), stream);
    if (std::ferror(stream) != 0) {
        return fail_closing(stream, errno != 0 ? errno : EIO, block);
    }
    std::fclose(stream);

    *length = static_cast<std::int32_t>(got);
    return block;
}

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

int print_pid_line(std::int32_t pid) {
    ReportLine line;
    line.check(std::printf("process PID: %d\n", pid));
    return line.flush();
}

int print_md5_line(const std::uint8_t digest[16]) {
    ReportLine line;
    line.check(std::printf("md5sum result: "));
    for (int i = 0; i < 16; ++i) {
        line.check(std::printf("%02x", static_cast<unsigned>(digest[i])));
    }
    line.check(std::putchar('\n'));
    return line.flush();
}

int print_heading_line(std::int32_t pid) {
    ReportLine line;
    line.check(std::printf("Hash value of process, /proc/%d/exe: \n", pid));
    return line.flush();
}

int print_sm3_line(const std::uint8_t digest[32]) {
    ReportLine line;
    for (int i = 0; i < 32; ++i) {
        line.check(std::printf(" %02x ", static_cast<unsigned>(digest[i])));
    }
    line.check(std::putchar('\n'));
    return line.flush();
}

int my_system(const char* command) {
    char result[10240];
    char line[1024];
    std::memset(result, 0, sizeof result);
    std::memset(line, 0, sizeof line);

    std::FILE* stream = popen(command, "r");
    if (stream == nullptr) {
        std::puts("popen error!");
        return -1;
    }

    std::size_t used = 0;  // strlen(result), kept so no piece rescans it
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        // Once full, go on reading and dropping: a command that finds its
        // pipe closed would die of SIGPIPE before its end.
        const std::size_t room = sizeof result - 1 - used;
        if (room != 0) {
            std::strncat(result + used, line, room);
            used += std::strlen(result + used);
        }
    }

    const int status = pclose(stream);
    std::printf("md5sum result: %s\n", result);
    return status;
}
