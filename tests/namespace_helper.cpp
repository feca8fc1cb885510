// What the own-image runs in namespaces need beyond mount(8), for a shell
// script to call:
//   namespace_helper mount-over SOURCE TARGET
//     clones SOURCE (a file, directory or symbolic link, not followed) and
//     mounts it on TARGET itself, a symbolic link such as /proc/1/exe too,
//     which mount(8) would follow (open_tree and move_mount, Linux 5.2);
//   namespace_helper deny-openat2 ENOSYS|EPERM PROGRAM ARG...
//     runs PROGRAM with a seccomp filter that answers every openat2 with
//     that error, as an old kernel or a container runtime's filter does.
// Exits 1 with the failed call's reason on standard error.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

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

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

int deny_openat2(unsigned error, char** program) {
    if (kArch == 0) {
        errno = ENOSYS;
        return fail("no seccomp filter for this architecture");
    }
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("PR_SET_NO_NEW_PRIVS");
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return fail("PR_SET_SECCOMP");
    execv(program[0], program);
    return fail(program[0]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "mount-over") == 0) return mount_over(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "deny-openat2") == 0) {
        if (std::strcmp(argv[2], "ENOSYS") == 0) return deny_openat2(ENOSYS, argv + 3);
        if (std::strcmp(argv[2], "EPERM") == 0) return deny_openat2(EPERM, argv + 3);
    }
    std::fprintf(stderr, "usage: namespace_helper mount-over SOURCE TARGET | deny-openat2 ENOSYS|EPERM PROGRAM...\n");
    return 2;
}
