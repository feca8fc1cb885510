// What the own-image runs in namespaces need beyond mount(8), for a shell
// script to call:
//   namespace_helper mount-over SOURCE TARGET
//     clones SOURCE (a file, directory or symbolic link, not followed) and
//     mounts it on TARGET itself, a symbolic link such as /proc/1/exe too,
//     which mount(8) would follow (open_tree and move_mount, Linux 5.2);
//   namespace_helper deny-openat2 ENOSYS|EPERM|ENOSYS+statx PROGRAM ARG...
//     runs PROGRAM with a seccomp filter that answers every openat2 with
//     that error, as an old kernel or a container runtime's filter does
//     (and statx with ENOSYS: the status of a file without its mount's);
//   namespace_helper race-mount SOURCE PROGRAM ARG...
//     runs PROGRAM as its child and, as its seccomp supervisor, mounts
//     SOURCE on /proc/CHILD/exe just before the child's open of that path
//     goes ahead, and takes the mount away again at the child's next fcntl
//     (glibc's fdopen): the race of a parent that mounts during the start,
//     won every time. Exits with the child's status.
// Exits 1 with the failed call's reason on standard error.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/seccomp_filter.h"

namespace {

using testing_support::answer_with_errors;
using testing_support::install_seccomp_filter;
using testing_support::kSeccompArch;
using testing_support::SyscallAnswer;

int fail(const char* what) {
    std::fprintf(stderr, "namespace_helper: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int mount_over(const char* source, const char* target) {
    const long tree =
        syscall(SYS_open_tree, AT_FDCWD, source, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW);
    if (tree < 0) return fail("open_tree");
    if (syscall(SYS_move_mount, static_cast<int>(tree), "", AT_FDCWD, target, MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        return fail("move_mount");
    }
    return 0;
}

// With `statx` too, that call answers ENOSYS, as before Linux 4.11: glibc
// then takes a file's status with fstatat, which tells no mount's identity,
// as no kernel before 5.8 does.
int deny_openat2(unsigned error, bool statx, char** program) {
    if (kSeccompArch == 0) {
        errno = ENOSYS;
        return fail("no seccomp filter for this architecture");
    }
    std::vector<SyscallAnswer> answers = {{SYS_openat2, error}};
    if (statx) answers.push_back({SYS_statx, ENOSYS});
    if (answer_with_errors(answers) != 0) return fail("seccomp");
    execv(program[0], program);
    return fail(program[0]);
}

// One byte with room for one descriptor beside it, as both ends of the
// socket pass the listener.
class DescriptorMessage {
public:
    DescriptorMessage() {
        message_.msg_iov = &data_;
        message_.msg_iovlen = 1;
        message_.msg_control = control_;
        message_.msg_controllen = sizeof control_;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    msghdr* message() { return &message_; }

private:
    char byte_ = 0;
    iovec data_ = {&byte_, 1};
    alignas(cmsghdr) char control_[CMSG_SPACE(sizeof(int))] = {};
    msghdr message_ = {};
};

// Sends `fd` over the socket `to`.
bool send_descriptor(int to, int fd) {
    DescriptorMessage m;
    cmsghdr* header = CMSG_FIRSTHDR(m.message());
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(to, m.message(), 0) == 1;
}

int receive_descriptor(int from) {
    DescriptorMessage m;
    if (recvmsg(from, m.message(), 0) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(m.message());
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

int race_mount(const char* source, char** program) {
    if (kSeccompArch == 0) {
        errno = ENOSYS;
        return fail("no seccomp filter for this architecture");
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return fail("socketpair");
    const pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        const long listener = install_seccomp_filter(
            {
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            },
            SECCOMP_FILTER_FLAG_NEW_LISTENER);
        if (listener < 0) _exit(fail("seccomp"));
        // The fcntl that makes the send would wait for this process's own
        // answer: the socket's calls are not filtered, only its flags' are.
        if (!send_descriptor(sockets[1], static_cast<int>(listener))) _exit(fail("sendmsg"));
        close(static_cast<int>(listener));
        execv(program[0], program);
        _exit(fail(program[0]));
    }
    close(sockets[1]);
    const int listener = receive_descriptor(sockets[0]);
    if (listener < 0) return fail("recvmsg");
    char target[64];
    std::snprintf(target, sizeof target, "/proc/%d/exe", static_cast<int>(child));
    enum : std::uint8_t { waiting, mounted, gone } state = waiting;
    for (;;) {
        pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 || (ready.revents & POLLIN) == 0) break;
        seccomp_notif request = {};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;  // the call went away
        if (state == waiting && request.data.nr == SYS_openat) {
            char path[64] = {};
            char mem[32];
            std::snprintf(mem, sizeof mem, "/proc/%d/mem", static_cast<int>(request.pid));
            const int fd = open(mem, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (pread(fd, path, sizeof path - 1, static_cast<off_t>(request.data.args[1])) < 0) path[0] = '\0';
                close(fd);
            }
            if (std::strcmp(path, target) == 0 && mount_over(source, target) == 0) state = mounted;
        } else if (state == mounted && request.data.nr == SYS_fcntl) {
            if (umount2(target, MNT_DETACH) != 0) fail("umount2");
            state = gone;
        }
        seccomp_notif_resp response = {};
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return fail("waitpid");
    if (state != gone) std::fprintf(stderr, "namespace_helper: the race was not run\n");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "mount-over") == 0) return mount_over(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "deny-openat2") == 0) {
        if (std::strcmp(argv[2], "ENOSYS") == 0) return deny_openat2(ENOSYS, false, argv + 3);
        if (std::strcmp(argv[2], "EPERM") == 0) return deny_openat2(EPERM, false, argv + 3);
        if (std::strcmp(argv[2], "ENOSYS+statx") == 0) return deny_openat2(ENOSYS, true, argv + 3);
    }
    if (argc >= 4 && std::strcmp(argv[1], "race-mount") == 0) return race_mount(argv[2], argv + 3);
    std::fprintf(
        stderr,
        "usage: namespace_helper mount-over SOURCE TARGET | deny-openat2 ENOSYS|EPERM|ENOSYS+statx PROGRAM... | "
        "race-mount SOURCE PROGRAM...\n");
    return 2;
}
