// The report's digest lines, byte for byte, on digests chosen to hold the
// bytes that go wrong: below 16 (leading zero) and 128 or more (sign).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/capture.h"
#include "test_hash/test_hash.h"

namespace {

using testing_support::capture_stdout;

TEST(ReportLines, Md5LineIsTheLabelAnd32LowerCaseDigits) {
    const struct {
        std::uint8_t digest[16];
        const char* line;
    } cases[] = {
        {{}, "md5sum result: 00000000000000000000000000000000\n"},
        {{0x00, 0x07, 0x0f, 0x10, 0x7f, 0x80, 0xe5, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
         "md5sum result: 00070f107f80e5ff0123456789abcdef\n"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         "md5sum result: ffffffffffffffffffffffffffffffff\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_stdout([&] { print_md5_line(c.digest); }), c.line);
    }
}

TEST(ReportLines, Sm3LineIsEachByteBetweenTwoSpaces) {
    std::uint8_t digest[32];
    std::string expected;
    const char* hex[] = {"00", "07", "80", "e5", "ff", "10", "0a", "7f"};
    const std::uint8_t values[] = {0x00, 0x07, 0x80, 0xe5, 0xff, 0x10, 0x0a, 0x7f};
    for (int i = 0; i < 32; ++i) {
        digest[i] = values[i % 8];
        expected += std::string(" ") + hex[i % 8] + " ";
    }
    expected += "\n";
    EXPECT_EQ(capture_stdout([&] { print_sm3_line(digest); }), expected);
}

TEST(ReportLines, PidAndHeadingLinesNameThePidInDecimal) {
    const struct {
        std::int32_t pid;
        const char* pid_line;
        const char* heading_line;
    } cases[] = {
        {1, "process PID: 1\n", "Hash value of process, /proc/1/exe: \n"},
        {4011, "process PID: 4011\n", "Hash value of process, /proc/4011/exe: \n"},
        {INT32_MAX, "process PID: 2147483647\n", "Hash value of process, /proc/2147483647/exe: \n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_stdout([&] { print_pid_line(c.pid); }), c.pid_line);
        EXPECT_EQ(capture_stdout([&] { print_heading_line(c.pid); }), c.heading_line);
    }
}

// Each line says whether it went out. A stream that shows an error though
// every call of the line and its flush succeeded (an earlier failure on
// standard output that nobody reported; here a read from the write-only
// stream) cannot be trusted with the line either.
TEST(ReportLines, AStreamShowingAnErrorIsReportedAsUnwritten) {
    const std::uint8_t digest[32] = {};
    const struct {
        const char* line;
        int (*print)(const std::uint8_t*);
    } lines[] = {
        {"pid", [](const std::uint8_t*) { return print_pid_line(1); }},
        {"md5", [](const std::uint8_t* d) { return print_md5_line(d); }},
        {"heading", [](const std::uint8_t*) { return print_heading_line(1); }},
        {"sm3", [](const std::uint8_t* d) { return print_sm3_line(d); }},
    };
    for (const auto& l : lines) {
        // Only noted inside the capture: a failure message printed there
        // would go to the captured output, not to the test's report.
        int clean = -1;
        int read_back = 0;
        int stream_error = 0;
        int in_error = -1;
        capture_stdout([&] {
            clean = l.print(digest);
            read_back = std::getc(stdout);
            stream_error = std::ferror(stdout);
            in_error = l.print(digest);
            std::clearerr(stdout);
        });
        EXPECT_EQ(clean, 0) << l.line;
        EXPECT_EQ(read_back, EOF) << l.line << ": a read from the write-only stream";
        EXPECT_NE(stream_error, 0) << l.line << ": the failed read leaves the stream in error";
        EXPECT_EQ(in_error, EIO) << l.line;
    }
}

}  // namespace
