// One face for both digests, so the tests that hold for any streaming digest
// (vectors, oracle sweeps, splits, junk-filled contexts) are written once and
// typed over MD5 and SM3.
#ifndef TEST_HASH_TESTS_DIGESTS_H
#define TEST_HASH_TESTS_DIGESTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "md5/md5.h"
#include "sm3/sm3.h"
#include "support/oracle.h"

namespace testing_support {

struct Md5 {
    using Ctx = MD5Ctx;
    static constexpr std::size_t size = 16;
    static std::vector<std::uint8_t> oracle(const std::uint8_t* p, std::size_t n) { return md5_oracle(p, n); }
    static void init(Ctx* c) { MD5Init(c); }
    static void update(Ctx* c, const std::uint8_t* p, std::uint32_t n) { MD5Update(c, p, n); }
    static void finish(Ctx* c, std::uint8_t* out) { MD5Final(out, c); }
    static std::vector<std::uint8_t> oneshot(const std::uint8_t* p, std::uint32_t n) { return ours_md5(p, n); }
};

struct Sm3 {
    using Ctx = sm3_ctx;
    static constexpr std::size_t size = 32;
    static std::vector<std::uint8_t> oracle(const std::uint8_t* p, std::size_t n) { return sm3_oracle(p, n); }
    static void init(Ctx* c) { ASSERT_EQ(sm3_init(c), 0); }
    // A zero-length run is refused, and must change nothing.
    static void update(Ctx* c, const std::uint8_t* p, std::uint32_t n) {
        ASSERT_EQ(sm3_update(c, p, n), n == 0 ? -1 : 0);
    }
    static void finish(Ctx* c, std::uint8_t* out) { ASSERT_EQ(sm3_finish(c, out), 0); }
    static std::vector<std::uint8_t> oneshot(const std::uint8_t* p, std::uint32_t n) { return ours_sm3(p, n); }
};

// Feeds `msg` in the given pieces (their sum must be msg.size()) into a
// context that starts out as junk, and returns the digest.
template <class D>
std::vector<std::uint8_t> digest_in_pieces(const std::vector<std::uint8_t>& msg, const std::vector<std::size_t>& pieces,
                                           std::uint8_t junk = 0xa5) {
    typename D::Ctx ctx;
    std::memset(&ctx, junk, sizeof ctx);
    std::vector<std::uint8_t> out(D::size);
    D::init(&ctx);
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        D::update(&ctx, msg.data() + at, static_cast<std::uint32_t>(n));
        at += n;
    }
    D::finish(&ctx, out.data());
    return out;
}

}  // namespace testing_support

#endif
