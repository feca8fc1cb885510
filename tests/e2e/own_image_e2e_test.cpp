// The built test_hash where /proc/PID/exe may not be its own image: started
// through the dynamic loader, with a look at /proc that fails, and in PID and
// mount namespaces that show it another namespace's /proc or a plain
// directory. It must refuse each, never print another file's digests as its
// own, and still report right where /proc is its own.
#include <elf.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/elf.h"
#include "support/expected_report.h"
#include "support/refusal.h"
#include "support/sanitizer.h"
#include "support/strace.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ChildProcess;
using namespace std::chrono_literals;

const std::string kExe = TEST_HASH_EXE;

using testing_support::Ended;
using testing_support::refusal_line;
using testing_support::refusal_reason;
using testing_support::run_to_exit;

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
    ChildProcess child({loader, kExe});
    ASSERT_TRUE(child.started());
    const Ended e = run_to_exit(child);
    EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, refusal_line(std::to_string(child.pid()), "started through the dynamic loader, which it names"));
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

    ChildProcess child({TEST_HASH_USERLAND_EXEC, kExe});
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        std::vector<std::string> options = {"-e", std::string("inject=") + c.inject};
        if (c.path != nullptr) options.insert(options.begin(), {"-P", c.path});
        Ended e = run_to_exit(testing_support::strace_command("/dev/null", options, {kExe}));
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

// The report's four lines from `lines`, for whatever PID its first line
// names: the tool may be a child of the program started.
void expect_report_of_its_pid(const std::vector<std::string>& lines) {
    ASSERT_FALSE(lines.empty());
    const std::string head = "process PID: ";
    ASSERT_EQ(lines[0].rfind(head, 0), 0U) << lines[0];
    const pid_t pid = static_cast<pid_t>(std::stol(lines[0].substr(head.size())));
    EXPECT_EQ(lines, report_lines(kExe, pid));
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
        std::string out;
        std::string err;
        if (lines.empty()) child.wait_for_exit(out, err, ChildProcess::Clock::now() + 1s);
        if (testing_support::cannot_trace(err)) continue;
        expect_report_of_its_pid(lines);
    }

    // Breakpoints in the code that hashes and in the pause: the report is
    // written to a file, gdb's own words to the pipe.
    const char* gdb = "/usr/bin/gdb";
    if (access(gdb, X_OK) != 0) GTEST_SKIP() << "no gdb: apt-get install gdb";
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string report = dir.file("report");
    const Ended e =
        run_to_exit({gdb, "-nx", "-q", "-batch", "-ex", "break sm3", "-ex", "break MD5Update", "-ex", "run > " + report,
                     "-ex", "continue", "-ex", "break sleep", "-ex", "continue", "-ex", "kill", kExe});
    if (e.out.find("ptrace: Operation not permitted") != std::string::npos) GTEST_SKIP() << "gdb cannot trace here";
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 4 && std::getline(in, line);) lines.push_back(line + "\n");
    EXPECT_NE(e.out.find("Breakpoint 1, "), std::string::npos) << e.out;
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
    // and from a FUSE file system (fuse-overlayfs) where there is one.
    {"overlay_lower_layer", kScratch + "mount -t overlay o -o lowerdir=l,upperdir=u,workdir=w m; exec $run m/test_hash",
     nullptr},
    {"overlay_upper_layer_on_tmpfs",
     kScratch + "mount -t overlay o -o lowerdir=l,upperdir=u,workdir=w m; cp \"$0\" m/copied_up\n"
                "exec $run m/copied_up",
     nullptr},
    {"fuse", kScratch + "fuse-overlayfs -o lowerdir=l,upperdir=u,workdir=w m 2>/dev/null; exec $run m/test_hash",
     nullptr},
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
        for (const Walk walk : {Walk::openat2, Walk::denied_enosys, Walk::denied_eperm, Walk::without_mount_ids}) {
            SCOPED_TRACE(std::string(as == As::root ? "as root" : "in a user namespace") + ", walk " +
                         std::to_string(static_cast<int>(walk)));
            if (const std::optional<std::string> why = cannot_unshare(as)) {
                skipped += *why + "\n";
                continue;
            }
            ++ran;
            testing_support::TempDir files;
            ASSERT_TRUE(files.ok());
            lay_out_files(files);
            const Ended e = run_to_exit(
                in_namespaces(as, "exec \"$1\" race-mount \"$2/copy\" $run \"$0\"", walk, files.path().string()));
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
    if (ran == 0) GTEST_SKIP() << skipped;
}

class InNamespaces : public testing::TestWithParam<std::tuple<NamespaceCase, As, Walk>> {};

TEST_P(InNamespaces, RefusesAnotherImageAndReportsItsOwn) {
    const auto& [c, as, walk] = GetParam();
    if (c.fools_sanitizer && testing_support::kUnderAsan) {
        GTEST_SKIP() << "AddressSanitizer's runtime reads another process's /proc/self/maps here and dies before main";
    }
    if (const std::optional<std::string> why = cannot_unshare(as)) GTEST_SKIP() << *why;
    if (std::strcmp(c.name, "fuse") == 0 && access("/usr/bin/fuse-overlayfs", X_OK) != 0) {
        GTEST_SKIP() << "no fuse-overlayfs: apt-get install fuse-overlayfs";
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
    const Ended e = run_to_exit(argv);
    EXPECT_TRUE(e.exited_with(1)) << "status " << e.status << ", stdout: " << e.out;
    EXPECT_EQ(e.out, "");
    const char* reason = walk == Walk::without_mount_ids && c.refusal_without_mount_ids != nullptr
                             ? c.refusal_without_mount_ids
                             : c.refusal;
    EXPECT_TRUE(is_refusal(without_sanitizer_lines(e.err), reason)) << e.err;
}

INSTANTIATE_TEST_SUITE_P(
    Own, InNamespaces,
    testing::Combine(testing::ValuesIn(kNamespaceCases), testing::Values(As::root, As::user_namespace),
                     testing::Values(Walk::openat2, Walk::denied_enosys, Walk::denied_eperm, Walk::without_mount_ids)),
    [](const testing::TestParamInfo<InNamespaces::ParamType>& info) {
        const Walk walk = std::get<2>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == As::root ? "_as_root" : "_in_user_namespace") +
               (walk == Walk::openat2         ? ""
                : walk == Walk::denied_enosys ? "_openat2_ENOSYS"
                : walk == Walk::denied_eperm  ? "_openat2_EPERM"
                                              : "_openat2_ENOSYS_no_mount_ids");
    });

}  // namespace
