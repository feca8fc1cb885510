// Gigabyte-sized read-only runs of zero bytes that cost no memory: anonymous
// pages that are never written all map the kernel's one zero page.
#ifndef TEST_HASH_TESTS_BIG_BUFFER_H
#define TEST_HASH_TESTS_BIG_BUFFER_H

#include <sys/mman.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <cstddef>
#include <cstdint>

namespace testing_support {

class BigZeroBuffer {
public:
    explicit BigZeroBuffer(std::size_t size) : size_(size) {
        void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~BigZeroBuffer() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    BigZeroBuffer(const BigZeroBuffer&) = delete;
    BigZeroBuffer& operator=(const BigZeroBuffer&) = delete;

    bool ok() const { return data_ != nullptr; }

    // Why a test may skip rather than fail: the mapping failed where the
    // address space is 32 bits and the run nearly fills it, or the test runs
    // under valgrind, where hashing this many bytes takes minutes and passes
    // through no code that the smaller cases leave out. Null otherwise, and
    // always on a 64-bit target, where a failed mapping is a failure.
    const char* skip_reason() const {
#ifdef RUNNING_ON_VALGRIND
        if (RUNNING_ON_VALGRIND) return "under valgrind a run this long takes minutes";
#endif
        if (ok() || sizeof(void*) > 4 || size_ < (std::size_t{1} << 30)) return nullptr;
        return "a 32-bit address space cannot map this many bytes at once";
    }
    const std::uint8_t* data() const { return data_; }

private:
    std::size_t size_;
    std::uint8_t* data_;
};

}  // namespace testing_support

#endif
