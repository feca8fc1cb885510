// Test inputs, and the reference digests the tests compare against.
//
// With libcrypto (TEST_HASH_HAVE_LIBCRYPTO) the reference is its EVP digest,
// an independent implementation. Cross builds for hosts that have no
// libcrypto fall back on our own one-shot digest, which the published
// vectors pin down; that still catches every fault that depends on how a
// message is split or what a context held.
#ifndef TEST_HASH_TESTS_ORACLE_H
#define TEST_HASH_TESTS_ORACLE_H

#if TEST_HASH_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "sm3/sm3.h"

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

// Our own one-shot digests, as a caller makes them. MD5 has no one-shot
// call; a caller's one-shot is init, one update, final.
inline std::vector<std::uint8_t> ours_md5(const std::uint8_t* data, std::size_t n) {
    MD5Ctx ctx;
    std::vector<std::uint8_t> out(16);
    MD5Init(&ctx);
    MD5Update(&ctx, data, static_cast<std::uint32_t>(n));
    MD5Final(out.data(), &ctx);
    return out;
}

inline std::vector<std::uint8_t> ours_sm3(const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> out(32);
    sm3(data, static_cast<std::int32_t>(n), out.data());
    return out;
}

#if TEST_HASH_HAVE_LIBCRYPTO
constexpr bool kIndependentOracle = true;

inline std::vector<std::uint8_t> evp_digest(const EVP_MD* md, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int out_len = 0;
    static const std::uint8_t empty = 0;
    if (EVP_Digest(n != 0 ? data : &empty, n, out.data(), &out_len, md, nullptr) != 1 || out_len != out.size()) {
        out.clear();  // fails any comparison
    }
    return out;
}

inline std::vector<std::uint8_t> md5_oracle(const std::uint8_t* data, std::size_t n) {
    return evp_digest(EVP_md5(), data, n);
}

inline std::vector<std::uint8_t> sm3_oracle(const std::uint8_t* data, std::size_t n) {
    return evp_digest(EVP_sm3(), data, n);
}
#else
constexpr bool kIndependentOracle = false;

inline std::vector<std::uint8_t> md5_oracle(const std::uint8_t* data, std::size_t n) { return ours_md5(data, n); }

inline std::vector<std::uint8_t> sm3_oracle(const std::uint8_t* data, std::size_t n) { return ours_sm3(data, n); }
#endif

// Every byte of the file, or none if it cannot be opened. The read stops at
// the first short one, so it never reads on from the end or an error.
inline std::vector<std::uint8_t> read_whole_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[65536];
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (got < sizeof chunk) break;
        }
        std::fclose(f);
    }
    return bytes;
}

}  // namespace testing_support

#endif
