// my_system with real commands through /bin/sh, its standard output
// captured at the file descriptor.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "support/capture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "test_hash/command.h"

namespace {

using testing_support::capture_stdout;

// Lines of 17 bytes "0123456789abcdef\n", cut to n bytes: what
// `yes 0123456789abcdef | head -c n` writes.
std::string pattern(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "0123456789abcdef\n";
    s.resize(n);
    return s;
}

// What my_system gathers from a command's output by its documented rules:
// pieces end after a newline or after 1,023 bytes (the line buffer less its
// NUL), a NUL byte ends its piece's text, and the text stops at 10,239 bytes
// (the gathering buffer less its NUL).
std::string gathered_by_the_rules(const std::string& output) {
    constexpr std::size_t kPiece = 1023;
    constexpr std::size_t kCapacity = 10239;
    std::string text;
    for (std::size_t at = 0; at < output.size();) {
        std::size_t end = std::min(output.size(), at + kPiece);
        const std::size_t newline = output.find('\n', at);
        if (newline < end) end = newline + 1;
        const std::string piece = output.substr(at, end - at);
        text += piece.substr(0, piece.find('\0'));
        at = end;
    }
    return text.substr(0, std::min(text.size(), kCapacity));
}

std::string numbers_line() {
    std::string s;
    for (int i = 1; i <= 1000; ++i) s += std::to_string(i) + (i < 1000 ? "," : "\n");
    return s;
}

struct Case {
    const char* name;
    std::string command;
    std::string gathered;  // what must follow the label, before the final newline
    int exit_code;         // the command's, from the returned status
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Fills the stack below its caller with bytes that no command here writes,
// so that my_system, called next from the same frame, finds its buffers
// full of them unless it clears them. The empty asm claims to read the
// bytes, or the optimiser would drop the dead stores.
[[gnu::noinline]] void dirty_stack() {
    char junk[16384];
    std::memset(junk, 'A', sizeof junk);
    __asm__ __volatile__("" : : "r"(junk) : "memory");
}

class MySystem : public ::testing::TestWithParam<Case> {};

TEST_P(MySystem, PrintsTheGatheredOutputAndReturnsTheStatus) {
    const Case& c = GetParam();
    int status = -2;
    const std::string out = capture_stdout([&] {
        dirty_stack();
        status = my_system(c.command.c_str());
    });
    EXPECT_EQ(out, "md5sum result: " + c.gathered + "\n");
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
}

const Case kCases[] = {
    {"NoOutput", "true", "", 0},
    {"NoOutputFailing", "exit 3", "", 3},
    {"CommandNotFound", "test-hash-no-such-command-xyz 2>/dev/null", "", 127},
    {"TrailingNewlineGivesTwo", "printf 'hello\\nworld\\n'", "hello\nworld\n", 0},
    {"LastLineWithoutNewline", "printf 'one\\ntwo'", "one\ntwo", 0},
    // 3,893 bytes in one line: four pieces, joined in order.
    {"LineLongerThanAPiece", "seq -s, 1 1000", numbers_line(), 0},
    // A NUL ends its piece's string: "cd\n" is lost, "ef\n" is not.
    {"NulDropsTheRestOfItsPiece", "printf 'ab\\000cd\\nef\\n'", "abef\n", 0},
    {"StandardErrorIsNotGathered", "echo out; echo err >&2", "out\n", 0},
    {"ExactlyTheCapacity", "yes 0123456789abcdef | head -c 10239", pattern(10239), 0},
    {"OneByteOverTheCapacity", "yes 0123456789abcdef | head -c 10240", pattern(10239), 0},
    {"FiftyThousandBytes", "yes 0123456789abcdef | head -c 50000", pattern(10239), 0},
    // A NUL first, then 1,100 bytes in one line: the first piece holds the
    // NUL and 1,022 bytes, all lost; the second the last 78 and the newline.
    // A piece one byte shorter or longer moves that split.
    {"NulCutsAFullPiece", "printf '\\000'; head -c 1100 /dev/zero | tr '\\000' a; echo",
     gathered_by_the_rules(std::string(1, '\0') + std::string(1100, 'a') + "\n"), 0},
    // 10,238 bytes gathered, then a line of which one byte still fits.
    {"OneByteOfRoomIsUsed", "yes 0123456789abcdef | head -c 10234; printf 'abc\\nXYZ\\n'",
     gathered_by_the_rules(pattern(10234) + "abc\nXYZ\n"), 0},
};

INSTANTIATE_TEST_SUITE_P(Commands, MySystem, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// More than a pipe holds: had the reading stopped at the capacity, the
// writer would block or die of SIGPIPE and never reach the marker.
TEST(MySystemOverflow, ReadsOnToTheEndOfTheCommand) {
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string marker = dir.file("marker");
    const std::string command = "yes 0123456789abcdef | head -c 300000 && echo done > " + marker;
    int status = -2;
    const std::string out = capture_stdout([&] { status = my_system(command.c_str()); });
    EXPECT_EQ(out, "md5sum result: " + pattern(10239) + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the command did not run to its end";
}

// popen needs two new descriptors; with none left it fails for real.
TEST(MySystemNoStream, PrintsPopenErrorAndReturnsMinusOne) {
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string sink = dir.file("stdout");
    const testing_support::ChildExit child = testing_support::exit_of_child([&] {
        const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 10;
        // Only the soft limit: valgrind refuses any change to the hard one.
        rlimit few{};
        if (getrlimit(RLIMIT_NOFILE, &few) != 0) return 11;
        few.rlim_cur = 32;
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 11;
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        const int result = my_system("echo should-not-run");
        std::fflush(stdout);
        return result == -1 ? 0 : 12;
    });
    ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
    EXPECT_EQ(child.status, 0) << "10 redirect, 11 setrlimit, 12 my_system did not return -1";

    std::ifstream printed(sink, std::ios::binary);
    ASSERT_TRUE(printed.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}), "popen error!\n");
}

}  // namespace
