// libcrypto's EVP digests, the independent implementation that our digests
// are compared against (each entry of digests.h names its EVP_MD). Nothing
// here reaches our own code.
#ifndef TEST_HASH_TESTS_LIBCRYPTO_ORACLE_H
#define TEST_HASH_TESTS_LIBCRYPTO_ORACLE_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// libcrypto's digest of n bytes into out (EVP_MAX_MD_SIZE bytes are room
// for any): whether it was made, and of the digest's size. An empty
// message still needs a pointer.
inline bool evp_digest_into(const EVP_MD* md, const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    unsigned int out_len = 0;
    static const std::uint8_t empty = 0;
    return EVP_Digest(n != 0 ? data : &empty, n, out, &out_len, md, nullptr) == 1 &&
           static_cast<int>(out_len) == EVP_MD_get_size(md);
}

inline std::vector<std::uint8_t> evp_digest(const EVP_MD* md, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    if (!evp_digest_into(md, data, n, out.data())) out.clear();  // fails any comparison
    return out;
}

}  // namespace testing_support

#endif
