// The tests' messages, from a formula, so that the build host's libcrypto
// can digest the same bytes for a cross build (tests/helpers/host_digests/).
#ifndef TEST_HASH_TESTS_MESSAGE_H
#define TEST_HASH_TESTS_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// Message bytes from a formula: every length gets the same prefix, no run of
// equal bytes, and no dependence on a random source.
inline std::vector<std::uint8_t> message(std::size_t length, std::uint32_t salt = 0) {
    std::vector<std::uint8_t> m(length);
    for (std::size_t i = 0; i < length; ++i) {
        m[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * 0x9e3779b1u + salt) >> 24);
    }
    return m;
}

}  // namespace testing_support

#endif
