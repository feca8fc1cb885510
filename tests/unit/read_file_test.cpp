// read_file on the files that break naive readers: empty, missing, measured
// 0 but not empty, reading short, unseekable, too large, and unallocatable.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/message.h"
#include "support/sanitizer.h"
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
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t limit = rlim_t{256} << 20;  // far below the 1 GiB block
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(10);
        // qemu-user, for one, does not apply the limit to its guest.
        // volatile: clang would otherwise drop an allocation nothing uses.
        void* volatile probe = std::malloc(std::size_t{512} << 20);
        if (probe != nullptr) _exit(20);
        std::int32_t len = kUntouched;
        errno = 0;
        char* block = read_file(path.c_str(), &len);
        _exit(block != nullptr ? 11 : errno != ENOMEM ? 12 : len != kUntouched ? 13 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "the address-space limit is not enforced here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 got a block, 12 wrong errno, 13 length written";
}

}  // namespace
