#include "test_hash/report.h"

#include <cerrno>
#include <cstdio>

namespace {

// The writes of one report line and the first reason one of them failed.
// On a terminal the stream is line-buffered and the line goes out inside
// printf or putchar: their failure is the only one that carries its reason,
// since the stream then drops what it held and fflush has nothing left to
// write. Into a pipe or a file, the fflush makes the write.
class ReportLine {
public:
    ReportLine() { errno = 0; }

    // The result of one printf or putchar of the line.
    void check(int result) {
        if (result < 0 && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
        }
        errno = 0;  // a call that succeeds may still have changed it
    }

    // 0 once the whole line is out; else the errno of the first failed
    // call, or EIO when the stream shows an error that no call reported.
    // errno is read only after a call that failed: a flush that succeeds
    // says nothing about why the stream shows an error.
    int flush() {
        const bool flushed = std::fflush(stdout) == 0;
        if (error_ != 0) {
            return error_;
        }
        if (!flushed) {
            return errno != 0 ? errno : EIO;
        }
        return std::ferror(stdout) != 0 ? EIO : 0;
    }

private:
    int error_ = 0;
};

}  // namespace

int print_pid_line(std::int32_t pid) {
    ReportLine line;
    line.check(std::printf("process PID: %d\n", pid));
    return line.flush();
}

int print_md5_line(const std::uint8_t digest[16]) {
    ReportLine line;
    line.check(std::printf("md5sum result: "));
    for (int i = 0; i < 16; ++i) {
        line.check(std::printf("%02x", static_cast<unsigned>(digest[i])));
    }
    line.check(std::putchar('\n'));
    return line.flush();
}

int print_heading_line(std::int32_t pid) {
    ReportLine line;
    line.check(std::printf("Hash value of process, /proc/%d/exe: \n", pid));
    return line.flush();
}

int print_sm3_line(const std::uint8_t digest[32]) {
    ReportLine line;
    for (int i = 0; i < 32; ++i) {
        line.check(std::printf(" %02x ", static_cast<unsigned>(digest[i])));
    }
    line.check(std::putchar('\n'));
    return line.flush();
}
