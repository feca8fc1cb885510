// One face for both digests in the tests, so the tests that hold for any
// streaming digest (vectors, oracle sweeps, splits, junk-filled contexts)
// are written once and typed over MD5 and SM3: the calls of calls.h, with
// each digest's reference (oracle.h) and published vectors.
#ifndef TEST_HASH_TESTS_DIGESTS_H
#define TEST_HASH_TESTS_DIGESTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/calls.h"
#include "support/oracle.h"
#include "support/vectors.h"

namespace testing_support {

struct Md5 : Md5Calls {
    static std::vector<std::uint8_t> oracle(const std::uint8_t* p, std::size_t n) { return md5_oracle(p, n); }
    static const std::vector<PublishedVector>& vectors() { return md5_vectors(); }
};

struct Sm3 : Sm3Calls {
    static std::vector<std::uint8_t> oracle(const std::uint8_t* p, std::size_t n) { return sm3_oracle(p, n); }
    static const std::vector<PublishedVector>& vectors() { return sm3_vectors(); }
};

// Feeds `msg` in the given pieces (their sum must be msg.size()) into a
// context that starts out as junk, and returns the digest; a call that
// returns what it must not fails the test.
template <class D>
std::vector<std::uint8_t> digest_in_pieces(const std::vector<std::uint8_t>& msg, const std::vector<std::size_t>& pieces,
                                           std::uint8_t junk = 0xa5) {
    typename D::Ctx ctx;
    std::memset(&ctx, junk, sizeof ctx);
    std::vector<std::uint8_t> out(D::size);
    EXPECT_TRUE(D::init(&ctx));
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        EXPECT_TRUE(D::update(&ctx, msg.data() + at, n)) << "a run of " << n << " bytes";
        at += n;
    }
    EXPECT_TRUE(D::finish(&ctx, out.data()));
    return out;
}

}  // namespace testing_support

#endif
