// The number of file descriptors this process has open, for tests that a
// routine closes everything it opens.
#ifndef TEST_HASH_TESTS_DESCRIPTORS_H
#define TEST_HASH_TESTS_DESCRIPTORS_H

#include <fcntl.h>

#include <filesystem>
#include <vector>

namespace testing_support {

// Counts the entries of /proc/self/fd; the one the listing itself holds
// open is in every count alike.
inline int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The numbers of the descriptors open below `bound`, asked of each with
// fcntl alone: for a process whose filter refuses the calls that listing a
// directory makes. A new descriptor takes the lowest number free, so one
// left open is among them while fewer than `bound` are.
inline std::vector<int> open_descriptor_numbers(int bound = 1024) {
    std::vector<int> numbers;
    for (int fd = 0; fd < bound; ++fd)
        if (fcntl(fd, F_GETFD) != -1) numbers.push_back(fd);
    return numbers;
}

}  // namespace testing_support

#endif
