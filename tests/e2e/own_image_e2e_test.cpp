// The built test_hash where /proc/PID/exe may not be its own image: started
// through the dynamic loader, with a look at /proc that fails, and in PID and
// mount namespaces that show it another namespace's /proc or a plain
// directory; and where the file it reads may not be the program in memory:
// a FUSE file that answers the exec with other bytes than the tool's open,
// an overlay's upper copy rewritten while the loader is held. It must refuse
// each, never print another file's digests as its own, and still report
// right where /proc and the file are its own, under gdb's breakpoints and a
// uprobe too.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/elf.h"
#include "support/expected_report.h"
#include "support/hex.h"
#include "support/refusal.h"
#include "support/sanitizer.h"
#include "support/strace.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ChildProcess;
using namespace std::chrono_literals;

const std::string kExe = TEST_HASH_EXE;

using testing_support::Ended;
using testing_support::Input;
using testing_support::refusal_line;
using testing_support::refusal_reason;
using testing_support::run_to_exit;
using testing_support::with_input;

const std::string kHelper = TEST_HASH_NAMESPACE_HELPER;

// Every number after "/proc/" given as "PID", and after "/fd/" as "N":
// under strace the tool is a child of the process started, a reason may
// name its directory, and the image's descriptor is the lowest free one,
// after whatever the tool was started with.
std::string with_numbers_named(std::string text) {
    for (const auto& [before, name] : {std::pair<std::string, std::string>{"/proc/", "PID"}, {"/fd/", "N"}}) {
        for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
            const std::size_t from = at + before.size();
            const std::size_t end = text.find_first_not_of("0123456789", from);
            if (end != std::string::npos && end != from) text.replace(from, end - from, name);
        }
    }
    return text;
}

// How long the report's four lines may take: a run in new namespaces mounts
// a /proc of its own first.
constexpr auto kReportWithin = 5s;

std::vector<std::string> report_lines(const std::string& executable, pid_t pid) {
    return testing_support::report_lines(pid, testing_support::expected_report(executable));
}

// Started as an argument of the loader, the process runs the loader, which
// /proc/PID/exe then names: its digests must not pass for the tool's.
TEST(OwnImageRun, StartedThroughTheLoaderIsRefused) {
    const std::string loader = testing_support::interpreter(testing_support::read_whole_file(kExe));
    ASSERT_FALSE(loader.empty()) << kExe << " names no interpreter";
    for (const Input input : {Input::ours, Input::closed}) {
        SCOPED_TRACE(with_input(input));
        ChildProcess child({loader, kExe}, input);
        ASSERT_TRUE(child.started());
        const Ended e = run_to_exit(child);
        EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(e.err,
                  refusal_line(std::to_string(child.pid()), "started through the dynamic loader, which it names"));
    }
}

// A userland exec: the tool and its loader mapped into another program's
// process and started with an auxiliary vector like the kernel's (AT_BASE
// set), so that only /proc/PID/exe, which names that program, tells it from
// an exec. The file read there is not the program running, and must be
// refused as such. The same exec of echo shows that the loader runs a
// program as the kernel would.
TEST(OwnImageRun, AUserlandExecIsRefused) {
#ifndef TEST_HASH_USERLAND_EXEC
    GTEST_SKIP() << "the userland exec is written for x86-64 alone (its jump is assembly)";
#else
    const Ended echo = run_to_exit({TEST_HASH_USERLAND_EXEC, "/bin/echo", "ran"});
    ASSERT_TRUE(echo.exited_with(0)) << "status " << echo.status << ", stderr: " << echo.err;
    ASSERT_EQ(echo.out, "ran\n");

    for (const Input input : {Input::ours, Input::closed}) {
        SCOPED_TRACE(with_input(input));
        ChildProcess child({TEST_HASH_USERLAND_EXEC, kExe}, input);
        ASSERT_TRUE(child.started());
        const Ended e = run_to_exit(child);
        EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
        EXPECT_EQ(e.out, "");
        const std::optional<testing_support::Refusal> parsed = testing_support::parse_refusal(e.err);
        ASSERT_TRUE(parsed.has_value()) << e.err;
        // value_or, not ->: clang-tidy 19 does not see the assertion above as a check.
        const testing_support::Refusal refusal = parsed.value_or(testing_support::Refusal{});
        EXPECT_EQ(refusal.pid, std::to_string(child.pid()));
        EXPECT_EQ(refusal.reason.rfind("not the running program: ", 0), 0u) << refusal.reason;
    }
#endif
}

// The ways a user names the binary all run the same image, which the kernel
// gives as /proc/PID/exe: none of them may be refused.
void expect_own_report(const std::string& name) {
    SCOPED_TRACE(name);
    ChildProcess child({name});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(testing_support::first_lines(child, 4, kReportWithin), report_lines(kExe, child.pid()));
}

TEST(OwnImageRun, ALinkToTheBinaryReportsTheBinary) {
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    expect_own_report(kExe);
    const std::string symlink = dir.file("test_hash-symlink");
    std::filesystem::create_symlink(std::filesystem::absolute(kExe), symlink);
    expect_own_report(symlink);

    // A hard link cannot cross file systems: beside the binary, where the
    // temporary directory is on another.
    std::string hard = dir.file("test_hash-hard-link");
    std::error_code failed;
    std::filesystem::create_hard_link(kExe, hard, failed);
    if (failed == std::errc::cross_device_link) {
        hard = kExe + ".hard-link." + std::to_string(getpid());
        std::filesystem::remove(hard);
        std::filesystem::create_hard_link(kExe, hard, failed);
    }
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove_hard{hard};
    if (failed == std::errc::operation_not_permitted) {
        GTEST_SKIP() << "no hard link to " << kExe << ", which another user owns (fs.protected_hardlinks)";
    }
    ASSERT_FALSE(failed) << failed.message();
    expect_own_report(hard);
}

using testing_support::kStrace;

// A failed call on /proc, injected by strace into the tool's calls on that
// path alone where a path is given (-P matches the directory's descriptor
// too, so the steps taken from it, but not the image's path under it), must
// refuse the image with
// the call's own reason. An openat2 that answers EXDEV is the kernel's word
// for a mount on the way: each step is named.
TEST(OwnImageRun, AFailedLookAtProcIsRefusedWithItsReason) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace: apt-get install strace";
    const struct {
        const char* path;
        const char* inject;
        const char* reason;
    } cases[] = {
        {"/proc", "openat:error=EACCES:when=1", "/proc: Permission denied"},
        {"/proc", "fstatfs:error=EIO", "/proc: Input/output error"},
        // The kernel's answer when the caller is not in /proc's namespace:
        // self cannot be read, or (as for a process that has gone) found.
        {"/proc/self", "readlinkat:error=ENOENT", "/proc belongs to a PID namespace that does not hold this process"},
        {"/proc", "openat2:error=ENOENT:when=1", "/proc belongs to a PID namespace that does not hold this process"},
        {"/proc/self", "readlinkat:error=EACCES", "/proc/self: Permission denied"},
        {"/proc", "openat2:error=EXDEV:when=1", "/proc/self is a mount point"},
        {"/proc", "openat2:error=EXDEV:when=2", "/proc/PID is a mount point"},
        {"/proc", "openat2:error=EACCES:when=2", "/proc/PID: Permission denied"},
        // The look after the read takes every step again, and opens the
        // page map, counted among all openat2 calls, which are the tool's
        // alone.
        {nullptr, "openat2:error=EXDEV:when=3", "/proc/PID/exe is a mount point"},
        {nullptr, "openat2:error=EXDEV:when=4", "/proc/self is a mount point"},
        {nullptr, "openat2:error=EXDEV:when=5", "/proc/PID is a mount point"},
        {nullptr, "openat2:error=EXDEV:when=6", "/proc/PID/exe is a mount point"},
        {nullptr, "openat2:error=EXDEV:when=7", "/proc/PID/pagemap is a mount point"},
        // The second open is the look after the image's: /proc is gone.
        {"/proc", "openat:error=ENOENT:when=2", "/proc changed while the image was read"},
    };
    // With standard input closed too, where the directory's descriptor is 0.
    for (const Input input : {Input::ours, Input::closed}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.inject + with_input(input));
            std::vector<std::string> options = {"-e", std::string("inject=") + c.inject};
            if (c.path != nullptr) options.insert(options.begin(), {"-P", c.path});
            Ended e = run_to_exit(testing_support::strace_command("/dev/null", options, {kExe}), 20s, input);
            if (testing_support::cannot_trace(e.err)) GTEST_SKIP() << "strace cannot trace here: " << e.err;
            EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
            EXPECT_EQ(e.out, "");
            // strace's own note that it took /proc/self for its own directory
            // (it still matches the tool's link by that name).
            const std::string note = std::string(kStrace) + ": Requested path";
            if (e.err.rfind(note, 0) == 0) e.err.erase(0, e.err.find('\n') + 1);
            const std::optional<std::string> reason = refusal_reason(e.err);
            EXPECT_EQ(with_numbers_named(reason.value_or("")), c.reason) << e.err;
        }
    }
}

// The report's four lines from `lines`, for whatever PID its first line
// names: the tool may be a child of the program started.
void expect_report_of_its_pid(const std::vector<std::string>& lines) {
    ASSERT_FALSE(lines.empty());
    const pid_t pid = testing_support::reported_pid(lines[0]);
    ASSERT_NE(pid, 0) << lines[0];
    EXPECT_EQ(lines, report_lines(kExe, pid));
}

// strace's poke_exit data for the statx of `path` with another inode: the
// record's bytes up to and with stx_ino, the rest as statx gives them.
std::string statx_with_another_inode(const std::string& path) {
    struct statx status = {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &status) != 0) return "";
    status.stx_ino ^= 1;
    return testing_support::to_hex(reinterpret_cast<const std::uint8_t*>(&status),
                                   offsetof(struct statx, stx_ino) + sizeof status.stx_ino);
}

// A fault in the checks around the read. Where the tool has a way around
// the failed call it reports: statx refused (identify falls back to
// fstatat, without the mount's identity), or a page map that cannot be
// opened or read whole (no page is known, and what the loader wrote goes
// uncompared). Elsewhere it refuses with the first fault's reason, which a
// later failed call for its words alone leaves standing: the file read
// taken for another, and then the links that name the two files not to be
// read ("?" for each). Either way it closes every descriptor it opened and
// opens none that a program it started would inherit, with standard input
// ours and closed. The calls are picked as a run without faults makes them.
TEST(OwnImageRun, AFaultInTheChecksFallsBackOrGivesTheFirstReason) {
    using testing_support::inject_when;
    using testing_support::run_traced;
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace: apt-get install strace";
    const std::string trace = std::string(testing_support::kDescriptorCalls) + ",statx,pread64,readlink,readlinkat";
    const std::string image = std::filesystem::canonical(kExe).string();
    const testing_support::TracedRun clean = run_traced(trace, {}, {kExe});
    if (testing_support::cannot_trace(clean.ended.err)) GTEST_SKIP() << "strace cannot trace here: " << clean.ended.err;
    ASSERT_EQ(clean.report.size(), 4U) << clean.ended.err;
    // The image's identity (its descriptor's statx comes before the
    // link's), the page map's open and its first read.
    const int identity_when = inject_when(clean.calls, "statx", "<" + image + ">");
    const int page_map_when = inject_when(clean.calls, "openat2", "\"pagemap\"");
    const int page_read_when = inject_when(clean.calls, "pread64", "/pagemap>");
    ASSERT_NE(identity_when, 0);
    ASSERT_NE(page_map_when, 0);
    ASSERT_NE(page_read_when, 0);
    const std::string another_inode = statx_with_another_inode(image);
    ASSERT_FALSE(another_inode.empty());
    const std::string other_file =
        "inject=statx:poke_exit=@arg5=" + another_inode + ":when=" + std::to_string(identity_when);
    // Once the file read is taken for another, the link of its descriptor
    // is read (after self's two), and the exe link by its path: by
    // readlink, or where the architecture has none, readlinkat. By its
    // PID, not as a sanitizer's runtime reads it at the start, by self.
    const std::vector<testing_support::TracedCall> other = run_traced(trace, {"-e", other_file}, {kExe}).calls;
    const int fd_link_when = inject_when(other, "readlinkat", "/fd/");
    const auto by_pid = [](const std::string& arguments) {
        return arguments.find("/exe\"") != std::string::npos && arguments.find("/proc/self/") == std::string::npos;
    };
    const char* by_path = inject_when(other, "readlink", by_pid) != 0 ? "readlink" : "readlinkat";
    const int exe_link_when = inject_when(other, by_path, by_pid);
    ASSERT_NE(fd_link_when, 0);
    ASSERT_NE(exe_link_when, 0);
    // A page map entry that says: present, the file's page.
    const std::string file_page = "@arg2=ffffffffffffffff:when=" + std::to_string(page_read_when) + "+";
    const std::string not_the_one = ", is not the one it names, ";
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::optional<std::string> reason;  // none: it reports
    } cases[] = {
        {"openat2 refused: the steps taken by openat, each examined",
         {"-e", "inject=openat2:error=ENOSYS"},
         std::nullopt},
        {"statx refused as by a kernel before 4.11", {"-e", "inject=statx:error=ENOSYS"}, std::nullopt},
        {"statx refused as by a container's filter", {"-e", "inject=statx:error=EPERM"}, std::nullopt},
        {"the page map not to be opened",
         {"-e", "inject=openat2:error=EACCES:when=" + std::to_string(page_map_when)},
         std::nullopt},
        {"the page map's reads failing",
         {"-e", "inject=pread64:error=EIO:when=" + std::to_string(page_read_when) + "+"},
         std::nullopt},
        {"the page map's reads short", {"-e", "inject=pread64:retval=4:poke_exit=" + file_page}, std::nullopt},
        // The same entries read whole: the pages that the loader wrote are
        // then the file's, and differ from it.
        {"the page map calling every page the file's",
         {"-e", "inject=pread64:retval=8:poke_exit=" + file_page},
         "not the running program: its byte at offset "},
        {"the file read taken for another", {"-e", other_file}, "the file read, " + image + not_the_one + image},
        {"the file read taken for another, its link not read",
         {"-e", other_file, "-e", "inject=readlinkat:error=EACCES:when=" + std::to_string(fd_link_when)},
         "the file read, ?" + not_the_one + image},
        {"the file read taken for another, the exe link not read",
         {"-e", other_file, "-e",
          "inject=" + std::string(by_path) + ":error=EACCES:when=" + std::to_string(exe_link_when)},
         "the file read, " + image + not_the_one + "?"},
    };
    for (const Input input : {Input::ours, Input::closed}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + with_input(input));
            const testing_support::TracedRun run = run_traced(trace, c.faults, {kExe}, input);
            EXPECT_EQ(testing_support::descriptor_faults(run.calls, testing_support::kToolsFirstOpen),
                      std::vector<std::string>{});
            if (!c.reason) {
                SCOPED_TRACE("standard error: " + run.ended.err);
                expect_report_of_its_pid(run.report);
                continue;
            }
            EXPECT_TRUE(run.ended.exited_with(1)) << "status " << run.ended.status << ", report? " << run.report.size();
            EXPECT_EQ(run.ended.out, "");
            const std::string reason = refusal_reason(run.ended.err).value_or("");
            // A byte's offset differs from build to build.
            if (c.reason->find("offset") != std::string::npos) {
                EXPECT_EQ(reason.rfind(*c.reason, 0), 0U) << run.ended.err;
            } else {
                EXPECT_EQ(reason, *c.reason) << run.ended.err;
            }
        }
    }
}

// Whether gdb's words `out` say that its breakpoint `number` was hit in
// `function`: "Breakpoint 2, 0x... in main ()", or without the address
// where gdb knows the function's lines.
bool breakpoint_hit(const std::string& out, std::size_t number, const std::string& function) {
    const std::string head = "\nBreakpoint " + std::to_string(number) + ", ";
    const std::size_t at = out.find(head);
    if (at == std::string::npos) return false;
    std::string line = out.substr(at + head.size(), out.find('\n', at + head.size()) - at - head.size());
    if (line.rfind("0x", 0) == 0 && line.find(" in ") != std::string::npos) line.erase(0, line.find(" in ") + 4);
    return line.rfind(function, 0) == 0 && line.size() > function.size() &&
           (line[function.size()] == ' ' || line[function.size()] == '(');
}

// Where openat2 is refused (an old kernel, valgrind 3.19 and qemu 7.2 say
// ENOSYS; a container's seccomp filter may say EPERM), the steps are taken
// by the fallback, and under gdb's breakpoints the program's memory differs
// from its file where its code is patched: each still reports.
TEST(OwnImageRun, ReportsWithOpenat2RefusedAndUnderBreakpoints) {
    const std::string& helper = kHelper;
    const struct {
        const char* name;
        const char* needs;
        std::vector<std::string> argv;
    } cases[] = {
        {"seccomp filter, ENOSYS", nullptr, {helper, "deny-openat2", "ENOSYS", kExe}},
        {"seccomp filter, EPERM", nullptr, {helper, "deny-openat2", "EPERM", kExe}},
        {"strace, ENOSYS", kStrace,
         testing_support::strace_command("/dev/null", {"-e", "inject=openat2:error=ENOSYS"}, {kExe})},
        {"strace, EPERM", kStrace,
         testing_support::strace_command("/dev/null", {"-e", "inject=openat2:error=EPERM"}, {kExe})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs != nullptr && access(c.needs, X_OK) != 0) continue;
        ChildProcess child(c.argv);
        ASSERT_TRUE(child.started());
        const std::vector<std::string> lines = testing_support::first_lines(child, 4, kReportWithin);
        if (lines.empty() && testing_support::cannot_trace(run_to_exit(child, 1s).err)) continue;
        expect_report_of_its_pid(lines);
    }

    // Breakpoints in the code that the tool compares with its file: in main
    // and in the reader, each hit before the read is done and
    // left in place while it reads and compares (gdb takes them out only
    // while the program is stopped), then in the code that hashes and in
    // the pause. Each int3 is on the process's own copy of its page. The
    // report is written to a file, gdb's own words to the pipe.
    const char* gdb = "/usr/bin/gdb";
    if (access(gdb, X_OK) != 0) GTEST_SKIP() << "no gdb: apt-get install gdb";
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string report = dir.file("report");
    const std::vector<std::string> breaks = {"main", "read_stream", "sm3", "MD5Update"};
    std::vector<std::string> argv = {gdb, "-nx", "-q", "-batch"};
    for (const std::string& b : breaks) argv.insert(argv.end(), {"-ex", "break " + b});
    argv.insert(argv.end(), {"-ex", "run > " + report});
    for (std::size_t i = 1; i < breaks.size(); ++i) argv.insert(argv.end(), {"-ex", "continue"});
    argv.insert(argv.end(), {"-ex", "break sleep", "-ex", "continue", "-ex", "kill", kExe});
    const Ended e = run_to_exit(argv);
    if (e.out.find("ptrace: Operation not permitted") != std::string::npos) GTEST_SKIP() << "gdb cannot trace here";
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 4 && std::getline(in, line);) lines.push_back(line + "\n");
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        EXPECT_TRUE(breakpoint_hit(e.out, i + 1, breaks[i])) << breaks[i] << " was not hit:\n" << e.out << e.err;
    }
    expect_report_of_its_pid(lines);
}

// The tool in PID and mount namespaces of its own, made by unshare(1): as
// root, and as the root of a user namespace, which any user may make where
// the kernel allows it. The tool is "$0" of each script, which runs as the
// first process of a new PID namespace with that namespace's /proc; "$1" is
// tests/helpers/namespace_helper, "$2" a directory that holds a near copy of the
// tool (one byte more), "copy", a directory "d" whose exe links to it, and
// one "ls" whose exe links to ls, and a link "one" to "1". Each script starts the tool with $run before it,
// which may refuse it openat2.
enum class As : std::uint8_t { root, user_namespace };
// How the tool takes its steps: with openat2, or by the fallback where a
// filter refuses it; the last also without the mounts' identities.
enum class Walk : std::uint8_t { openat2, denied_enosys, denied_eperm, without_mount_ids };

struct NamespaceCase {
    const char* name;
    std::string script;
    // The reason of the tool's refusal as process 1, where "#" stands for a
    // number other than 1; null where it must print its report.
    const char* refusal;
    // The reason where the fallback knows no mount's identity, if another.
    const char* refusal_without_mount_ids = nullptr;
    // Whether /proc/self/maps, which AddressSanitizer's runtime reads before
    // main, is another process's here: the runtime then dies checking its
    // stack, before the tool's own checks, printing nothing but its report.
    bool fools_sanitizer = false;
    // The program that the case mounts with, where it needs one (FUSE's).
    const char* needs = nullptr;
};

// Scratch mounts go under /proc/fs, on a tmpfs inside the /proc that each
// run has made private: nothing mounted there reaches the outer namespace.
const std::string kScratch = "mount -t tmpfs scratch /proc/fs; cd /proc/fs; mkdir l u w m; cp \"$0\" l/test_hash\n";

const NamespaceCase kNamespaceCases[] = {
    // The container's case: first process of its namespace, its /proc.
    {"own_namespace", "exec $run \"$0\"", nullptr},
    // Nested: process 1 of an inner namespace, with the outer /proc, where
    // process 1 is this shell.
    {"nested", "unshare --pid --fork --kill-child $run \"$0\"",
     "/proc/self names \"#\", not 1 as getpid says: the /proc of another PID namespace, or a faked call"},
    // A sibling: the mount namespace of another PID namespace's first
    // process, whose /proc does not hold the tool's namespace at all. Its
    // root too: entering a mount namespace leaves a chroot.
    {"sibling",
     "fifo=$(mktemp -u); mkfifo \"$fifo\"\n"
     "unshare --mount --propagation unchanged --pid --fork --kill-child "
     "sh -c 'mount -t proc proc /proc; echo >\"$1\"; exec sleep 60' sh \"$fifo\" >/dev/null 2>&1 &\n"
     "read -r _ <\"$fifo\"; rm \"$fifo\"\n"
     "nsenter --mount=/proc/$!/ns/mnt --root=/proc/$!/root unshare --pid --fork --kill-child $run \"$0\"",
     "/proc belongs to a PID namespace that does not hold this process"},
    // A plain directory at /proc that holds a self link and 1/exe, a copy of
    // sleep: everything but the file system's type looks right.
    {"plain_directory",
     "mount -t tmpfs fake /proc; mkdir /proc/1; cp \"$(command -v sleep)\" /proc/1/exe; ln -s 1 /proc/self\n"
     "exec $run \"$0\"",
     "/proc is not a process file system"},
    // A directory bound over /proc/1 whose exe links to the near copy, or
    // to ls; another process's own /proc directory bound there, which has
    // the process file system's device and type.
    {"directory_over_pid", "mount --bind \"$2/d\" /proc/1; exec $run \"$0\"", "/proc/1 is a mount point"},
    {"directory_with_ls_over_pid", "mount --bind \"$2/ls\" /proc/1; exec $run \"$0\"", "/proc/1 is a mount point"},
    {"procfs_directory_over_pid", "sleep 60 & mount --bind /proc/$! /proc/1; exec $run \"$0\"",
     "/proc/1 is a mount point", "/proc/1/stat is another process's", true},
    // The same with a process whose number begins with the tool's (1x):
    // its stat begins with "1" too, and only the space after the number
    // tells the two apart.
    {"procfs_directory_of_1x_over_pid",
     "while :; do sleep 60 & case $! in 1?) break ;; esac; kill $!; done; mount --bind /proc/$! /proc/1\n"
     "exec $run \"$0\"",
     "/proc/1 is a mount point", "/proc/1/stat is another process's", true},
    // A file mounted on the link /proc/1/exe itself: the near copy, or ls.
    {"near_copy_on_exe", "\"$1\" mount-over \"$2/copy\" /proc/1/exe; exec $run \"$0\"", "/proc/1/exe is a mount point"},
    {"ls_on_exe", "\"$1\" mount-over \"$(command -v ls)\" /proc/1/exe; exec $run \"$0\"",
     "/proc/1/exe is a mount point"},
    // Another PID namespace's /proc, whose self is overmounted by a link
    // that names the tool's own number there: /proc/1 is this shell.
    {"overmounted_self", "\"$1\" mount-over \"$2/one\" /proc/self; unshare --pid --fork --kill-child $run \"$0\"",
     "/proc/self is a mount point", nullptr, true},
    // Controls, which must report: the tool run from an overlay, as a file
    // of its lower layer and as one copied up to its upper layer on tmpfs,
    // and from FUSE file systems (fuse-overlayfs, bindfs) where there are
    // those.
    {"overlay_lower_layer", kScratch + "mount -t overlay o -o lowerdir=l,upperdir=u,workdir=w m; exec $run m/test_hash",
     nullptr},
    {"overlay_upper_layer_on_tmpfs",
     kScratch + "mount -t overlay o -o lowerdir=l,upperdir=u,workdir=w m; cp \"$0\" m/copied_up\n"
                "exec $run m/copied_up",
     nullptr},
    {"fuse", kScratch + "fuse-overlayfs -o lowerdir=l,upperdir=u,workdir=w m 2>/dev/null; exec $run m/test_hash",
     nullptr, nullptr, false, "fuse-overlayfs"},
    {"bindfs", kScratch + "bindfs l m 2>/dev/null; exec $run m/test_hash", nullptr, nullptr, false, "bindfs"},
};

// `script` as the first process of new PID and mount namespaces, with a
// /proc of its own. Not unshare's --mount-proc, which makes every mount
// private from / down, and / is no mount point in a chroot: /proc alone is
// made private, so that no mount here reaches the outer namespace.
std::vector<std::string> in_namespaces(As as, const std::string& script, Walk walk = Walk::openat2,
                                       const std::string& files = "") {
    std::vector<std::string> argv = {"/usr/bin/unshare"};
    if (as == As::user_namespace) argv.insert(argv.end(), {"--user", "--map-root-user"});
    const std::string run = walk == Walk::openat2         ? ""
                            : walk == Walk::denied_enosys ? kHelper + " deny-openat2 ENOSYS"
                            : walk == Walk::denied_eperm  ? kHelper + " deny-openat2 EPERM"
                                                          : kHelper + " deny-openat2 ENOSYS+statx";
    argv.insert(argv.end(),
                {"--mount", "--propagation", "unchanged", "--pid", "--fork", "--kill-child", "/bin/sh", "-c",
                 "set -e; mount --make-private /proc; mount -t proc proc /proc\nrun='" + run + "'\n" + script, kExe,
                 kHelper, files});
    return argv;
}

// Why this machine cannot make the namespaces, or nothing if it can: as an
// ordinary user only a user namespace can be made, and the kernel refuses
// even that in a chroot, or where it is switched off.
std::optional<std::string> cannot_unshare(As as) {
    if (as == As::root && geteuid() != 0) return "needs root; the user_namespace case runs as any user";
    if (access("/usr/bin/unshare", X_OK) != 0) return "no unshare: apt-get install util-linux";
    const Ended probe = run_to_exit(in_namespaces(as, "mount -t tmpfs probe /proc"));
    if (probe.exited_with(0)) return std::nullopt;
    return "unshare " + std::string(as == As::root ? "as root" : "of a user namespace") +
           " cannot make the namespaces here: " + probe.err;
}

// Whether `err` is process 1's refusal for `reason`, its "#" (if any) a
// number other than 1.
bool is_refusal(const std::string& err, const std::string& reason) {
    const std::string refusal = refusal_line("1", reason);
    const std::size_t at = refusal.find('#');
    if (at == std::string::npos) return err == refusal;
    const std::string tail = refusal.substr(at + 1);
    if (err.size() <= refusal.size() - 1 || err.compare(0, at, refusal, 0, at) != 0 ||
        err.compare(err.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string number = err.substr(at, err.size() - tail.size() - at);
    return number.find_first_not_of("0123456789") == std::string::npos && number[0] != '0' && number != "1";
}

// Standard error without the sanitizer runtime's own lines ("==PID==..."),
// which a /proc that is not the process's own sets off in a sanitizer build
// (it reads /proc/self/exe at start): they are not the tool's.
std::string without_sanitizer_lines(const std::string& err) {
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string line = err.substr(at, end - at);
        const std::size_t second = line.rfind("==", 0) == 0 ? line.find("==", 2) : std::string::npos;
        const bool sanitizer =
            second != std::string::npos && second > 2 && line.find_first_not_of("0123456789", 2) == second;
        if (!sanitizer) kept += line;
        at = end;
    }
    return kept;
}

// What the scripts find in "$2".
void lay_out_files(const testing_support::TempDir& files) {
    std::filesystem::copy_file(kExe, files.file("copy"));
    std::ofstream(files.file("copy"), std::ios::app | std::ios::binary) << 'x';
    std::filesystem::permissions(files.file("copy"), std::filesystem::perms::owner_all);
    std::filesystem::create_directory(files.file("d"));
    std::filesystem::create_symlink(files.file("copy"), files.file("d") + "/exe");
    std::filesystem::create_directory(files.file("ls"));
    std::filesystem::create_symlink("/bin/ls", files.file("ls") + "/exe");
    std::filesystem::create_symlink("1", files.file("one"));
}

// The near copy mounted on /proc/PID/exe by the tool's parent, its seccomp
// supervisor, just before the tool's open of that path goes ahead, and taken
// away again before the read: every look at the steps finds them as they
// should be, and only the descriptor read names the copy.
TEST(OwnImageRun, AMountRacedInDuringTheStartIsRefused) {
    const std::string named = std::filesystem::canonical(kExe).string();
    int ran = 0;
    std::string skipped;
    for (const As as : {As::root, As::user_namespace}) {
        if (const std::optional<std::string> why = cannot_unshare(as)) {
            skipped += *why + "\n";
            continue;
        }
        for (const Walk walk : {Walk::openat2, Walk::denied_enosys, Walk::denied_eperm, Walk::without_mount_ids}) {
            for (const Input input : {Input::ours, Input::closed}) {
                SCOPED_TRACE(std::string(as == As::root ? "as root" : "in a user namespace") + ", walk " +
                             std::to_string(static_cast<int>(walk)) + with_input(input));
                ++ran;
                testing_support::TempDir files;
                ASSERT_TRUE(files.ok());
                lay_out_files(files);
                const Ended e = run_to_exit(
                    in_namespaces(as, "exec \"$1\" race-mount \"$2/copy\" $run \"$0\"", walk, files.path().string()),
                    20s, input);
                EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
                EXPECT_EQ(e.out, "");
                const std::string reason = refusal_reason(without_sanitizer_lines(e.err)).value_or("");
                const std::string tail = ", is not the one it names, " + named;
                EXPECT_EQ(reason.rfind("the file read, ", 0), 0U) << e.err;
                EXPECT_TRUE(reason.size() > tail.size() &&
                            reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
                    << e.err;
            }
        }
    }
    if (ran == 0) GTEST_SKIP() << skipped;
}

class InNamespaces : public testing::TestWithParam<std::tuple<NamespaceCase, As, Walk>> {};

TEST_P(InNamespaces, RefusesAnotherImageAndReportsItsOwn) {
    const auto& [c, as, walk] = GetParam();
    if (c.fools_sanitizer && testing_support::kUnderAsan) {
        GTEST_SKIP() << "AddressSanitizer's runtime reads another process's /proc/self/maps here and dies before main";
    }
    if (const std::optional<std::string> why = cannot_unshare(as)) GTEST_SKIP() << *why;
    if (c.needs != nullptr && access(("/usr/bin/" + std::string(c.needs)).c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no " << c.needs << ": apt-get install " << c.needs;
    }
    testing_support::TempDir files;
    ASSERT_TRUE(files.ok());
    lay_out_files(files);
    const std::vector<std::string> argv = in_namespaces(as, c.script, walk, files.path().string());
    if (c.refusal == nullptr) {
        // As process 1 it ignores SIGTERM; the destructor's SIGKILL of
        // unshare takes it down (--kill-child).
        ChildProcess child(argv);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(testing_support::first_lines(child, 4, kReportWithin), report_lines(kExe, 1));
        return;
    }
    const char* reason = walk == Walk::without_mount_ids && c.refusal_without_mount_ids != nullptr
                             ? c.refusal_without_mount_ids
                             : c.refusal;
    for (const Input input : {Input::ours, Input::closed}) {
        SCOPED_TRACE(with_input(input));
        const Ended e = run_to_exit(argv, 20s, input);
        EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
        EXPECT_EQ(e.out, "");
        EXPECT_TRUE(is_refusal(without_sanitizer_lines(e.err), reason)) << e.err;
    }
}

// A row's test name: its case's name and who runs it, from a parameter
// whose first two members are those.
template <class Param>
std::string case_and_caller(const testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == As::root ? "_as_root" : "_in_user_namespace");
}

INSTANTIATE_TEST_SUITE_P(
    Own, InNamespaces,
    testing::Combine(testing::ValuesIn(kNamespaceCases), testing::Values(As::root, As::user_namespace),
                     testing::Values(Walk::openat2, Walk::denied_enosys, Walk::denied_eperm, Walk::without_mount_ids)),
    [](const testing::TestParamInfo<InNamespaces::ParamType>& info) {
        const Walk walk = std::get<2>(info.param);
        return case_and_caller(info) + (walk == Walk::openat2         ? ""
                                        : walk == Walk::denied_enosys ? "_openat2_ENOSYS"
                                        : walk == Walk::denied_eperm  ? "_openat2_EPERM"
                                                                      : "_openat2_ENOSYS_no_mount_ids");
    });

// The bytes it runs, code included. Each row below gives the tool a file
// to read that differs from the program in memory in one byte (memory holds
// the build as it is): a two-faced FUSE file, and an overlay's upper copy
// rewritten while the loader is held. The tool must refuse each, naming the
// byte; printing a report would vouch for bytes that it does not run.

// Where that byte is. Each lies in what the program maps: its code (the
// entry point's first byte), the rest of the code's last page, the RELRO
// bytes that the file holds on a read-only segment's last page (mapped there
// as the file has them; the relocated copy is the writable segment's), its
// read-only data, and the ELF header.
enum class Spot : std::uint8_t { code, code_padding, relro_on_read_only_page, read_only_data, elf_header };

struct Located {
    std::uint64_t offset = 0;
    std::string missing;  // why this build has no such byte, or ""
};

std::uint64_t page_down(std::uint64_t a) { return a & ~(std::uint64_t{getauxval(AT_PAGESZ)} - 1); }
std::uint64_t page_up(std::uint64_t a) { return page_down(a + getauxval(AT_PAGESZ) - 1); }

// The file's bytes on `load`'s last page past its own, [from, to): in memory
// too, unless the segment's memory goes on past its file bytes (zeroes) or
// another segment shares the page.
std::optional<std::pair<std::uint64_t, std::uint64_t>> page_tail(const std::vector<ElfW(Phdr)>& headers,
                                                                 const ElfW(Phdr)& load, std::uint64_t length) {
    const std::uint64_t end = load.p_offset + load.p_filesz;
    const std::uint64_t to = std::min(page_up(end), length);
    if (load.p_memsz != load.p_filesz || end >= to) return std::nullopt;
    const std::uint64_t page = page_down(load.p_vaddr + load.p_filesz);
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type == PT_LOAD && &h != &load && page_down(h.p_vaddr) <= page &&
            page < page_up(h.p_vaddr + h.p_memsz)) {
            return std::nullopt;
        }
    }
    return std::pair{end, to};
}

Located locate(Spot spot, testing_support::Bytes image) {
    const std::optional<ElfW(Ehdr)> elf = testing_support::elf_header(image);
    const std::vector<ElfW(Phdr)> headers = testing_support::program_headers(image);
    if (!elf || headers.empty()) return {0, "the build is not an ELF file of this build's kind"};
    const ElfW(Phdr)* code = nullptr;
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X) != 0 && h.p_vaddr <= elf->e_entry &&
            elf->e_entry - h.p_vaddr < h.p_filesz) {
            code = &h;
        }
    }
    switch (spot) {
        case Spot::code:
            if (code == nullptr) return {0, "no loaded code segment holds the entry point"};
            return {code->p_offset + (elf->e_entry - code->p_vaddr), ""};
        case Spot::code_padding:
            if (code == nullptr) return {0, "no loaded code segment holds the entry point"};
            if (const auto tail = page_tail(headers, *code, image.size())) return {tail->first, ""};
            return {0, "the code segment ends on a page boundary, or shares its last page: no padding after it"};
        case Spot::relro_on_read_only_page:
            for (const ElfW(Phdr)& relro : headers) {
                if (relro.p_type != PT_GNU_RELRO) continue;
                for (const ElfW(Phdr)& h : headers) {
                    if (h.p_type != PT_LOAD || (h.p_flags & PF_W) != 0) continue;
                    const auto tail = page_tail(headers, h, image.size());
                    if (tail && tail->first <= relro.p_offset && relro.p_offset < tail->second)
                        return {relro.p_offset, ""};
                }
            }
            return {0, "this build's layout puts no RELRO bytes on a read-only segment's last page"};
        case Spot::read_only_data:
            if (const auto rodata = testing_support::section_named(image, ".rodata")) return {rodata->offset, ""};
            return {0, "the build has no .rodata"};
        case Spot::elf_header:
            return {EI_PAD, ""};
    }
    return {0, "no such spot"};
}

// `path` with the byte at `offset` inverted, written to `to`.
void write_with_byte_inverted(const std::string& path, std::uint64_t offset, const std::string& to) {
    std::vector<std::uint8_t> bytes = testing_support::read_whole_file(path);
    bytes.at(offset) ^= 0xff;
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
}

// The reason of the refusal of a file read that differs from the program in
// memory in the byte at `offset` alone. Every row that changes a byte
// expects it: where the tool's wording changes, this follows.
std::string changed_byte_refusal(std::uint64_t offset) {
    return "not the running program: its byte at offset " + std::to_string(offset) + " differs";
}

// What `child` wrote on standard error, once its report did not come whole
// (`lines`): for the message of a failure.
std::string said_instead(ChildProcess& child, const std::vector<std::string>& lines) {
    return lines.size() == 4 ? "" : "standard error: " + run_to_exit(child, 1s).err;
}

// A run that must refuse: its report's lines if it printed one (it then
// runs on until it is killed), else how it ended.
struct Outcome {
    std::vector<std::string> report;
    Ended ended;
    pid_t pid = -1;
};

Outcome run_expecting_refusal(const std::vector<std::string>& argv, Input input) {
    ChildProcess child(argv, input);
    Outcome o;
    o.pid = child.pid();
    if (child.started()) o.report = testing_support::first_lines(child, 4, kReportWithin);
    if (o.report.empty()) o.ended = run_to_exit(child, kReportWithin);
    return o;
}

// That `o` refused the byte at `offset`, `err` being its standard error
// without what others wrote there. A report instead says whose digests it
// printed: `read`'s, the file that the tool's open got, are the proof that
// the fixture served the tool other bytes than it runs.
void expect_byte_refused(const Outcome& o, const std::string& err, std::uint64_t offset, const std::string& read) {
    if (!o.report.empty()) {
        const testing_support::ExpectedReport of_read = testing_support::expected_report(read);
        std::string lines;
        for (const std::string& l : o.report) lines += l;
        ADD_FAILURE() << "it printed a report"
                      << (o.report.size() > 1 && o.report[1] == of_read.md5_line
                              ? ", with the digests of the bytes its open read, not of those it runs"
                              : "")
                      << ":\n"
                      << lines;
        return;
    }
    EXPECT_TRUE(o.ended.exited_with(1)) << "status " << o.ended.status << ", stdout: " << o.ended.out;
    EXPECT_EQ(o.ended.out, "");
    const std::optional<testing_support::Refusal> refusal = testing_support::parse_refusal(err);
    ASSERT_TRUE(refusal.has_value()) << err;
    const std::string reason = refusal.value_or(testing_support::Refusal{}).reason;
    EXPECT_EQ(reason, changed_byte_refusal(offset));
}

// A file system whose files answer the kernel's exec with the build and
// any later open with the build changed in one byte (tests/helpers/
// fuse_faces), mounted in a mount namespace of its own (as root, or as the
// root of a user namespace) on a tmpfs under its private /proc, so that
// nothing of it reaches the machine's mounts. A row runs the tool there by
// nsenter(1), which hands its process to the tool by exec.
struct Face {
    const char* name;
    Spot spot;
    // FOPEN_DIRECT_IO on the tool's open: its reads bypass the page cache
    // that the exec filled. Without it the open reads what the cache holds
    // wherever it holds the page (the ELF header's, which the exec read and
    // the process maps), so the server's other byte never reaches the tool,
    // which must then report the bytes it runs.
    bool direct;
};

const Face kFaces[] = {
    {"code", Spot::code, true},
    {"code_padding", Spot::code_padding, true},
    {"relro_on_read_only_page", Spot::relro_on_read_only_page, true},
    {"read_only_data", Spot::read_only_data, true},
    {"elf_header_through_the_page_cache", Spot::elf_header, false},
};

#ifdef TEST_HASH_FUSE_FACES
class FuseServer {
public:
    // Serves every face of kFaces that the build's layout has.
    explicit FuseServer(As as) : as_(as) {
        if (const std::optional<std::string> why = cannot_unshare(as)) {
            unavailable_ = *why;
            return;
        }
        const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            unavailable_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
            return;
        }
        close(fuse);
        std::vector<std::string> argv = {"/usr/bin/unshare"};
        if (as == As::user_namespace) argv.insert(argv.end(), {"--user", "--map-root-user"});
        argv.insert(argv.end(), {"--mount", "--propagation", "unchanged", "/bin/sh", "-c",
                                 "set -e; mount --make-private /proc; mount -t tmpfs faces /proc/fs; mkdir " +
                                     std::string(kMount) + "; exec \"$0\" " + kMount + " \"$@\"",
                                 TEST_HASH_FUSE_FACES, kExe});
        const std::vector<std::uint8_t> image = testing_support::read_whole_file(kExe);
        for (const Face& f : kFaces) {
            const Located at = locate(f.spot, image);
            if (!at.missing.empty()) continue;
            write_with_byte_inverted(kExe, at.offset, open_face(f.name));
            argv.insert(argv.end(), {f.name, open_face(f.name), f.direct ? "direct" : "cached"});
        }
        server_ = std::make_unique<ChildProcess>(argv);
        if (server_->read_line(ChildProcess::Clock::now() + kReportWithin) != "mounted\n") {
            unavailable_ = "the FUSE file system could not be mounted: " + run_to_exit(*server_, 1s).err;
        }
    }

    // Why there is no server, or "" while it serves.
    const std::string& unavailable() const { return unavailable_; }

    // The command that runs the tool from the file of face `name`.
    std::vector<std::string> tool(const std::string& name) const {
        // Its root too: entering a mount namespace alone sets the namespace's
        // own root, which is not the server's where the suite runs in a
        // chroot (a fresh root's).
        std::vector<std::string> argv = {"/usr/bin/nsenter", "--target", std::to_string(server_->pid()), "--mount",
                                         "--root"};
        // Keeping its IDs, which the namespace maps to its root: nsenter
        // would set its groups, which an ordinary user's namespace denies.
        if (as_ == As::user_namespace) argv.insert(argv.end(), {"--user", "--preserve-credentials"});
        argv.push_back(std::string(kMount) + "/" + name);
        return argv;
    }

    // The bytes that the tool's open of `name` reads.
    std::string open_face(const std::string& name) const { return dir_.file(name); }

private:
    static constexpr const char* kMount = "/proc/fs/m";
    As as_;
    testing_support::TempDir dir_;
    std::unique_ptr<ChildProcess> server_;
    std::string unavailable_;
};
#endif

class TwoFacedFuse : public testing::TestWithParam<std::tuple<Face, As>> {
public:
    static void TearDownTestSuite() {
#ifdef TEST_HASH_FUSE_FACES
        servers().clear();
#endif
    }

#ifdef TEST_HASH_FUSE_FACES
protected:
    // Started by the first row that runs the tool from it, and ended with the
    // suite: every face is a file of the one mount.
    static const FuseServer& server(As as) {
        std::unique_ptr<FuseServer>& s = servers()[as];
        if (!s) s = std::make_unique<FuseServer>(as);
        return *s;
    }

private:
    static std::map<As, std::unique_ptr<FuseServer>>& servers() {
        static std::map<As, std::unique_ptr<FuseServer>> started;
        return started;
    }
#endif
};

TEST_P(TwoFacedFuse, RefusesBytesOtherThanThoseItRuns) {
#ifndef TEST_HASH_FUSE_FACES
    GTEST_SKIP() << "built without libfuse3, which the two-faced file system needs: apt-get install libfuse3-dev";
#else
    const auto& [face, as] = GetParam();
    const Located at = locate(face.spot, testing_support::read_whole_file(kExe));
    if (!at.missing.empty()) GTEST_SKIP() << at.missing;
    const FuseServer& fs = server(as);
    if (!fs.unavailable().empty()) GTEST_SKIP() << fs.unavailable();
    if (!face.direct) {
        ChildProcess child(fs.tool(face.name));
        ASSERT_TRUE(child.started());
        const std::vector<std::string> lines = testing_support::first_lines(child, 4, kReportWithin);
        EXPECT_EQ(lines, report_lines(kExe, child.pid())) << said_instead(child, lines);
        return;
    }
    for (const Input input : {Input::ours, Input::closed}) {
        SCOPED_TRACE(with_input(input));
        const Outcome o = run_expecting_refusal(fs.tool(face.name), input);
        expect_byte_refused(o, o.ended.err, at.offset, fs.open_face(face.name));
        // nsenter hands its process to the tool by exec.
        if (o.report.empty()) {
            EXPECT_EQ(testing_support::parse_refusal(o.ended.err).value_or(testing_support::Refusal{}).pid,
                      std::to_string(o.pid));
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Own, TwoFacedFuse,
                         testing::Combine(testing::ValuesIn(kFaces), testing::Values(As::root, As::user_namespace)),
                         case_and_caller<TwoFacedFuse::ParamType>);

// The tool started from an overlay's lower layer and held by its loader
// before any code is loaded, its own or a library's: LD_PRELOAD names a
// FIFO, whose open waits for a writer. Meanwhile a chmod through the overlay
// copies the file up and the upper copy is rewritten through the upper
// directory, which the exec's denial of writes does not reach. Released, the
// loader finds the FIFO empty and loads nothing (it says so on standard
// error). The process maps the lower file; its /proc/PID/exe opens the
// upper one.
const std::string kHold = "/proc/fs/hold";

struct CopyUpCase {
    const char* name;
    std::optional<Spot> rewritten;  // none: the upper copy left as it was copied
};

const CopyUpCase kCopyUpCases[] = {
    {"code", Spot::code},
    {"code_padding", Spot::code_padding},
    {"untouched", std::nullopt},
};

// The script of a case, with $openat and $hold set before it: the loader is
// held once the exec is done (the process's exe names the overlay's file)
// and it sleeps in openat, where the FIFO's open alone waits; then the file
// is copied up.
const char* const kHeldAndCopiedUp =
    "mount -t overlay o -o lowerdir=l,upperdir=u,workdir=w m; mkfifo \"$hold\"\n"
    "LD_PRELOAD=$hold m/test_hash &\n"
    "tool=$! tries=0\n"
    "until [ \"$(readlink /proc/$tool/exe)\" = /proc/fs/m/test_hash ] &&\n"
    "  read -r call _ </proc/$tool/syscall && [ \"$call\" = \"$openat\" ]; do\n"
    "  tries=$((tries + 1)); [ $tries -le 500 ] || { echo 'the loader was not held' >&2; exit 2; }\n"
    "  sleep 0.01\n"
    "done\n"
    "chmod 0755 m/test_hash\n";

// The whole script, whose upper copy gets `byte` inverted at `rewrite`'s
// offset if there is one. Released, the loader's open returns and its read
// finds the FIFO's end.
std::string copy_up_while_held(const std::optional<Located>& rewrite, std::uint8_t byte) {
    std::string script = kScratch + "openat=" + std::to_string(SYS_openat) + " hold=" + kHold + "\n" + kHeldAndCopiedUp;
    if (rewrite) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte ^ 0xffU));
        script += "printf '" + std::string(octal) +
                  "' | dd of=u/test_hash bs=1 seek=" + std::to_string(rewrite->offset) + " conv=notrunc status=none\n";
    }
    return script + "exec 3>\"$hold\"; exec 3>&-\nwait $tool\n";
}

// Standard error without the loader's word that it preloaded nothing.
std::string without_loader_line(const std::string& err) {
    const std::string line = "ERROR: ld.so: object '" + kHold + "' from LD_PRELOAD cannot be preloaded";
    const std::size_t at = err.find(line);
    if (at != 0) return err;
    const std::size_t end = err.find('\n');
    return end == std::string::npos ? "" : err.substr(end + 1);
}

class CopyUpWhileHeld : public testing::TestWithParam<std::tuple<CopyUpCase, As>> {};

TEST_P(CopyUpWhileHeld, RefusesARewrittenUpperCopy) {
    const auto& [c, as] = GetParam();
    if (const std::optional<std::string> why = cannot_unshare(as)) GTEST_SKIP() << *why;
    const std::vector<std::uint8_t> image = testing_support::read_whole_file(kExe);
    std::optional<Located> at;
    if (c.rewritten) {
        at = locate(*c.rewritten, image);
        if (!at->missing.empty()) GTEST_SKIP() << at->missing;
    }
    const std::string script = copy_up_while_held(at, at ? image.at(at->offset) : 0);
    if (!at) {
        ChildProcess child(in_namespaces(as, script));
        ASSERT_TRUE(child.started());
        const std::vector<std::string> lines = testing_support::first_lines(child, 4, kReportWithin);
        SCOPED_TRACE(said_instead(child, lines));
        expect_report_of_its_pid(lines);
        return;
    }
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_with_byte_inverted(kExe, at->offset, dir.file("upper"));
    for (const Input input : {Input::ours, Input::closed}) {
        SCOPED_TRACE(with_input(input));
        const Outcome o = run_expecting_refusal(in_namespaces(as, script), input);
        expect_byte_refused(o, without_loader_line(o.ended.err), at->offset, dir.file("upper"));
    }
}

INSTANTIATE_TEST_SUITE_P(Own, CopyUpWhileHeld,
                         testing::Combine(testing::ValuesIn(kCopyUpCases),
                                          testing::Values(As::root, As::user_namespace)),
                         case_and_caller<CopyUpWhileHeld::ParamType>);

// Writes `text` to the tracefs file `path` in one write: "" or why not.
std::string write_control(const std::string& path, const std::string& text, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    const ssize_t wrote = write(fd, text.data(), text.size());
    const int error = errno;
    close(fd);
    if (wrote != static_cast<ssize_t>(text.size())) return path + ": " + std::strerror(error);
    return "";
}

// A uprobe at the entry of the tool (a copy of its own, so that no other run
// of the build meets it), set through tracefs: the kernel writes its
// breakpoint into the process's own copy of the page as it maps the file,
// and the probe fires as the program starts. The report must be right.
// tracefs is mounted in a mount namespace of its own, reached through its
// process's root, and the probe's event is enabled in a trace instance of
// the test's own: what the probe leaves in the kernel is taken away at the
// end.
TEST(OwnImageRun, ReportsUnderAUprobeAtItsEntry) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: uprobes are set through tracefs";
    const std::string mount = "mount --make-private /proc && mount -t tracefs tracefs /proc/fs";
    ChildProcess holder({"/usr/bin/unshare", "--mount", "--propagation", "unchanged", "/bin/sh", "-c",
                         mount + " && echo mounted && exec sleep 600"});
    ASSERT_TRUE(holder.started());
    if (holder.read_line(ChildProcess::Clock::now() + kReportWithin) != "mounted\n") {
        GTEST_SKIP() << "cannot mount tracefs: " << run_to_exit(holder, 1s).err;
    }
    const std::string tracefs = "/proc/" + std::to_string(holder.pid()) + "/root/proc/fs";
    if (access((tracefs + "/uprobe_events").c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no uprobes here: tracefs has no uprobe_events (CONFIG_UPROBE_EVENTS)";
    }
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir.file("test_hash");
    std::filesystem::copy_file(kExe, copy);
    const Located entry = locate(Spot::code, testing_support::read_whole_file(copy));
    ASSERT_EQ(entry.missing, "");

    const std::string group = "test_hash_e2e_" + std::to_string(getpid());
    const std::string instance = tracefs + "/instances/" + group;
    const std::string enable = instance + "/events/" + group + "/entry/enable";
    struct Probe {
        std::string events, instance, enable, group;
        ~Probe() {
            write_control(enable, "0", O_WRONLY);
            rmdir(instance.c_str());
            write_control(events, "-:" + group + "/entry", O_WRONLY | O_APPEND);
        }
    } probe{tracefs + "/uprobe_events", instance, enable, group};
    char at[32];
    std::snprintf(at, sizeof at, ":0x%llx", static_cast<unsigned long long>(entry.offset));
    ASSERT_EQ(write_control(probe.events, "p:" + group + "/entry " + copy + at, O_WRONLY | O_APPEND), "");
    ASSERT_EQ(mkdir(instance.c_str(), 0755), 0) << instance << ": " << std::strerror(errno);
    ASSERT_EQ(write_control(enable, "1", O_WRONLY), "");

    ChildProcess child({copy});
    ASSERT_TRUE(child.started());
    const std::vector<std::string> lines = testing_support::first_lines(child, 4, kReportWithin);
    EXPECT_EQ(lines, report_lines(copy, child.pid())) << said_instead(child, lines);
    std::ifstream in(instance + "/trace");
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "test_hash-PID [CPU] FLAGS TIME: entry: (ADDRESS)", the event's line.
    // The PID there is the kernel's, not this PID namespace's (a fresh
    // root's suite runs in one of its own); the probe is on a copy that
    // only this child runs, and the instance is this test's, so a line of
    // the event is the child's.
    bool fired = false;
    std::istringstream events(trace);
    for (std::string line; !fired && std::getline(events, line);) {
        fired = line.rfind('#', 0) != 0 && line.find("test_hash-") != std::string::npos &&
                line.find(": entry: (") != std::string::npos;
    }
    EXPECT_TRUE(fired) << "the probe did not fire:\n" << trace;
}

}  // namespace
