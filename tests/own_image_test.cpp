// The checks that /proc/PID/exe is the caller's own image: a directory that
// is no process file system, a process file system that sees the caller by
// another number, and a start through the dynamic loader, each told apart.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "test_hash/own_image.h"

namespace {

using testing_support::TempDir;

std::string reason_of(const ProcCheck& check, const std::string& proc, std::int32_t pid) {
    char text[256];
    proc_refusal_reason(check, proc.c_str(), pid, text, sizeof text);
    return text;
}

TEST(CheckProc, ThisProcessFileSystemSeesTheCallerAsItsOwnPid) {
    const std::int32_t pid = getpid();
    const ProcCheck check = check_proc("/proc", pid);
    ASSERT_EQ(check.state, ProcState::own) << reason_of(check, "/proc", pid);
    struct stat status = {};
    ASSERT_EQ(stat("/proc", &status), 0);
    EXPECT_EQ(check.device, status.st_dev);
    EXPECT_EQ(check.inode, status.st_ino);
}

// A directory laid out as /proc, with self naming this process and a PID/exe
// of its own, is the fake that only the file system's type gives
// away; the rest are refused for what they are.
TEST(CheckProc, RefusesWhatIsNotThisProcessesOwnProcessFileSystem) {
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

    const struct {
        const char* name;
        std::string proc;
        std::int32_t pid;
        ProcState state;
        std::string reason;
    } cases[] = {
        {"an empty plain directory", empty, pid, ProcState::not_procfs, empty + " is not a process file system"},
        {"a plain directory laid out as /proc", fake, pid, ProcState::not_procfs,
         fake + " is not a process file system"},
        {"no such directory", dir.file("missing"), pid, ProcState::unusable,
         dir.file("missing") + ": No such file or directory"},
        {"a file", file, pid, ProcState::unusable, file + ": Not a directory"},
        // What this process reads in a /proc of an outer PID namespace,
        // where it has a number other than its own getpid().
        {"/proc, for a number that is not this process's", "/proc", pid + 1, ProcState::other_namespace,
         "/proc belongs to another PID namespace, where this process is " + std::to_string(pid) + ", not " +
             std::to_string(pid + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcCheck check = check_proc(c.proc.c_str(), c.pid);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(reason_of(check, c.proc, c.pid), c.reason);
    }
}

// The image is opened by its path after the check: the path must still go
// through the directory that was checked.
TEST(CheckProc, UnchangedOnlyWhileTheSameDirectoryIsAtThePath) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const ProcCheck check = check_proc("/proc", getpid());
    ASSERT_EQ(check.state, ProcState::own);
    EXPECT_TRUE(proc_unchanged(check, "/proc"));
    EXPECT_FALSE(proc_unchanged(check, dir.path().c_str()));
    EXPECT_FALSE(proc_unchanged(check, dir.file("missing").c_str()));
    // Another directory of the same file system.
    EXPECT_FALSE(proc_unchanged(check, "/proc/self"));
    // A process file system mounted anew at /proc: its root has the same
    // inode, on another device.
    ProcCheck remounted = check;
    remounted.device ^= 1;
    EXPECT_FALSE(proc_unchanged(remounted, "/proc"));
}

ElfW(Phdr) header(ElfW(Word) type) {
    ElfW(Phdr) h = {};
    h.p_type = type;
    return h;
}

TEST(StartedThroughLoader, OnlyAProgramThatWantsAnInterpreterAndGotNone) {
    const std::vector<ElfW(Phdr)> dynamic = {header(PT_PHDR), header(PT_INTERP), header(PT_LOAD), header(PT_DYNAMIC)};
    const std::vector<ElfW(Phdr)> fixed = {header(PT_LOAD), header(PT_LOAD), header(PT_GNU_STACK)};
    const struct {
        const char* name;
        const std::vector<ElfW(Phdr)>* headers;
        unsigned long base;
        bool through_loader;
    } cases[] = {
        {"dynamic, no interpreter loaded", &dynamic, 0, true},
        {"dynamic, interpreter loaded by the kernel", &dynamic, 0x7f123000UL, false},
        {"static, so never an interpreter", &fixed, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(started_through_loader(c.headers->data(), c.headers->size(), c.base), c.through_loader);
    }
    EXPECT_FALSE(started_through_loader(nullptr, 0, 0));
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
