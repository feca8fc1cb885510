// The report's digest lines, byte for byte, on digests chosen to hold the
// bytes that go wrong: below 16 (leading zero) and 128 or more (sign).
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/capture.h"
#include "test_hash/report.h"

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

// What one write of the scripted stream does.
struct Write {
    enum Kind : std::uint8_t {
        Ok,      // takes every byte
        Leaves,  // takes every byte but leaves errno set, as a call that succeeds may
        Fails,   // takes nothing, -1 with errno set
        Short,   // takes half and sets no errno, as a nearly full disk does
    } kind;
    int error;  // errno that Leaves and Fails set
};

// A line-buffered stream in place of stdout whose writes follow a script,
// one entry per write in order (all Ok after the script's end). The
// report's routines write to stdout by name; glibc's stdout is a plain
// variable that may be pointed elsewhere.
class ScriptedStdout {
public:
    // The buffer is at least 128 bytes, so that glibc copies every piece of
    // a line into it and writes only where it fills or at the newline:
    // smaller, it writes long pieces past the buffer, and a printf whose
    // write failed there can still return success.
    static constexpr std::size_t kBuffer = 256;

    explicit ScriptedStdout(std::vector<Write> script) : script_(std::move(script)) {
        cookie_io_functions_t io{};
        io.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
            return static_cast<ScriptedStdout*>(cookie)->write(size);
        };
        stream_ = fopencookie(this, "w", io);
        if (stream_ != nullptr && std::setvbuf(stream_, buffer_, _IOLBF, sizeof buffer_) != 0) {
            std::fclose(stream_);
            stream_ = nullptr;
        }
    }
    ~ScriptedStdout() {
        if (stream_ != nullptr) std::fclose(stream_);
    }
    ScriptedStdout(const ScriptedStdout&) = delete;
    ScriptedStdout& operator=(const ScriptedStdout&) = delete;

    bool ok() const { return stream_ != nullptr; }
    std::size_t writes() const { return writes_; }

    // `pending` bytes left in the stream without a newline, then fn with the
    // stream as stdout and errno as given; fn's result.
    template <class Fn>
    int run(std::size_t pending, int errno_before, Fn&& fn) {
        std::fputs(std::string(pending, '-').c_str(), stream_);
        std::FILE* const saved = stdout;
        std::fflush(saved);
        stdout = stream_;
        errno = errno_before;
        const int result = fn();
        stdout = saved;
        return result;
    }

private:
    ssize_t write(std::size_t size) {
        const Write w = writes_ < script_.size() ? script_[writes_] : Write{Write::Ok, 0};
        ++writes_;
        switch (w.kind) {
            case Write::Leaves:
                errno = w.error;
                return static_cast<ssize_t>(size);
            case Write::Fails:
                errno = w.error;
                return -1;
            case Write::Short:
                return static_cast<ssize_t>(size / 2);
            case Write::Ok:
                break;
        }
        return static_cast<ssize_t>(size);
    }

    std::vector<Write> script_;
    std::size_t writes_ = 0;
    char buffer_[kBuffer] = {};
    std::FILE* stream_ = nullptr;
};

enum class Line : std::uint8_t { Pid, Md5, Heading, Sm3 };

// A line whose calls write at chosen points, each write failing or not as
// scripted: the reason returned must be the first failed call's own, never
// a later call's, nor errno left by a call that succeeded. On a pipe the
// line is one write, in the flush, and on a terminal one write, at the
// newline, so neither tells a checked call from an unchecked one. Bytes
// already in the stream move the point where the buffer fills, and so the
// write, into the call named in the row.
TEST(ReportLines, AFailedWriteIsReportedWithTheFirstFailedCallsReason) {
    // Where in the line the buffer fills: the call that makes that byte
    // writes. 0: nothing pending, the line is written at its newline.
    constexpr std::size_t kLabel = 10;                  // inside "md5sum result: "
    constexpr std::size_t kMd5Eighth = 15 + 2 * 7 + 1;  // inside the eighth "%02x"
    constexpr std::size_t kSm3Tenth = 4 * 9 + 2;        // inside the tenth " %02x "
    const Write fails{Write::Fails, ENOSPC};
    const Write short_write{Write::Short, 0};
    const Write leaves{Write::Leaves, ENOTTY};
    const struct {
        const char* name;
        Line line;
        int reason;
        std::size_t fills_at;
        std::vector<Write> script;
        int errno_before = 0;
    } cases[] = {
        {"pid: its printf's write fails", Line::Pid, ENOSPC, 0, {fails}},
        {"heading: its printf's write fails", Line::Heading, EPIPE, 0, {{Write::Fails, EPIPE}}},
        {"pid: errno set before the line, its write short", Line::Pid, EIO, 0, {short_write}, EDOM},
        {"md5: the label's write fails, the newline's too", Line::Md5, ENOSPC, kLabel, {fails, {Write::Fails, EPIPE}}},
        {"md5: the label's write fails, the newline's goes out", Line::Md5, ENOSPC, kLabel, {fails}},
        {"md5: the eighth byte's write fails, the newline's goes out", Line::Md5, ENOSPC, kMd5Eighth, {fails}},
        {"md5: the label's write leaves errno, the newline's short", Line::Md5, EIO, kLabel, {leaves, short_write}},
        {"sm3: the tenth byte's write fails, the newline's goes out", Line::Sm3, ENOSPC, kSm3Tenth, {fails}},
        {"md5: every write goes out, one leaving errno", Line::Md5, 0, kLabel, {leaves}},
        // The first failure said nothing of its reason: EIO, not the reason
        // of a later call.
        {"md5: the label's write fails setting no errno, the newline's with one",
         Line::Md5,
         EIO,
         kLabel,
         {{Write::Fails, 0}, fails}},
    };
    const std::uint8_t digest[32] = {0x00, 0x07, 0x80, 0xe5, 0xff};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStdout out(c.script);
        ASSERT_TRUE(out.ok());
        const std::size_t pending = c.fills_at == 0 ? 0 : ScriptedStdout::kBuffer - c.fills_at;
        const int reason = out.run(pending, c.errno_before, [&] {
            switch (c.line) {
                case Line::Pid:
                    return print_pid_line(4011);
                case Line::Md5:
                    return print_md5_line(digest);
                case Line::Heading:
                    return print_heading_line(4011);
                case Line::Sm3:
                    break;
            }
            return print_sm3_line(digest);
        });
        EXPECT_EQ(reason, c.reason) << std::strerror(reason);
        // Every scripted write happened, so the row tried what it names.
        EXPECT_GE(out.writes(), c.script.size());
    }
}

}  // namespace
