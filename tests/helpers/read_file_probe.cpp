// Calls read_file on one path many times and prints one line: how many calls
// failed and with which errno, whether a failed call wrote the length, and
// how many descriptors and heap bytes the calls left behind. e2e_test runs it
// under strace's fault injection, which fails reads and seeks that no real
// file fails on demand.
//   read_file_probe PATH CALLS
#include <malloc.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/descriptors.h"
#include "test_hash/read_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_file_probe PATH CALLS\n");
        return 2;
    }
    const int calls = std::atoi(argv[2]);
    constexpr std::int32_t kUntouched = -12345;

    // Nothing that allocates runs between the two heap readings but the calls.
    // One uncounted call first: glibc keeps the chunks that the first fopen
    // freed in a cache, where they still count as in use.
    std::int32_t warm_up = 0;
    std::free(read_file(argv[1], &warm_up));
    const int descriptors = testing_support::open_descriptors();
    const std::size_t heap = mallinfo2().uordblks;
    int failed = 0;
    bool length_written = false;
    bool seen[256] = {};  // errno values of the failed calls
    for (int i = 0; i < calls; ++i) {
        std::int32_t length = kUntouched;
        errno = 0;
        char* block = read_file(argv[1], &length);
        if (block != nullptr) {
            std::free(block);
            continue;
        }
        ++failed;
        seen[errno & 255] = true;
        length_written = length_written || length != kUntouched;
    }
    const long long heap_left = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(heap);
    std::string error_list;
    for (int e = 0; e < 256; ++e) {
        if (seen[e]) error_list += (error_list.empty() ? "" : ", ") + std::string(std::strerror(e));
    }
    std::printf("failed %d of %d (%s), length %s, descriptors left %d, heap bytes left %lld\n", failed, calls,
                error_list.c_str(), length_written ? "written" : "untouched",
                testing_support::open_descriptors() - descriptors, heap_left);
    return 0;
}
