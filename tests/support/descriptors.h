// The number of file descriptors this process has open, for tests that a
// routine closes everything it opens.
#ifndef TEST_HASH_TESTS_DESCRIPTORS_H
#define TEST_HASH_TESTS_DESCRIPTORS_H

#include <filesystem>

namespace testing_support {

// Counts the entries of /proc/self/fd; the one the listing itself holds
// open is in every count alike.
inline int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

}  // namespace testing_support

#endif
