// Digests as the tests compare and print them: lowercase hex, as md5sum and
// openssl show them and the published vectors are written.
#ifndef TEST_HASH_TESTS_HEX_H
#define TEST_HASH_TESTS_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

inline std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

inline std::string to_hex(const std::vector<std::uint8_t>& v) { return to_hex(v.data(), v.size()); }

}  // namespace testing_support

#endif
