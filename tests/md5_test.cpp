// MD5's own state: the byte-order helper, the compression function apart
// from buffering, the bit counter's carries, and the wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "md5/md5_internal.h"
#include "support/big_buffer.h"
#include "support/oracle.h"
#include "support/vectors.h"

namespace {

using md5_internal::byteReverse;
using md5_internal::MD5Transform;
using testing_support::md5_oracle;
using testing_support::message;
using testing_support::to_hex;

constexpr std::uint32_t kIv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

std::uint32_t native_word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

std::string state_as_digest(const std::uint32_t state[4]) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
    }
    return to_hex(bytes, 16);
}

MD5Ctx fresh_context(std::uint8_t junk = 0xa5) {
    MD5Ctx ctx;
    std::memset(&ctx, junk, sizeof ctx);
    MD5Init(&ctx);
    return ctx;
}

TEST(Md5ByteReverse, GivesLittleEndianWordsOnEveryHostAndUndoesItself) {
    const std::uint8_t original[8] = {0x01, 0x02, 0x03, 0x04, 0xaa, 0xbb, 0xcc, 0xdd};
    std::uint8_t buf[8];
    std::memcpy(buf, original, 8);
    byteReverse(buf, 2);
    EXPECT_EQ(native_word(buf), 0x04030201u);
    EXPECT_EQ(native_word(buf + 4), 0xddccbbaau);
    byteReverse(buf, 2);
    EXPECT_EQ(std::memcmp(buf, original, 8), 0);
}

// A one-block message padded by hand: the digest is the IV compressed once,
// with no buffering or padding code of the module involved.
TEST(Md5Transform, CompressesAHandPaddedBlockToTheRfcDigest) {
    const std::vector<testing_support::PublishedVector> rows =
        testing_support::one_block(testing_support::md5_vectors());
    ASSERT_FALSE(rows.empty());
    for (const testing_support::PublishedVector& c : rows) {
        SCOPED_TRACE(c.message);
        std::uint8_t block[64] = {};
        std::copy(c.message.begin(), c.message.end(), block);
        block[c.message.size()] = 0x80;
        const std::uint64_t bits = c.message.size() * 8;
        for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        byteReverse(block, 16);
        std::uint8_t copy[64];
        std::memcpy(copy, block, 64);

        std::uint32_t state[4] = {kIv[0], kIv[1], kIv[2], kIv[3]};
        MD5Transform(state, block);
        EXPECT_EQ(state_as_digest(state), c.hex);
        EXPECT_EQ(std::memcmp(copy, block, 64), 0) << "the block is not written";
    }
}

TEST(Md5Update, CountsBitsAndBuffersWithoutCompressingShortRuns) {
    const std::vector<std::uint8_t> msg = message(55);
    MD5Ctx ctx = fresh_context();
    MD5Update(&ctx, msg.data(), 3);
    MD5Update(&ctx, msg.data() + 3, 52);
    EXPECT_EQ(ctx.bit_count[0], 55u * 8);
    EXPECT_EQ(ctx.bit_count[1], 0u);
    EXPECT_EQ(std::memcmp(ctx.state, kIv, sizeof kIv), 0) << "a run shorter than the room only appends";
    EXPECT_EQ(std::memcmp(ctx.block, msg.data(), 55), 0);
}

TEST(Md5Update, ARunThatFillsThePartialBlockCompressesItAtOnce) {
    const std::vector<std::uint8_t> msg = message(64);
    MD5Ctx ctx = fresh_context();
    MD5Update(&ctx, msg.data(), 10);
    MD5Update(&ctx, msg.data() + 10, 54);

    std::uint8_t words[64];
    std::memcpy(words, msg.data(), 64);
    byteReverse(words, 16);
    std::uint32_t expected[4] = {kIv[0], kIv[1], kIv[2], kIv[3]};
    MD5Transform(expected, words);

    EXPECT_EQ(std::memcmp(ctx.state, expected, sizeof expected), 0);
    EXPECT_EQ((ctx.bit_count[0] >> 3) & 63, 0u) << "nothing is left buffered";
}

TEST(Md5Update, AZeroLengthRunChangesNothing) {
    const std::vector<std::uint8_t> msg = message(20);
    MD5Ctx ctx = fresh_context();
    MD5Update(&ctx, msg.data(), 20);
    MD5Ctx before;
    std::memcpy(&before, &ctx, sizeof ctx);
    MD5Update(&ctx, msg.data(), 0);
    MD5Update(&ctx, nullptr, 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// The bit count is 8 * bytes mod 2^64 in two words; each row hits a
// different way for the low word to overflow.
struct CountCase {
    std::uint32_t low, high, length, want_low, want_high;
    const char* catches;
};

void expect_counts(const CountCase& c, const std::uint8_t* zeros) {
    SCOPED_TRACE(c.catches);
    MD5Ctx ctx = fresh_context();
    ctx.bit_count[0] = c.low;
    ctx.bit_count[1] = c.high;
    MD5Update(&ctx, zeros, c.length);
    EXPECT_EQ(ctx.bit_count[0], c.want_low);
    EXPECT_EQ(ctx.bit_count[1], c.want_high);
}

TEST(Md5Update, BitCountCarriesIntoTheHighWord) {
    const CountCase cases[] = {
        {0xfffffff8u, 0, 1, 0, 1, "carry out of the low word"},
        {0xfffffff8u, 5, 2, 8, 6, "carry added to a high word already in use"},
        {0xffffff00u, 0, 64, 0x100u, 1, "carry from a run that compresses whole blocks"},
        {0, 0, (1u << 29) + 1, 8, 1, "length << 3 loses bits that must go to the high word"},
        {0, 0, 1u << 29, 0, 1, "a low word that wraps to its old value is no carry: the compare is strict"},
    };
    testing_support::BigZeroBuffer zeros((1u << 29) + 1);
    if (const char* why = zeros.skip_reason()) GTEST_SKIP() << why;
    ASSERT_TRUE(zeros.ok());
    for (const CountCase& c : cases) expect_counts(c, zeros.data());
}

// 4 GiB runs: seconds of hashing, so in the slow label.
TEST(Md5UpdateSlow, TheLargestRunCarriesItsTopBitsAndTheLowWordOverflow) {
    testing_support::BigZeroBuffer zeros(0xffffffffu);
    if (const char* why = zeros.skip_reason()) GTEST_SKIP() << why;
    ASSERT_TRUE(zeros.ok());
    expect_counts({8, 0, 0xffffffffu, 0, 8, "largest run onto a count of 8: top bits and a carry"}, zeros.data());

    // Onto a zero count: the top bits without a carry, and a digest that
    // needs the high count word.
    MD5Ctx ctx = fresh_context();
    MD5Update(&ctx, zeros.data(), 0xffffffffu);
    EXPECT_EQ(ctx.bit_count[0], 0xfffffff8u);
    EXPECT_EQ(ctx.bit_count[1], 7u);
    std::uint8_t digest[16];
    MD5Final(digest, &ctx);
    EXPECT_EQ(to_hex(digest, 16), to_hex(md5_oracle(zeros.data(), 0xffffffffu)));
}

// 2^29 bytes is 2^32 bits, and 2^29 + 1 bytes 2^32 + 8: the digests depend
// on the high count word reaching the length field, and on its being right.
TEST(Md5Final, DigestOfAMessageOfTwoToThe32BitsOrMoreMatchesLibcrypto) {
    testing_support::BigZeroBuffer zeros((1u << 29) + 1);
    if (const char* why = zeros.skip_reason()) GTEST_SKIP() << why;
    ASSERT_TRUE(zeros.ok());
    for (std::uint32_t n : {1u << 29, (1u << 29) + 1}) {
        SCOPED_TRACE(n);
        MD5Ctx ctx = fresh_context();
        MD5Update(&ctx, zeros.data(), n);
        std::uint8_t digest[16];
        MD5Final(digest, &ctx);
        EXPECT_EQ(to_hex(digest, 16), to_hex(md5_oracle(zeros.data(), n)));
    }
}

TEST(Md5Final, WipesTheWholeContext) {
    for (std::size_t n : {0u, 3u, 55u, 56u, 63u, 64u, 100u}) {
        SCOPED_TRACE(n);
        const std::vector<std::uint8_t> msg = message(n);
        MD5Ctx ctx = fresh_context();
        MD5Update(&ctx, msg.data(), static_cast<std::uint32_t>(n));
        std::uint8_t digest[16];
        MD5Final(digest, &ctx);
        const MD5Ctx zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
        EXPECT_EQ(to_hex(digest, 16), to_hex(md5_oracle(msg.data(), n)));
    }
}

}  // namespace
