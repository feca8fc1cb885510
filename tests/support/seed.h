// Randomness in tests comes from one seed, printed so a failure can be
// replayed: TEST_HASH_SEED=<n> reruns with the same choices.
#ifndef TEST_HASH_TESTS_SEED_H
#define TEST_HASH_TESTS_SEED_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace testing_support {

inline std::uint32_t test_seed() {
    static const std::uint32_t seed = [] {
        const char* fixed = std::getenv("TEST_HASH_SEED");
        const std::uint32_t s =
            fixed != nullptr ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
        std::printf("[  SEED    ] TEST_HASH_SEED=%u\n", s);
        return s;
    }();
    return seed;
}

}  // namespace testing_support

#endif
