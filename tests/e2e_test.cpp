// The built test_hash, run for real with its output on a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
