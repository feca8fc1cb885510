// The digests of digests.h as GoogleTest's typed tests take them:
//   TYPED_TEST_SUITE(MyTest, testing_support::TypedDigests);
// CTest names each case by its type (MyTest.Case<testing_support::Md5>). A
// filter that picks a digest by its index in the list (MyTest/0.*) would
// pick another once the list changes: select by type or at build time
// (TEST_HASH_ONE_DIGEST) instead.
#ifndef TEST_HASH_TESTS_TYPED_DIGESTS_H
#define TEST_HASH_TESTS_TYPED_DIGESTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "support/digests.h"

namespace testing_support {

template <class List>
struct AsTypes;
template <class... Ds>
struct AsTypes<std::tuple<Ds...>> {
    using type = ::testing::Types<Ds...>;
};

// Every digest; a program built on one module's code alone (one SM3 variant)
// takes that module's entry alone, by the name its build gives.
#ifdef TEST_HASH_ONE_DIGEST
using TypedDigests = ::testing::Types<DigestNamed<digest_index(TEST_HASH_ONE_DIGEST)>>;
#else
using TypedDigests = AsTypes<AllDigests>::type;
#endif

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
