// read_file on the files that break naive readers: empty, missing, measured
// 0 but not empty, reading short, unseekable, too large, and unallocatable;
// and read_stream on streams that fail as no file on disk does.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/descriptors.h"
#include "support/message.h"
#include "support/sanitizer.h"
#include "support/seccomp_filter.h"
#include "support/temp_dir.h"
#include "support/whole_file.h"
#include "test_hash/read_file.h"

namespace {

using testing_support::TempDir;

constexpr std::int32_t kUntouched = -12345;

class ReadFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::string path = dir.file(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    std::string sparse_file(const std::string& name, off_t size) {
        std::string path = dir.file(name);
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }

    TempDir dir;
    std::int32_t length = kUntouched;
};

TEST_F(ReadFile, ReadsEveryByteAndAppendsANul) {
    // NUL and high bytes inside: the reader is binary, not text.
    const std::vector<std::uint8_t> bytes = testing_support::message(70000);
    char* block = read_file(write_file("data", bytes).c_str(), &length);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(length, 70000);
    EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(block[70000], '\0');
    std::free(block);
}

// errno left over from an earlier failure says nothing about this file: a
// reader that took it for a failure of its own would refuse a good file.
TEST_F(ReadFile, StaleErrnoOnEntryDoesNotFailAGoodFile) {
    const std::vector<std::uint8_t> bytes = testing_support::message(5000);
    const std::string path = write_file("data", bytes);
    for (const int stale : {ENOENT, EIO, EINTR}) {
        SCOPED_TRACE(std::strerror(stale));
        errno = stale;
        char* block = read_file(path.c_str(), &length);
        ASSERT_NE(block, nullptr) << std::strerror(errno);
        EXPECT_EQ(length, 5000);
        EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
        std::free(block);
    }
}

TEST_F(ReadFile, EmptyFileGivesLengthZeroAndOneNulByte) {
    char* block = read_file(write_file("empty", {}).c_str(), &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(block[0], '\0');
    std::free(block);
}

TEST_F(ReadFile, MissingFileGivesNullAndLeavesTheLength) {
    errno = 0;
    EXPECT_EQ(read_file(dir.file("absent").c_str(), &length), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(length, kUntouched);
}

// /proc files measure 0 bytes however much they hold; the reader reports
// what it read, which is nothing.
TEST_F(ReadFile, ProcFileMeasuredAsZeroGivesLengthZero) {
    char* block = read_file("/proc/self/status", &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(block[0], '\0');
    std::free(block);
}

// The size that read_file's seek to the end measures, or -1.
off_t measured_size(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    const off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    return size;
}

// A real short read: sysfs attributes measure a whole page but read only
// their text. Kernels that measure the text itself give no short read, so
// the file is one seen to measure more than it reads.
TEST_F(ReadFile, ShortReadGivesTheBytesActuallyRead) {
    const char* candidates[] = {"/sys/devices/system/cpu/online", "/sys/devices/system/cpu/possible",
                                "/sys/devices/system/cpu/present", "/sys/power/state"};
    const char* path = nullptr;
    std::vector<std::uint8_t> text;
    for (const char* candidate : candidates) {
        text = testing_support::read_whole_file(candidate);
        const off_t measured = measured_size(candidate);
        if (!text.empty() && measured > static_cast<off_t>(text.size())) {
            path = candidate;
            break;
        }
    }
    if (path == nullptr) GTEST_SKIP() << "no sysfs file here measures more than it reads";
    SCOPED_TRACE(std::string(path) + " measures " + std::to_string(measured_size(path)) + " bytes");
    char* block = read_file(path, &length);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(length, static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(std::memcmp(block, text.data(), text.size()), 0);
    EXPECT_EQ(block[length], '\0');
    std::free(block);
}

// A pipe opens but cannot be measured: ftell fails with ESPIPE.
TEST_F(ReadFile, UnmeasurableFileGivesNullWithErrno) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    errno = 0;
    EXPECT_EQ(read_file(path.c_str(), &length), nullptr);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(length, kUntouched);
    close(fds[0]);
    close(fds[1]);
}

// 2^31 - 1 bytes would need a block of 2^31 bytes, beyond a signed 32-bit
// size. The file is sparse: were it read, this test would take seconds and
// gigabytes. Where long is 32 bits a size of 2^31 or more cannot even be
// told (ftell's long cannot hold it): EOVERFLOW.
TEST_F(ReadFile, FileOfTwoToThe31MinusOneBytesOrMoreIsRefused) {
    const int beyond_long = sizeof(long) == 4 ? EOVERFLOW : EFBIG;
    const struct {
        off_t size;
        int error;
    } cases[] = {{off_t{INT32_MAX}, EFBIG}, {off_t{INT32_MAX} + 1, beyond_long}, {off_t{1} << 32, beyond_long}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        errno = 0;
        EXPECT_EQ(read_file(sparse_file("huge", c.size).c_str(), &length), nullptr);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(length, kUntouched);
    }
}

// The accepted side of the same limit: 2^31 - 2 bytes, the largest image
// that a signed 32-bit length and block size hold, is read whole. Sparse
// again, but read it is: 2 GiB of memory and a second or two.
class ReadFileSlow : public ReadFile {};

TEST_F(ReadFileSlow, LargestFileOfTwoToThe31MinusTwoBytesIsRead) {
    constexpr std::int32_t largest = INT32_MAX - 1;
    errno = 0;
    char* block = read_file(sparse_file("largest", off_t{largest}).c_str(), &length);
    if (block == nullptr && errno == ENOMEM && sizeof(void*) == 4) {
        GTEST_SKIP() << "a 32-bit address space cannot hold the 2 GiB block";
    }
    ASSERT_NE(block, nullptr) << std::strerror(errno);
    EXPECT_EQ(length, largest);
    const std::size_t n = static_cast<std::size_t>(largest);
    EXPECT_EQ(block[0], '\0');
    EXPECT_EQ(std::memcmp(block, block + 1, n - 1), 0) << "a sparse file reads as zero bytes";
    EXPECT_EQ(block[n], '\0');
    std::free(block);
}

// Every path closes the stream it opened, success included: many calls on
// each kind of file leave the process's descriptor count where it was.
TEST_F(ReadFile, ClosesItsStreamOnEveryPath) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const struct {
        std::string path;
        bool reads;
    } files[] = {
        {write_file("data", testing_support::message(5000)), true},
        {write_file("empty", {}), true},
        {"/proc/self/status", true},
        {dir.file("absent"), false},
        {"/proc/self/fd/" + std::to_string(fds[0]), false},  // ftell fails
        {sparse_file("huge", off_t{INT32_MAX}), false},      // EFBIG
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const int before = testing_support::open_descriptors();
        for (int i = 0; i < 100; ++i) {
            char* block = read_file(f.path.c_str(), &length);
            EXPECT_EQ(block != nullptr, f.reads);
            std::free(block);
        }
        EXPECT_EQ(testing_support::open_descriptors(), before);
    }
    close(fds[0]);
    close(fds[1]);
}

// A child process whose address space cannot hold the block.
TEST_F(ReadFile, UnallocatableBlockGivesNullWithEnomem) {
    if (testing_support::kUnderAsan) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    }
    const std::string path = sparse_file("big", off_t{1} << 30);
    const testing_support::ChildExit child = testing_support::exit_of_child([&] {
        const rlim_t limit = rlim_t{256} << 20;  // far below the 1 GiB block
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0) return 10;
        // qemu-user, for one, does not apply the limit to its guest.
        // volatile: clang would otherwise drop an allocation nothing uses.
        void* volatile probe = std::malloc(std::size_t{512} << 20);
        if (probe != nullptr) return 20;
        std::int32_t len = kUntouched;
        errno = 0;
        char* block = read_file(path.c_str(), &len);
        return block != nullptr ? 11 : errno != ENOMEM ? 12 : len != kUntouched ? 13 : 0;
    });
    ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
    if (child.status == 20) GTEST_SKIP() << "the address-space limit is not enforced here";
    EXPECT_EQ(child.status, 0) << "10 setrlimit, 11 got a block, 12 wrong errno, 13 length written";
}

// A stream over bytes in memory (fopencookie's) whose seeks or reads fail on
// demand, with a reason that no file on disk gives, or with none at all:
// errno left as it was, which fopencookie's contract allows.
class FailingStream {
public:
    enum class Call : std::uint8_t { none, seek_to_end, measure, seek_back, read };

    // `fails` fails with errno `error` (0: errno left alone); a read fails
    // only once `good_reads` reads have given their bytes.
    FailingStream(std::vector<std::uint8_t> bytes, Call fails, int error, int good_reads)
        : bytes_(std::move(bytes)), fails_(fails), error_(error), good_reads_(good_reads) {
        stream_ = fopencookie(this, "rb", {&FailingStream::read, nullptr, &FailingStream::seek, nullptr});
    }
    FailingStream(const FailingStream&) = delete;
    FailingStream& operator=(const FailingStream&) = delete;
    ~FailingStream() {
        if (stream_ != nullptr) std::fclose(stream_);
    }
    std::FILE* stream() const { return stream_; }

private:
    int fail() const {
        if (error_ != 0) errno = error_;
        return -1;
    }

    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto* self = static_cast<FailingStream*>(cookie);
        if (self->fails_ == Call::read && self->good_reads_-- == 0) return self->fail();
        const std::size_t n = std::min(size, self->bytes_.size() - self->at_);
        std::memcpy(buffer, self->bytes_.data() + self->at_, n);
        self->at_ += n;
        return static_cast<ssize_t>(n);
    }

    // glibc's ftell asks the cookie for its position, SEEK_CUR: that is the
    // measure.
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<FailingStream*>(cookie);
        const Call call = whence == SEEK_END ? Call::seek_to_end : whence == SEEK_CUR ? Call::measure : Call::seek_back;
        if (self->fails_ == call) return self->fail();
        const off64_t base = whence == SEEK_END   ? static_cast<off64_t>(self->bytes_.size())
                             : whence == SEEK_CUR ? static_cast<off64_t>(self->at_)
                                                  : 0;
        self->at_ = static_cast<std::size_t>(base + *offset);
        *offset = static_cast<off64_t>(self->at_);
        return 0;
    }

    std::vector<std::uint8_t> bytes_;
    Call fails_;
    int error_;
    int good_reads_;
    std::size_t at_ = 0;
    std::FILE* stream_ = nullptr;
};

// A failed seek, measure or read is reported with the failed call's own
// reason, whatever it is (EPERM, as a container's seccomp filter answers),
// or EIO where the call set none: never success, nor a reason left from
// before the call (ENOENT here), which would name a fault that did not
// happen. And a read that fails once part of the file has come is a
// failure, not a shorter file.
TEST(ReadStream, AFailedCallGivesItsOwnReasonOrEio) {
    using Call = FailingStream::Call;
    // Three reads of glibc's 8 KiB buffer.
    const std::vector<std::uint8_t> bytes = testing_support::message(20000);
    {
        SCOPED_TRACE("no call fails: the stream itself reads whole");
        FailingStream failing(bytes, Call::none, 0, 0);
        ASSERT_NE(failing.stream(), nullptr);
        std::int32_t length = kUntouched;
        char* block = read_stream(failing.stream(), &length);
        ASSERT_NE(block, nullptr) << std::strerror(errno);
        ASSERT_EQ(length, 20000);
        EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
        std::free(block);
    }
    const struct {
        Call fails;
        int good_reads;
        int error;   // what the failing call leaves in errno; 0 leaves it alone
        int reason;  // what read_stream must give
        const char* what;
    } cases[] = {
        {Call::seek_to_end, 0, EPERM, EPERM, "the seek to the end"},
        {Call::seek_to_end, 0, 0, EIO, "the seek to the end, no errno"},
        {Call::measure, 0, EPERM, EPERM, "the measure"},
        {Call::measure, 0, 0, EIO, "the measure, no errno"},
        {Call::seek_back, 0, EPERM, EPERM, "the seek back to the start"},
        {Call::seek_back, 0, 0, EIO, "the seek back to the start, no errno"},
        {Call::read, 0, EPERM, EPERM, "the first read"},
        {Call::read, 0, 0, EIO, "the first read, no errno"},
        {Call::read, 1, EPERM, EPERM, "the second read, 8 KiB in"},
        {Call::read, 1, 0, EIO, "the second read, 8 KiB in, no errno"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " fails");
        FailingStream failing(bytes, c.fails, c.error, c.good_reads);
        ASSERT_NE(failing.stream(), nullptr);
        std::int32_t length = kUntouched;
        errno = ENOENT;
        EXPECT_EQ(read_stream(failing.stream(), &length), nullptr);
        EXPECT_EQ(errno, c.reason) << std::strerror(errno);
        EXPECT_EQ(length, kUntouched);
    }
}

// read_file closes its stream after a failed read, and a close can fail too
// (a network file system reports a write-back error there): the reason
// given must still be the read's, the first fault. Both fail on the file's
// descriptor alone, in a child, where a seccomp filter makes them.
TEST_F(ReadFile, AFailedCloseAfterAFailedReadKeepsTheReadsReason) {
    const std::string path = write_file("data", testing_support::message(5000));
    enum Outcome : std::uint8_t {
        passed,
        got_a_block,
        gave_the_close_reason,
        gave_another_reason,
        no_seccomp,
        filter_unseen
    };
    const testing_support::ChildExit child = testing_support::exit_of_child([&] {
        // The number that the open in read_file takes: the lowest free.
        const int next = open("/dev/null", O_RDONLY);
        if (next < 0 || close(next) != 0) return filter_unseen;
        const auto fd = static_cast<unsigned>(next);
        if (testing_support::answer_with_errors({{SYS_read, EPERM, fd}, {SYS_close, EIO, fd}}) != 0) return no_seccomp;
        // Closed already: without the filter this is EBADF.
        if (close(next) == 0 || errno != EIO) return filter_unseen;
        std::int32_t len = kUntouched;
        errno = 0;
        const char* block = read_file(path.c_str(), &len);
        const int error = errno;
        return block != nullptr ? got_a_block
               : error == EPERM ? passed
               : error == EIO   ? gave_the_close_reason
                                : gave_another_reason;
    });
    ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
    switch (child.status) {
        case passed:
            break;
        case no_seccomp:
            GTEST_SKIP() << "no seccomp filter to be had here (kernel, architecture or emulator)";
        case filter_unseen:
            GTEST_SKIP() << "the seccomp filter does not answer close (an emulator's own calls?)";
        case got_a_block:
            ADD_FAILURE() << "read_file gave a block though every read failed";
            break;
        case gave_the_close_reason:
            ADD_FAILURE() << "read_file gave the failed close's reason, EIO, not the read's, EPERM";
            break;
        default:
            ADD_FAILURE() << "read_file gave neither the read's reason, EPERM, nor the close's; child exit "
                          << child.status;
    }
}

}  // namespace
