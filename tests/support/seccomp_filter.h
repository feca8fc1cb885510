// Seccomp filters for tests that must see a system call refused as an old
// kernel or a container runtime's filter refuses it, which no test can
// arrange otherwise without privileges.
#ifndef TEST_HASH_TESTS_SECCOMP_FILTER_H
#define TEST_HASH_TESTS_SECCOMP_FILTER_H

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <vector>

namespace testing_support {

// A call's number means another call on another architecture, so a filter
// reads it only for the one it was built for; 0 where none is known here.
#if defined(__x86_64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kSeccompArch = 0;
#endif

// Installs, for this thread and what it forks and runs, a filter that lets
// every call of another architecture through and runs `body` with the call's
// number loaded; no privilege needed, as the process gives up gaining any.
// What the seccomp call returns (a listener with
// SECCOMP_FILTER_FLAG_NEW_LISTENER), or -1 with errno set: ENOSYS where
// this architecture has no filter.
inline long install_seccomp_filter(const std::vector<sock_filter>& body, unsigned flags = 0) {
    if (kSeccompArch == 0) {
        errno = ENOSYS;
        return -1;
    }
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    code.insert(code.end(), body.begin(), body.end());
    sock_fprog filter = {static_cast<unsigned short>(code.size()), code.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
}

// A system call and the error that the filter answers it with; where
// `first_argument` is given, only a call whose first argument (its low 32
// bits, which come first in seccomp_data on the little-endian architectures
// that install_seccomp_filter knows) is that.
struct SyscallAnswer {
    long number;
    unsigned error;
    std::optional<unsigned> first_argument = std::nullopt;
};

// A filter that answers each call of `answers` with its error, unmade, and
// lets every other through. 0, or -1 with errno set.
inline int answer_with_errors(const std::vector<SyscallAnswer>& answers) {
    std::vector<sock_filter> code;
    for (const SyscallAnswer& a : answers) {
        const sock_filter answer = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (a.error & SECCOMP_RET_DATA));
        if (!a.first_argument) {
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(a.number), 0, 1));
            code.push_back(answer);
            continue;
        }
        // The argument loaded over the number, which is loaded again after.
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(a.number), 0, 4));
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, *a.first_argument, 0, 1));
        code.push_back(answer);
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return install_seccomp_filter(code) < 0 ? -1 : 0;
}

}  // namespace testing_support

#endif
