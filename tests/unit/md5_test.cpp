// MD5's own state: the byte-order helper, the compression function apart
// from buffering, the bit counter's carries, and the wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "md5/md5_internal.h"
#include "support/big_buffer.h"
#include "support/hex.h"
#include "support/message.h"
#include "support/oracle.h"
#include "support/vectors.h"
#ifdef TEST_HASH_HOST_DIGESTS
#include TEST_HASH_HOST_DIGESTS
#endif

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

// The message followed by RFC 1321's padding, built here rather than by
// MD5Final: 0x80, zeros, and the bit count as a 64-bit number, least
// significant byte first, ending the block. For a message of 55 bytes or
// fewer that is one block, and the IV compressed once with it gives the
// message's digest: an oracle for the state after such a block.
std::vector<std::uint8_t> padded_alone(const std::vector<std::uint8_t>& msg) {
    std::vector<std::uint8_t> block(64);
    std::copy(msg.begin(), msg.end(), block.begin());
    block[msg.size()] = 0x80;
    const std::uint64_t bits = std::uint64_t{msg.size()} * 8;
    for (std::size_t i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return block;
}

// A one-block message padded by hand: the digest is the IV compressed once,
// with no buffering or padding code of the module involved.
TEST(Md5Transform, CompressesAHandPaddedBlockToTheRfcDigest) {
    const std::vector<testing_support::PublishedVector> rows =
        testing_support::one_block(testing_support::md5_vectors());
    ASSERT_FALSE(rows.empty());
    for (const testing_support::PublishedVector& c : rows) {
        SCOPED_TRACE(c.message);
        std::vector<std::uint8_t> block = padded_alone({c.message.begin(), c.message.end()});
        byteReverse(block.data(), 16);
        const std::vector<std::uint8_t> copy = block;

        std::uint32_t state[4] = {kIv[0], kIv[1], kIv[2], kIv[3]};
        MD5Transform(state, block.data());
        EXPECT_EQ(state_as_digest(state), c.hex);
        EXPECT_EQ(block, copy) << "the block is not written";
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

// 10 buffered bytes and a run of 54 fill the block. The block is a 50-byte
// message padded alone, so the state it leaves, written out as MD5Final
// writes a digest (each word least significant byte first), is that
// message's digest.
TEST(Md5Update, ARunThatFillsThePartialBlockCompressesItAtOnce) {
    const std::vector<std::uint8_t> alone = message(50);
    const std::vector<std::uint8_t> msg = padded_alone(alone);
    MD5Ctx ctx = fresh_context();
    MD5Update(&ctx, msg.data(), 10);
    MD5Update(&ctx, msg.data() + 10, 54);

    EXPECT_EQ(state_as_digest(ctx.state), to_hex(md5_oracle(alone.data(), alone.size())));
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

// memmove lets a run overlap the block it is moved into; the context's own
// block as the source is the case that stays inside the record. Such a run
// must take the block-by-block path, not the one that assumes the caller's
// bytes are not the context's. Each row hashes some blocks first, from
// outside, so that the block read in place is not the first.
TEST(Md5Update, ARunReadOutOfTheContextsOwnBlockIsHashedAsItStood) {
    for (std::size_t before : {0u, 64u, 128u}) {
        SCOPED_TRACE(testing::Message() << before << " bytes hashed before");
        const std::vector<std::uint8_t> msg = message(before + 64);
        MD5Ctx ctx = fresh_context();
        MD5Update(&ctx, msg.data(), static_cast<std::uint32_t>(before));
        std::memcpy(ctx.block, msg.data() + before, 64);
        MD5Update(&ctx, ctx.block, 64);
        EXPECT_EQ(ctx.bit_count[0], (before + 64) * 8);
        std::uint8_t digest[16];
        MD5Final(digest, &ctx);
        EXPECT_EQ(to_hex(digest, 16), to_hex(md5_oracle(msg.data(), msg.size())));
    }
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

// The reference digest of n zero bytes. A cross build's, made by the build
// host's libcrypto: its fallback oracle, our own one-shot, would check the
// code against itself, at the cost of a second pass under the emulator.
std::string zero_run_digest(const std::uint8_t* zeros, std::uint32_t n) {
#ifdef TEST_HASH_HOST_DIGESTS
    (void)zeros;
    for (const testing_support::HostDigest& host : testing_support::kHostZeroRunDigests) {
        if (host.length == n && std::string(host.digest) == testing_support::Md5::name) return host.hex;
    }
    return "no host digest of " + std::to_string(n) + " zero bytes";
#else
    return to_hex(md5_oracle(zeros, n));
#endif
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
        EXPECT_EQ(to_hex(digest, 16), zero_run_digest(zeros.data(), n));
    }
}

// The last bytes MD5Final leaves in the block are the high count word's:
// zero for any message short enough to hash here, so a row seeds that word,
// as a message of 2^56 bits or more would leave it, with no zero byte on
// either byte order. Its digest has no oracle; its wipe is the point.
TEST(Md5Final, WipesTheWholeContext) {
    const struct {
        std::size_t n;
        std::uint32_t high;  // the high count word before the message
    } cases[] = {
        {0, 0}, {3, 0}, {55, 0}, {56, 0}, {63, 0}, {64, 0}, {100, 0}, {3, 0xa5c3e10fu}, {60, 0xa5c3e10fu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " bytes, high count word 0x" << std::hex << c.high);
        const std::vector<std::uint8_t> msg = message(c.n);
        MD5Ctx ctx = fresh_context();
        ctx.bit_count[1] = c.high;
        MD5Update(&ctx, msg.data(), static_cast<std::uint32_t>(c.n));
        std::uint8_t digest[16];
        MD5Final(digest, &ctx);
        const MD5Ctx zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
        if (c.high == 0) {
            EXPECT_EQ(to_hex(digest, 16), to_hex(md5_oracle(msg.data(), c.n)));
        }
    }
}

}  // namespace
