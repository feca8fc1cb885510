// Test inputs, the calls of each digest in one face, and the reference
// digests compared against: for the tests, the fuzzers and the benchmark.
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

// Each digest's calls in one face, so that what holds for any streaming
// digest is written once and typed over both. init, update and finish say
// whether the call returned what it must: SM3 refuses a zero-length run
// (-1) and must change nothing then, and succeeds (0) otherwise; MD5's
// calls return nothing. whole() is init, one update and finish, as a caller
// makes a digest of one buffer; oneshot() is the module's one-shot call
// (MD5 has none: whole()). evp() is libcrypto's same digest.
struct Md5Calls {
    using Ctx = MD5Ctx;
    static constexpr std::size_t size = 16;
    static bool init(Ctx* c) {
        MD5Init(c);
        return true;
    }
    static bool update(Ctx* c, const std::uint8_t* p, std::size_t n) {
        MD5Update(c, p, static_cast<std::uint32_t>(n));
        return true;
    }
    static bool finish(Ctx* c, std::uint8_t* out) {
        MD5Final(out, c);
        return true;
    }
    static void whole(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        Ctx c;
        init(&c);
        update(&c, p, n);
        finish(&c, out);
    }
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) { whole(p, n, out); }
#if TEST_HASH_HAVE_LIBCRYPTO
    static const EVP_MD* evp() { return EVP_md5(); }
#endif
};

struct Sm3Calls {
    using Ctx = sm3_ctx;
    static constexpr std::size_t size = 32;
    static bool init(Ctx* c) { return sm3_init(c) == 0; }
    static bool update(Ctx* c, const std::uint8_t* p, std::size_t n) {
        return sm3_update(c, p, static_cast<std::uint32_t>(n)) == (n == 0 ? -1 : 0);
    }
    static bool finish(Ctx* c, std::uint8_t* out) { return sm3_finish(c, out) == 0; }
    static void whole(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        Ctx c;
        init(&c);
        update(&c, p, n);
        finish(&c, out);
    }
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        sm3(p, static_cast<std::int32_t>(n), out);
    }
#if TEST_HASH_HAVE_LIBCRYPTO
    static const EVP_MD* evp() { return EVP_sm3(); }
#endif
};

// Our own one-shot digests.
inline std::vector<std::uint8_t> ours_md5(const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> out(Md5Calls::size);
    Md5Calls::oneshot(data, n, out.data());
    return out;
}

inline std::vector<std::uint8_t> ours_sm3(const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> out(Sm3Calls::size);
    Sm3Calls::oneshot(data, n, out.data());
    return out;
}

#if TEST_HASH_HAVE_LIBCRYPTO
constexpr bool kIndependentOracle = true;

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
