// The built test_hash, run for real with its output on a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expected_report.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ChildProcess;
using Clock = ChildProcess::Clock;
using namespace std::chrono_literals;

const std::string kExe = TEST_HASH_EXE;

// Reads the first four lines, which must all arrive at once: on a pipe they
// are only there in time if the tool flushes each line.
std::vector<std::string> first_lines(ChildProcess& child, int n = 4) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + 3s;
    for (int i = 0; i < n; ++i) {
        std::optional<std::string> line = child.read_line(deadline);
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

TEST(SelfHashRun, PrintsTheReportOfItsOwnImageAtOnce) {
    const auto expected = testing_support::expected_report(kExe);
    ChildProcess child({kExe});
    ASSERT_TRUE(child.started());
    const std::vector<std::string> lines = first_lines(child);
    ASSERT_EQ(lines.size(), 4u) << "the first four lines must arrive within the deadline";
    EXPECT_EQ(lines[0], testing_support::pid_line(child.pid()));
    EXPECT_EQ(lines[1], expected.md5_line);
    EXPECT_EQ(lines[2], testing_support::heading_line(child.pid()));
    EXPECT_EQ(lines[3], expected.sm3_line);
    EXPECT_EQ(lines[1].size(), 48u);
    EXPECT_EQ(lines[3].size(), 129u);

    // The default action of SIGTERM ends it: no handler of its own.
    const int status = child.stop(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(SelfHashRun, ArgumentsChangeNothing) {
    const auto expected = testing_support::expected_report(kExe);
    ChildProcess child({kExe, "--help", "-v", "", "two words", "/etc/passwd"});
    ASSERT_TRUE(child.started());
    const std::vector<std::string> lines = first_lines(child);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], testing_support::pid_line(child.pid()));
    EXPECT_EQ(lines[1], expected.md5_line);
    EXPECT_EQ(lines[2], testing_support::heading_line(child.pid()));
    EXPECT_EQ(lines[3], expected.sm3_line);
}

// An execute-only copy started by an unprivileged user: the kernel lets it
// run but not read its own image.
TEST(SelfHashRun, UnreadableImageIsReportedOnStandardErrorWithStatus1) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the tool as another user";
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv";

    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir.file("test_hash");
    std::filesystem::copy_file(kExe, copy);
    ASSERT_EQ(chmod(copy.c_str(), 0111), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);

    ChildProcess child({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", copy});
    ASSERT_TRUE(child.started());
    std::string out;
    std::string err;
    const int status = child.wait_for_exit(out, err, Clock::now() + 10s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", stderr: " << err;
    // setpriv's own failure to start the copy (a temporary directory that
    // nobody may enter, or one mounted noexec) says nothing about the tool.
    if (err.rfind("setpriv:", 0) == 0) GTEST_SKIP() << "the copy cannot run as nobody here: " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "");
    // setpriv execs in place, so the tool's PID is the child's.
    EXPECT_EQ(err, "test_hash: cannot read /proc/" + std::to_string(child.pid()) + "/exe: Permission denied\n");
}

std::string real_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

// Runs argv to its end and returns its wait status, with what it wrote.
int run_to_exit(ChildProcess& child, std::string& out, std::string& err) {
    EXPECT_TRUE(child.started());
    return child.wait_for_exit(out, err, Clock::now() + 10s);
}

// "test_hash: cannot read /proc/PID/exe: REASON\n" for any PID.
bool is_unreadable_image_message(const std::string& err, const std::string& reason) {
    const std::string head = "test_hash: cannot read /proc/";
    const std::string tail = "/exe: " + reason + "\n";
    if (err.size() <= head.size() + tail.size() || err.rfind(head, 0) != 0 ||
        err.compare(err.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string pid = err.substr(head.size(), err.size() - head.size() - tail.size());
    return pid.find_first_not_of("0123456789") == std::string::npos;
}

constexpr const char* kStrace = "/usr/bin/strace";

// `program` with its arguments under strace, the fault `inject` applied to
// the calls on `program`'s own file alone. LeakSanitizer cannot run in a
// traced process, so a sanitizer build's leak check is off there.
std::vector<std::string> under_strace(const std::string& inject, const std::vector<std::string>& program) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {kStrace,
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-P",
                                     real_path(program[0]),
                                     "-E",
                                     std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0",
                                     "-e",
                                     "inject=" + inject};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// strace's own words when the kernel or a sandbox forbids tracing.
bool cannot_trace(const std::string& err) {
    return err.find("strace:") != std::string::npos && err.find("ptrace") != std::string::npos;
}

// A failed read or seek of the image must never pass for a short image:
// hashed, it would print the digests of a truncated (or empty) file as the
// tool's own.
struct InjectedFault {
    const char* inject;   // strace -e inject=...
    const char* catches;  // the check that the fault gets past without it
};

TEST(SelfHashRun, FailedReadOrSeekOfTheImageIsReportedNotHashed) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace: apt-get install strace";
    // glibc's fseek to the end seeks to the last block and reads it (lseek 1,
    // read 1; a failure of that read it mends itself), rewind is lseek 2, and
    // fread reads the image whole (read 2), then the rest of the last block
    // (read 3).
    const InjectedFault faults[] = {
        {"lseek:error=EIO:when=1", "fseek's result: a failed seek to the end measures 0 bytes"},
        {"lseek:error=EIO:when=2", "rewind's errno: a stream left at the end reads nothing"},
        {"read:error=EIO:when=2", "ferror after fread: nothing read, the empty message hashed"},
        {"read:error=EIO:when=3", "ferror after fread: a truncated image hashed as whole"},
    };
    for (const InjectedFault& f : faults) {
        SCOPED_TRACE(std::string(f.inject) + ": " + f.catches);
        ChildProcess child(under_strace(f.inject, {kExe}));
        std::string out;
        std::string err;
        const int status = run_to_exit(child, out, err);
        if (cannot_trace(err)) GTEST_SKIP() << "strace cannot trace here: " << err;
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", stdout: " << out;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(is_unreadable_image_message(err, "Input/output error")) << err;
    }
}

// The same faults on every call of many: each failed call must close its
// stream and free its block, and leave the length alone.
TEST(SelfHashRun, FailedReadsAndSeeksLeakNothingAndLeaveTheLength) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace: apt-get install strace";
    const std::string probe = TEST_HASH_READ_FILE_PROBE;
    const std::string all_failed =
        "failed 50 of 50 (Input/output error), length untouched, descriptors left 0, heap bytes left 0\n";
    const struct {
        const char* inject;
        std::string line;
    } cases[] = {
        // No fault: 50 blocks read, and freed by the probe.
        {nullptr, "failed 0 of 50 (), length untouched, descriptors left 0, heap bytes left 0\n"},
        // Every read fails: fseek mends its own, so each call fails in fread.
        {"read:error=EIO", all_failed},
        // Every seek fails: each call fails in fseek.
        {"lseek:error=EIO", all_failed},
        // Every second seek fails: fseek works, each call fails in rewind.
        {"lseek:error=EIO:when=2+2", all_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject != nullptr ? c.inject : "no fault");
        const std::vector<std::string> run = {probe, probe, "50"};
        ChildProcess child(c.inject != nullptr ? under_strace(c.inject, run) : run);
        std::string out;
        std::string err;
        const int status = run_to_exit(child, out, err);
        if (cannot_trace(err)) GTEST_SKIP() << "strace cannot trace here: " << err;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ", stderr: " << err;
        EXPECT_EQ(out, c.line);
    }
}

// A report that cannot be written ends the run at once with one line on
// standard error, instead of going on in silence until killed.
struct UnwritableOutput {
    const char* name;
    const char* shell;  // runs the tool as "$0"
    bool close_reader;  // our end of its standard output pipe
    const char* error;  // the expected standard error, or null for SIGPIPE's death
};

TEST(SelfHashRun, UnwritableReportEndsTheRunWithAWriteError) {
    const UnwritableOutput cases[] = {
        {"disk full", "exec \"$0\" >/dev/full", false, "test_hash: write error: No space left on device\n"},
        {"standard output closed", "exec \"$0\" >&-", false, "test_hash: write error: Bad file descriptor\n"},
        {"reader gone, SIGPIPE ignored", "trap '' PIPE; exec \"$0\"", true, "test_hash: write error: Broken pipe\n"},
        {"reader gone, SIGPIPE as it comes", "exec \"$0\"", true, nullptr},
    };
    for (const UnwritableOutput& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child({"/bin/sh", "-c", c.shell, kExe});
        if (c.close_reader) child.close_output();
        std::string out;
        std::string err;
        const int status = run_to_exit(child, out, err);
        if (c.error == nullptr) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
            EXPECT_EQ(err, "");
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(err, c.error);
        }
    }
}

// The report loop over real seconds.
TEST(SelfHashRunSlow, RepeatsTheSameSm3LineAfterEachPause) {
    const std::string exe = TEST_HASH_EXE;
    const auto expected = testing_support::expected_report(exe);
    ChildProcess child({exe});
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(child.read_line(Clock::now() + 3s).has_value());

    std::optional<std::string> first = child.read_line(Clock::now() + 3s);
    const auto first_at = Clock::now();
    ASSERT_EQ(first, expected.sm3_line);
    // Nothing may come before the pause ends...
    EXPECT_FALSE(child.read_line(first_at + 4s).has_value()) << "a line came before the pause ended";
    // ...and the same line comes after it, twice.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(child.read_line(Clock::now() + 8s), expected.sm3_line) << "repeat " << i + 1;
    }
}

}  // namespace
