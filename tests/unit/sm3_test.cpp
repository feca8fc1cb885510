// SM3's own state: the compression function apart from buffering, the byte
// counter and bit length, the pad lengths, refused calls and the wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sm3/sm3.h"
#include "sm3/sm3_internal.h"
#include "support/big_buffer.h"
#include "support/hex.h"
#include "support/message.h"
#include "support/oracle.h"
#include "support/vectors.h"

namespace {

using sm3_internal::SM3_CF;
using testing_support::message;
using testing_support::sm3_oracle;
using testing_support::to_hex;

const std::string kEmptyDigest = testing_support::digest_of(testing_support::sm3_vectors(), "");

// The standard's initial value, V(0).
constexpr std::uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                  0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

sm3_ctx fresh_context(std::uint8_t junk = 0xa5) {
    sm3_ctx ctx;
    std::memset(&ctx, junk, sizeof ctx);
    EXPECT_EQ(sm3_init(&ctx), 0);
    return ctx;
}

std::string state_as_digest(const sm3_ctx& ctx) {
    std::uint8_t bytes[32];
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<std::uint8_t>(ctx.state[i] >> (24 - 8 * j));
    }
    return to_hex(bytes, 32);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The message followed by the standard's padding, built here rather than by
// sm3_finish: 0x80, zeros, and the bit length as a big-endian 64-bit number
// ending a block. Compressed block by block from the IV, it gives the
// message's digest; so the state after a block that ends such a padded
// message has an oracle of its own, the digest of the message.
std::vector<std::uint8_t> padded(const std::vector<std::uint8_t>& msg) {
    const std::size_t blocks = (msg.size() + 1 + 8 + 63) / 64;
    std::vector<std::uint8_t> out(64 * blocks);
    std::copy(msg.begin(), msg.end(), out.begin());
    out[msg.size()] = 0x80;
    const std::uint64_t bits = std::uint64_t{msg.size()} * 8;
    for (std::size_t i = 0; i < 8; ++i) out[out.size() - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return out;
}

// The standard's examples padded by hand and compressed from its IV, so only
// CF is under test. The blocks sit at an odd address: CF must not need
// alignment.
TEST(Sm3Compression, GivesTheStandardsExamplesFromHandPaddedBlocks) {
    const std::vector<testing_support::PublishedVector> rows =
        testing_support::from_source(testing_support::sm3_vectors(), "GB/T 32905");
    ASSERT_EQ(rows.size(), 2u) << "the standard's two examples";
    for (const testing_support::PublishedVector& c : rows) {
        SCOPED_TRACE(c.source);
        const std::vector<std::uint8_t> blocks = padded(bytes_of(c.message));
        std::vector<std::uint8_t> odd(1);
        odd.insert(odd.end(), blocks.begin(), blocks.end());
        sm3_ctx ctx{};
        std::memcpy(ctx.state, kIv, sizeof kIv);
        for (std::size_t at = 0; at < blocks.size(); at += 64) SM3_CF(&ctx, odd.data() + 1 + at);
        EXPECT_EQ(state_as_digest(ctx), c.hex);
    }
}

// After sm3_finish the counters have moved by the pad and the length field,
// and the block holds the last padded block; each row's pad length is the
// one the standard's padding rule gives for that total.
TEST(Sm3Finish, FeedsThePadLengthForEachBlockEdgeAndEndsOnABlock) {
    const struct {
        std::uint32_t length, pad;
        const char* catches;
    } cases[] = {
        {0, 56, "empty message: 0x80, 55 zeros, the length field, one block"},
        {3, 53, "a short message in one block"},
        {55, 1, "the 0x80 byte alone fits before the length field"},
        {56, 64, "no room for the length field: a whole extra block"},
        {63, 57, "0x80 ends the first block"},
        {64, 56, "update compressed the block; the pad starts a new one"},
        {65, 55, "one buffered byte"},
        {119, 1, "second block, one byte of pad"},
        {120, 64, "second block, an extra block of pad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catches);
        const std::vector<std::uint8_t> msg = message(c.length);
        sm3_ctx ctx = fresh_context();
        if (c.length != 0) {
            ASSERT_EQ(sm3_update(&ctx, msg.data(), c.length), 0);
        }
        std::uint8_t out[32];
        ASSERT_EQ(sm3_finish(&ctx, out), 0);
        const std::string expected = to_hex(sm3_oracle(msg.data(), msg.size()));
        EXPECT_EQ(to_hex(out, 32), expected);
        EXPECT_EQ(ctx.bytes_low, c.length + c.pad + 8);
        EXPECT_EQ(ctx.bytes_high, 0u);
        EXPECT_EQ(state_as_digest(ctx), expected) << "state is left as the final chaining value";
        const std::uint64_t bits = std::uint64_t{c.length} * 8;
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ctx.block[56 + i], static_cast<std::uint8_t>(bits >> (56 - 8 * i))) << "length byte " << i;
        }
    }
}

TEST(Sm3Finish, LeavesTheLastPaddedBlockOfAThreeByteMessage) {
    sm3_ctx ctx = fresh_context();
    ASSERT_EQ(sm3_update(&ctx, bytes_of("abc").data(), 3), 0);
    std::uint8_t out[32];
    ASSERT_EQ(sm3_finish(&ctx, out), 0);
    std::uint8_t expected[64] = {'a', 'b', 'c', 0x80};
    expected[63] = 0x18;
    EXPECT_EQ(to_hex(ctx.block, 64), to_hex(expected, 64));
    EXPECT_EQ(ctx.bytes_low, 64u);
    EXPECT_EQ(ctx.bytes_high, 0u);
}

// 48 bytes buffered with the low word 16 short of wrapping: a 32-byte run
// completes the block with its first 16 bytes and carries into bytes_high.
// The completed block is a 50-byte message padded alone, so the state it
// leaves is that message's digest.
TEST(Sm3Update, ByteCountCarriesIntoTheHighWord) {
    const std::vector<std::uint8_t> bytes = message(66, 1);
    const std::vector<std::uint8_t> alone(bytes.begin(), bytes.begin() + 50);
    const std::vector<std::uint8_t> rest(bytes.begin() + 50, bytes.end());
    const std::vector<std::uint8_t> block = padded(alone);
    std::vector<std::uint8_t> run(block.begin() + 48, block.end());
    run.insert(run.end(), rest.begin(), rest.end());
    sm3_ctx ctx = fresh_context();
    ctx.bytes_low = 0xfffffff0u;
    std::memcpy(ctx.block, block.data(), 48);

    ASSERT_EQ(sm3_update(&ctx, run.data(), 32), 0);
    EXPECT_EQ(ctx.bytes_low, 16u);
    EXPECT_EQ(ctx.bytes_high, 1u);
    EXPECT_EQ(state_as_digest(ctx), to_hex(sm3_oracle(alone.data(), alone.size())))
        << "the completed block was compressed";
    EXPECT_EQ(to_hex(ctx.block, 16), to_hex(rest)) << "the rest is buffered at the block's start";
}

TEST(Sm3Update, ARunShorterThanTheRoomOnlyAppends) {
    const std::vector<std::uint8_t> msg = message(56);
    sm3_ctx ctx = fresh_context();
    ASSERT_EQ(sm3_update(&ctx, msg.data(), 3), 0);
    ASSERT_EQ(sm3_update(&ctx, msg.data() + 3, 53), 0);
    EXPECT_EQ(ctx.bytes_low, 56u);
    EXPECT_EQ(std::memcmp(ctx.state, kIv, sizeof kIv), 0) << "nothing compressed";
    EXPECT_EQ(std::memcmp(ctx.block, msg.data(), 56), 0);
}

// 10 buffered bytes plus a run of 60: 54 complete the block, 6 stay. The
// first 64 bytes are a 40-byte message padded alone, so the state they leave
// is that message's digest.
TEST(Sm3Update, ARunOntoBufferedBytesCompletesTheBlockAndBuffersTheRest) {
    const std::vector<std::uint8_t> bytes = message(46);
    const std::vector<std::uint8_t> alone(bytes.begin(), bytes.begin() + 40);
    const std::vector<std::uint8_t> rest(bytes.begin() + 40, bytes.end());
    std::vector<std::uint8_t> msg = padded(alone);
    msg.insert(msg.end(), rest.begin(), rest.end());
    sm3_ctx ctx = fresh_context();
    ASSERT_EQ(sm3_update(&ctx, msg.data(), 10), 0);
    ASSERT_EQ(sm3_update(&ctx, msg.data() + 10, 60), 0);
    EXPECT_EQ(state_as_digest(ctx), to_hex(sm3_oracle(alone.data(), alone.size())));
    EXPECT_EQ(to_hex(ctx.block, 6), to_hex(rest));
}

// A run may lie anywhere, the context's own block included, and its bytes
// are copied one after another: where the run starts behind the place it is
// copied to, it reads again bytes that the copy has just written (the block
// smears); where it starts ahead, the copy is a plain move. A copy that
// moved the whole run at once (memcpy, or a vector loop with no overlap
// check) hashes other bytes. The message expected is made by that byte
// after byte copy over a model of the block; its digest comes from libcrypto.
TEST(Sm3Update, ARunReadOutOfTheContextsOwnBlockIsCopiedAByteAtATime) {
    const struct {
        std::uint32_t buffered;  // bytes in the block before the run
        std::uint32_t from;      // where in the block the run starts
        std::uint32_t length;
    } cases[] = {
        {10, 0, 30},   // 10 behind its destination: its bytes 10.. are read after they are written
        {1, 0, 62},    // one behind: the block's first byte repeated to the end of the run
        {8, 0, 56},    // behind, and exactly filling the block, which is compressed smeared
        {10, 20, 30},  // ahead of its destination: a plain move
        {0, 5, 40},    // nothing buffered, ahead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffered << " buffered, a run of " << c.length << " from block byte "
                                        << c.from);
        const std::vector<std::uint8_t> bytes = message(64);
        sm3_ctx ctx = fresh_context();
        if (c.buffered != 0) {
            ASSERT_EQ(sm3_update(&ctx, bytes.data(), c.buffered), 0);
        }
        // The bytes past the buffered ones are stale; the run reads them, so
        // they get known values.
        std::copy(bytes.begin() + c.buffered, bytes.end(), ctx.block + c.buffered);
        std::vector<std::uint8_t> model = bytes;
        for (std::uint32_t i = 0; i < c.length; ++i) model[c.buffered + i] = model[c.from + i];
        model.resize(c.buffered + c.length);
        ASSERT_EQ(sm3_update(&ctx, ctx.block + c.from, c.length), 0);
        std::uint8_t digest[32];
        ASSERT_EQ(sm3_finish(&ctx, digest), 0);
        EXPECT_EQ(to_hex(digest, 32), to_hex(sm3_oracle(model.data(), model.size())));
    }
}

// bytes_high 1 and bytes_low 7 * 2^29: the bit length's high word takes
// bytes_high << 3 and the top three bits of bytes_low.
TEST(Sm3Finish, BitLengthTakesTheTopBitsOfTheLowCount) {
    sm3_ctx ctx = fresh_context();
    ctx.bytes_high = 1;
    ctx.bytes_low = 7u << 29;
    std::uint8_t out[32];
    ASSERT_EQ(sm3_finish(&ctx, out), 0);
    const std::uint8_t length_field[8] = {0, 0, 0, 15, 0, 0, 0, 0};
    EXPECT_EQ(to_hex(ctx.block + 56, 8), to_hex(length_field, 8));
}

TEST(Sm3Init, LeavesTheBlockAndAShortUpdateWritesOnlyItsBytes) {
    sm3_ctx ctx;
    std::memset(&ctx, 0x5a, sizeof ctx);
    ASSERT_EQ(sm3_init(&ctx), 0);
    std::uint8_t stale[64];
    std::memset(stale, 0x5a, 64);
    EXPECT_EQ(std::memcmp(ctx.block, stale, 64), 0);
    const std::vector<std::uint8_t> msg = message(5);
    ASSERT_EQ(sm3_update(&ctx, msg.data(), 5), 0);
    EXPECT_EQ(std::memcmp(ctx.block, msg.data(), 5), 0);
    EXPECT_EQ(std::memcmp(ctx.block + 5, stale + 5, 59), 0);
}

// A refused call returns -1 and leaves every byte of the context as it was.
TEST(Sm3Refusals, ChangeNothing) {
    const std::vector<std::uint8_t> msg = message(20);
    sm3_ctx ctx = fresh_context();
    ASSERT_EQ(sm3_update(&ctx, msg.data(), 20), 0);
    const sm3_ctx before = ctx;
    std::uint8_t out[32];
    std::memset(out, 0xee, 32);

    const struct {
        const char* call;
        std::int32_t result;
    } calls[] = {
        {"update with length 0", sm3_update(&ctx, msg.data(), 0)},
        {"update with absent data", sm3_update(&ctx, nullptr, 5)},
        {"update with absent context", sm3_update(nullptr, msg.data(), 5)},
        {"init with absent context", sm3_init(nullptr)},
        {"finish with absent output", sm3_finish(&ctx, nullptr)},
    };
    for (const auto& c : calls) EXPECT_EQ(c.result, -1) << c.call;
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
    EXPECT_EQ(to_hex(out, 32), std::string(64, 'e'));
}

TEST(Sm3Refusals, FinishWithAnAbsentContextZeroesOnlyTheFirstOutputByte) {
    std::uint8_t out[32];
    std::memset(out, 0xee, 32);
    EXPECT_EQ(sm3_finish(nullptr, out), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(to_hex(out + 1, 31), std::string(62, 'e'));
}

TEST(Sm3OneShot, AbsentDataOrZeroLengthGiveTheEmptyDigest) {
    const std::vector<std::uint8_t> msg = message(10);
    const struct {
        const char* how;
        const std::uint8_t* data;
        std::int32_t length;
    } cases[] = {
        {"length 0", msg.data(), 0},
        {"absent data", nullptr, 10},
        {"absent data, length 0", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::uint8_t out[32];
        std::memset(out, 0xee, 32);
        sm3(c.data, c.length, out);
        EXPECT_EQ(to_hex(out, 32), kEmptyDigest) << c.how;
    }
}

// An absent output is refused, not written: a write through it would end
// the process by a signal.
TEST(Sm3OneShotDeathTest, AnAbsentOutputIsNotWritten) {
    const std::vector<std::uint8_t> msg = message(10);
    EXPECT_EXIT(
        {
            sm3(msg.data(), 10, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Sm3OneShot, WipesItsContextWhateverTheCallsReturned) {
    const std::vector<std::uint8_t> msg = message(100);
    std::uint8_t out[32];
    std::uint8_t* outputs[] = {out, nullptr};
    for (std::uint8_t* output : outputs) {
        sm3_ctx ctx;
        std::memset(&ctx, 0xa5, sizeof ctx);
        sm3_internal::sm3_with_context(&ctx, msg.data(), 100, output);
        const sm3_ctx zero{};
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << (output ? "with output" : "absent output");
    }
    EXPECT_EQ(to_hex(out, 32), to_hex(sm3_oracle(msg.data(), 100)));
}

// The length is passed to sm3_update as the same 32 bits: a message longer
// than INT32_MAX bytes, given as a negative int, is hashed whole.
TEST(Sm3OneShotSlow, ReadsTheLengthAsUnsigned) {
    const std::uint32_t n = 0x80000001u;
    testing_support::BigZeroBuffer zeros(n);
    if (const char* why = zeros.skip_reason()) GTEST_SKIP() << why;
    ASSERT_TRUE(zeros.ok());
    std::uint8_t out[32];
    sm3(zeros.data(), static_cast<std::int32_t>(n), out);
    EXPECT_EQ(to_hex(out, 32), to_hex(sm3_oracle(zeros.data(), n)));
}

// 2^32 + 3 bytes in three runs: the second run carries the byte count into
// bytes_high, and the digest holds only if the bit length's high word takes
// it. 8 GiB of hashing, ours and libcrypto's, so in the slow label.
TEST(Sm3UpdateSlow, AMessageOfTwoToThe32BytesOrMoreMatchesLibcrypto) {
    constexpr std::uint64_t total = (std::uint64_t{1} << 32) + 3;
    if (!testing_support::kIndependentOracle) GTEST_SKIP() << "no libcrypto: our one-shot takes at most 2^32 - 1 bytes";
    if (sizeof(std::size_t) < sizeof total) GTEST_SKIP() << "a 32-bit address space cannot map 2^32 bytes";
    testing_support::BigZeroBuffer zeros(static_cast<std::size_t>(total));
    ASSERT_TRUE(zeros.ok());
    const std::uint32_t half = 1u << 31;
    sm3_ctx ctx = fresh_context();
    ASSERT_EQ(sm3_update(&ctx, zeros.data(), half), 0);
    ASSERT_EQ(sm3_update(&ctx, zeros.data() + half, half), 0);
    ASSERT_EQ(sm3_update(&ctx, zeros.data() + 2 * std::size_t{half}, 3), 0);
    EXPECT_EQ(ctx.bytes_high, 1u);
    EXPECT_EQ(ctx.bytes_low, 3u);
    std::uint8_t out[32];
    ASSERT_EQ(sm3_finish(&ctx, out), 0);
    EXPECT_EQ(to_hex(out, 32), to_hex(sm3_oracle(zeros.data(), static_cast<std::size_t>(total))));
}

}  // namespace
