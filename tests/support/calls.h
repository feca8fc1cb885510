// Each digest's calls in one face, for the tests, the fuzzers and the
// benchmark, so that what holds for any streaming digest is written once and
// typed over both.
#ifndef TEST_HASH_TESTS_CALLS_H
#define TEST_HASH_TESTS_CALLS_H

#if TEST_HASH_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "md5/md5.h"
#include "sm3/sm3.h"

namespace testing_support {

// What each face below makes of its own calls in the same way.
template <class Self>
struct FromCalls {
public:
    static void whole(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        typename Self::Ctx c;
        Self::init(&c);
        Self::update(&c, p, n);
        Self::finish(&c, out);
    }
    static std::vector<std::uint8_t> oneshot(const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> out(Self::size);
        Self::oneshot(p, n, out.data());
        return out;
    }

private:
    // Only a face may derive from it (clang-tidy 19's CRTP check).
    FromCalls() = default;
    friend Self;
};

// init, update and finish say whether the call returned what it must: SM3
// refuses a zero-length run (-1) and must change nothing then, and succeeds
// (0) otherwise; MD5's calls return nothing. whole() is init, one update and
// finish, as a caller makes a digest of one buffer; oneshot() is the
// module's one-shot call (MD5 has none: whole()), into a buffer or as a
// vector. evp() is libcrypto's same digest.
struct Md5Calls : FromCalls<Md5Calls> {
    using FromCalls::oneshot;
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
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) { whole(p, n, out); }
#if TEST_HASH_HAVE_LIBCRYPTO
    static const EVP_MD* evp() { return EVP_md5(); }
#endif
};

struct Sm3Calls : FromCalls<Sm3Calls> {
    using FromCalls::oneshot;
    using Ctx = sm3_ctx;
    static constexpr std::size_t size = 32;
    static bool init(Ctx* c) { return sm3_init(c) == 0; }
    static bool update(Ctx* c, const std::uint8_t* p, std::size_t n) {
        return sm3_update(c, p, static_cast<std::uint32_t>(n)) == (n == 0 ? -1 : 0);
    }
    static bool finish(Ctx* c, std::uint8_t* out) { return sm3_finish(c, out) == 0; }
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        sm3(p, static_cast<std::int32_t>(n), out);
    }
#if TEST_HASH_HAVE_LIBCRYPTO
    static const EVP_MD* evp() { return EVP_sm3(); }
#endif
};

}  // namespace testing_support

#endif
