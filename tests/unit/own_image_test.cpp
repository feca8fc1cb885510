// The checks that /proc/PID/exe is the caller's own image: a directory that
// is no process file system, a process file system that sees the caller by
// another number, a descriptor of another file, and a start through the
// dynamic loader, each told apart. The mounts on the way are own_image_e2e's.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/seccomp_filter.h"
#include "support/temp_dir.h"
#include "support/whole_file.h"
#include "test_hash/own_image.h"

namespace {

using testing_support::answer_with_errors;
using testing_support::open_descriptors;
using testing_support::SyscallAnswer;
using testing_support::TempDir;

// A routine's result and reason; `size` bytes of room for the reason, as
// much as each case needs and no more where the case says so.
struct Said {
    int error;
    std::string reason;
};

Said check_in(const std::string& proc, std::int32_t pid, int image_fd, bool fallback, std::size_t size = 512) {
    std::vector<char> reason(size, '\0');
    ProcRoot root = {};
    root.fallback = fallback;
    int error = open_proc(proc.c_str(), &root, reason.data(), reason.size());
    if (error == 0) {
        error = check_own_path(&root, proc.c_str(), pid, image_fd, reason.data(), reason.size());
        close(root.fd);
    }
    return {error, error == 0 ? "" : reason.data()};
}

const bool kWalks[] = {false, true};  // with openat2's RESOLVE_NO_XDEV, and the fallback

TEST(OwnImage, LoadsTheFileThatThisProgramRuns) {
    const auto* headers = std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    if (started_through_loader(headers, getauxval(AT_PHNUM), getauxval(AT_BASE))) {
        GTEST_SKIP() << "started through the loader (the i686 build on an x86-64 kernel): refused, as it must be";
    }
    // Opened, not stat'ed: valgrind and qemu-user give their program only to
    // an open.
    const std::vector<std::uint8_t> file = testing_support::read_whole_file("/proc/self/exe");
    ASSERT_FALSE(file.empty());
    OwnImage image = {};
    char reason[256] = {};
    const int descriptors = open_descriptors();
    ASSERT_EQ(load_own_image("/proc", getpid(), &image, reason, sizeof reason), 0) << reason;
    EXPECT_EQ(open_descriptors(), descriptors);
    ASSERT_NE(image.bytes, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes, image.bytes + image.length), file);
    EXPECT_EQ(image.bytes[image.length], '\0');
    std::free(image.bytes);
}

// A directory laid out as /proc, with self naming this process and a PID/exe
// of its own, is the fake that only the file system's type gives
// away; the rest are refused for what they are. Nothing is left open.
TEST(OwnImage, RefusesWhatIsNotThisProcesssOwnProcessFileSystem) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::int32_t pid = getpid();
    const std::string empty = dir.file("empty");
    const std::string fake = dir.file("fake");
    const std::string file = dir.file("file");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directories(fake + "/" + std::to_string(pid));
    std::filesystem::create_directory_symlink(std::to_string(pid), fake + "/self");
    std::ofstream(fake + "/" + std::to_string(pid) + "/exe") << "some other program\n";
    std::ofstream(file) << "not a directory\n";
    const std::string self = std::to_string(pid);

    const struct {
        const char* name;
        std::string proc;
        std::int32_t pid;
        int error;
        std::string reason;
    } cases[] = {
        {"an empty plain directory", empty, pid, EXDEV, empty + " is not a process file system"},
        {"a plain directory laid out as /proc", fake, pid, EXDEV, fake + " is not a process file system"},
        {"no such directory", dir.file("missing"), pid, ENOENT, dir.file("missing") + ": No such file or directory"},
        {"a file", file, pid, ENOTDIR, file + ": Not a directory"},
        // What this process reads in a /proc of an outer PID namespace,
        // where it has a number other than its own getpid(); or where a
        // filter fakes getpid.
        {"/proc, for a number that is not this process's", "/proc", pid + 1, EXDEV,
         "/proc/self names \"" + self + "\", not " + std::to_string(pid + 1) +
             " as getpid says: the /proc of another PID namespace, or a faked call"},
    };
    for (const bool fallback : kWalks) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fallback ? ", fallback" : ""));
            const int descriptors = open_descriptors();
            const Said said = check_in(c.proc, c.pid, -1, fallback);
            EXPECT_EQ(open_descriptors(), descriptors);
            EXPECT_EQ(said.error, c.error);
            EXPECT_EQ(said.reason, c.reason);
            // Room for the reason and its NUL, and no more: all of it.
            EXPECT_EQ(check_in(c.proc, c.pid, -1, fallback, c.reason.size() + 1).reason, c.reason);
        }
    }
}

// /proc is only an anchor for the steps, opened O_PATH: a directory that
// this user may search but not list is still examined, and refused for what
// it is, not for the right to read it. Run as nobody where the test runs as
// root, whom no mode stops.
TEST(OwnImage, AnUnlistableDirectoryIsExaminedStill) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string proc = dir.file("search-only");
    std::filesystem::create_directory(proc);
    ASSERT_EQ(chmod(proc.c_str(), 0111), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        char reason[256] = {};
        ProcRoot root = {};
        const int error = open_proc(proc.c_str(), &root, reason, sizeof reason);
        const ssize_t wrote = write(pipe_fds[1], reason, std::strlen(reason));
        _exit(error == EXDEV && wrote >= 0 ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "cannot become nobody";
    EXPECT_EQ(said, proc + " is not a process file system");
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The call that examines /proc refused, as a container runtime's filter may
// refuse it: that error and /proc are named, and the directory opened to
// examine is closed again. In a child, whose filter stays its own.
TEST(OwnImage, AnExaminationRefusedLeavesNothingOpen) {
    struct Case {
        const char* call;
        std::vector<SyscallAnswer> answers;
        unsigned error;
        int (*attempt)();  // the call on no descriptor: the filter's error, or EBADF without it
    };
    const Case cases[] = {
        {"fstatfs",
         {
             {SYS_fstatfs, EIO},
#ifdef SYS_fstatfs64
             {SYS_fstatfs64, EIO},
#endif
         },
         EIO,
         [] {
             struct statfs fs = {};
             return fstatfs(-1, &fs) == 0 ? 0 : errno;
         }},
        {"statx",  // where identify starts; EACCES is no cue to fall back to fstatat
         {{SYS_statx, EACCES}},
         EACCES,
         [] {
             struct statx status = {};
             return statx(-1, "", AT_EMPTY_PATH, STATX_INO, &status) == 0 ? 0 : errno;
         }},
    };
    enum Outcome : std::uint8_t { passed, wrong_error, wrong_reason, descriptors_differ, no_seccomp, filter_unseen };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto expected_reason = std::string("/proc: ") + std::strerror(static_cast<int>(c.error));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (answer_with_errors(c.answers) != 0) _exit(no_seccomp);
            if (c.attempt() != static_cast<int>(c.error)) _exit(filter_unseen);
            const std::vector<int> before = testing_support::open_descriptor_numbers();
            char reason[256] = {};
            ProcRoot root = {};
            const int error = open_proc("/proc", &root, reason, sizeof reason);
            if (error != static_cast<int>(c.error)) _exit(wrong_error);
            if (reason != expected_reason) _exit(wrong_reason);
            _exit(testing_support::open_descriptor_numbers() == before ? passed : descriptors_differ);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
        switch (WEXITSTATUS(status)) {
            case passed:
                break;
            case no_seccomp:
                GTEST_SKIP() << "no seccomp filter to be had here (kernel, architecture or emulator)";
            case filter_unseen:
                GTEST_SKIP() << "the seccomp filter does not answer " << c.call << " (an emulator's own calls?)";
            case wrong_error:
                ADD_FAILURE() << "open_proc did not return the error " << c.call << " gave, " << c.error;
                break;
            case wrong_reason:
                ADD_FAILURE() << "open_proc's reason is not \"" << expected_reason << "\"";
                break;
            case descriptors_differ:
                ADD_FAILURE() << "open_proc left a descriptor open after " << c.call << " failed";
                break;
            default:
                ADD_FAILURE() << "the child exited " << WEXITSTATUS(status);
        }
    }
}

// The descriptor read must be the file that /proc/PID/exe names: another
// file's descriptor is refused, naming both, by either walk.
TEST(OwnImage, TheDescriptorReadMustBeTheFileNamed) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string other = dir.file("near-copy");
    std::ofstream(other) << "not this program\n";
    const std::int32_t pid = getpid();
    const int own = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const int wrong = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_GE(wrong, 0);
    const std::string named = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const bool fallback : kWalks) {
        SCOPED_TRACE(fallback ? "fallback" : "openat2");
        const int descriptors = open_descriptors();
        const Said right = check_in("/proc", pid, own, fallback);
        EXPECT_EQ(right.error, 0) << right.reason;
        const Said refused = check_in("/proc", pid, wrong, fallback);
        EXPECT_EQ(refused.error, EXDEV);
        EXPECT_EQ(refused.reason, "the file read, " + std::filesystem::canonical(other).string() +
                                      ", is not the one it names, " + named);
        // A descriptor that is not open.
        const Said closed = check_in("/proc", pid, 999, fallback);
        EXPECT_EQ(closed.error, ENOENT);
        EXPECT_EQ(closed.reason, "/proc/" + std::to_string(pid) + "/fd/999: No such file or directory");
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    close(own);
    close(wrong);
}

// The image is opened by its path after the check: the path must still go
// through the directory that was checked.
TEST(OwnImage, ProcUnchangedOnlyWhileTheSameDirectoryIsAtThePath) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ProcRoot root = {};
    char reason[128] = {};
    ASSERT_EQ(open_proc("/proc", &root, reason, sizeof reason), 0) << reason;
    close(root.fd);
    struct stat status = {};
    ASSERT_EQ(stat("/proc", &status), 0);
    EXPECT_EQ(root.device, status.st_dev);
    EXPECT_EQ(root.inode, status.st_ino);
    const auto unchanged = [&](const ProcRoot& r, const std::string& proc) {
        return check_proc_unchanged(r, proc.c_str(), reason, sizeof reason) == 0;
    };
    EXPECT_TRUE(unchanged(root, "/proc"));
    EXPECT_FALSE(unchanged(root, dir.path().string()));
    EXPECT_EQ(std::string(reason), dir.path().string() + " changed while the image was read");
    EXPECT_FALSE(unchanged(root, dir.file("missing")));
    // Another directory of the same file system.
    EXPECT_FALSE(unchanged(root, "/proc/self"));
    // A process file system mounted anew at /proc: its root has the same
    // inode, on another device; or a bind of it, on another mount.
    ProcRoot remounted = root;
    remounted.device ^= 1;
    EXPECT_FALSE(unchanged(remounted, "/proc"));
    if (root.mount_known) {
        ProcRoot bound = root;
        bound.mount ^= 1;
        EXPECT_FALSE(unchanged(bound, "/proc"));
    }
}

ElfW(Phdr) header(ElfW(Word) type) {
    ElfW(Phdr) h = {};
    h.p_type = type;
    return h;
}

TEST(StartedThroughLoader, OnlyAProgramThatWantsAnInterpreterAndGotNone) {
    const std::vector<ElfW(Phdr)> dynamic = {header(PT_PHDR), header(PT_INTERP), header(PT_LOAD), header(PT_DYNAMIC)};
    const std::vector<ElfW(Phdr)> fixed = {header(PT_LOAD), header(PT_LOAD), header(PT_GNU_STACK)};
    const std::vector<ElfW(Phdr)> interp_first = {header(PT_INTERP), header(PT_LOAD), header(PT_DYNAMIC)};
    const struct {
        const char* name;
        const std::vector<ElfW(Phdr)>* headers;
        unsigned long base;
        bool through_loader;
    } cases[] = {
        {"dynamic, no interpreter loaded", &dynamic, 0, true},
        {"dynamic, interpreter loaded by the kernel", &dynamic, 0x7f123000UL, false},
        {"static, so never an interpreter", &fixed, 0, false},
        // Where the linker put PT_INTERP first, as it may (PT_PHDR is
        // optional).
        {"dynamic, interpreter header first", &interp_first, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(started_through_loader(c.headers->data(), c.headers->size(), c.base), c.through_loader);
    }
    // No program headers in the auxiliary vector: nothing to read, whatever
    // the count says.
    EXPECT_FALSE(started_through_loader(nullptr, 0, 0));
    EXPECT_FALSE(started_through_loader(nullptr, 4, 0));
}

// This test program as it runs now: executed itself by the kernel (or by
// valgrind or qemu-user, which build the auxiliary vector themselves and give
// the program to an open of /proc/self/exe), or through its loader, as the
// i686 build runs its tests on an x86-64 kernel. Which one, /proc/self/exe
// tells: the loader's image, or the program's own.
TEST(StartedThroughLoader, SaysWhatProcSelfExeShows) {
    struct stat program = {};
    struct stat exe = {};
    ASSERT_EQ(stat(program_invocation_name, &program), 0) << program_invocation_name;
    // Opened, not stat'ed: valgrind and qemu-user give their program only to
    // an open.
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &exe), 0);
    close(fd);
    const bool through_loader = program.st_dev != exe.st_dev || program.st_ino != exe.st_ino;

    const auto* headers = std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const std::size_t count = getauxval(AT_PHNUM);
    ASSERT_NE(headers, nullptr);
    bool interpreter = false;
    for (std::size_t i = 0; i < count; ++i) interpreter = interpreter || headers[i].p_type == PT_INTERP;
    ASSERT_TRUE(interpreter) << "this test program is expected to be dynamically linked";
    EXPECT_EQ(started_through_loader(headers, count, getauxval(AT_BASE)), through_loader);
}

}  // namespace
