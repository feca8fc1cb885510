// Properties every streaming digest here must have, typed over every entry
// of support/digests.h: the published vectors, the reference digest (libcrypto where it is built) for
// every short length, and the same digest however the message is split or
// whatever the context held.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/digests.h"
#include "support/hex.h"
#include "support/message.h"
#include "support/oracle.h"
#include "support/seed.h"
#include "support/typed_digests.h"
#ifdef TEST_HASH_HOST_DIGESTS
#include TEST_HASH_HOST_DIGESTS
#endif

namespace {

using testing_support::digest_in_pieces;
using testing_support::message;
using testing_support::to_hex;

// Lengths where buffering and padding change course. The sweep below covers
// them too; here each is also cut at every point, so a fault that only one
// way of feeding shows is caught where it lives.
struct Boundary {
    std::size_t length;
    const char* catches;
};
const Boundary boundaries[] = {
    {0, "empty message: the pad alone, one block"},
    {1, "a single buffered byte"},
    {54, "two bytes short of the length field"},
    {55, "pad of exactly 0x80: the length field fits behind it"},
    {56, "0x80 lands where the length goes: a second block is needed"},
    {57, "second block with the 0x80 inside the first"},
    {63, "0x80 is the last byte of the first block"},
    {64, "one full block compressed by update, pad starts a fresh block"},
    {65, "a full block then one buffered byte"},
    {119, "second block, 55 buffered"},
    {120, "second block, 56 buffered"},
    {127, "one byte short of two blocks"},
    {128, "two full blocks"},
    {129, "two full blocks and one byte"},
};

template <class D>
class DigestTest : public ::testing::Test {};

TYPED_TEST_SUITE(DigestTest, testing_support::TypedDigests);

std::vector<std::size_t> whole(std::size_t n) { return {n}; }

std::vector<std::size_t> fixed_pieces(std::size_t n, std::size_t piece) {
    std::vector<std::size_t> pieces;
    for (; n > piece; n -= piece) pieces.push_back(piece);
    pieces.push_back(n);
    return pieces;
}

// Random pieces of 0 to 130 bytes, zero-length runs included.
std::vector<std::size_t> random_pieces(std::size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> piece(0, 130);
    std::vector<std::size_t> pieces;
    while (n > 0) {
        const std::size_t p = std::min(piece(rng), n);
        pieces.push_back(p);
        n -= p;
    }
    return pieces;
}

TYPED_TEST(DigestTest, MatchesPublishedVectors) {
    using D = TypeParam;
    // An entry with an empty table would pass the loop below unchecked.
    ASSERT_FALSE(D::vectors().empty()) << "no published vectors";
    for (const testing_support::PublishedVector& v : D::vectors()) {
        SCOPED_TRACE("message of " + std::to_string(v.message.size()) + " bytes, from " + v.source);
        const std::vector<std::uint8_t> msg(v.message.begin(), v.message.end());
        EXPECT_EQ(to_hex(D::oneshot(msg.data(), msg.size())), v.hex);
        EXPECT_EQ(to_hex(digest_in_pieces<D>(msg, fixed_pieces(msg.size(), 7))), v.hex);
    }
}

TYPED_TEST(DigestTest, MatchesTheOracleForEveryLengthAndSplit) {
    using D = TypeParam;
    std::mt19937 rng(testing_support::test_seed());
    for (std::size_t n = 0; n <= 1100; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::vector<std::uint8_t> msg = message(n, static_cast<std::uint32_t>(n));
        const std::string expected = to_hex(D::oracle(msg.data(), n));
        ASSERT_EQ(to_hex(D::oneshot(msg.data(), n)), expected);

        const std::pair<const char*, std::vector<std::size_t>> splits[] = {
            {"one update", whole(n)},
            {"1-byte pieces", fixed_pieces(n, 1)},
            {"63-byte pieces", fixed_pieces(n, 63)},
            {"65-byte pieces", fixed_pieces(n, 65)},
            {"random pieces", random_pieces(n, rng)},
        };
        for (const auto& [how, pieces] : splits) {
            SCOPED_TRACE(how);
            ASSERT_EQ(to_hex(digest_in_pieces<D>(msg, pieces)), expected);
        }
    }
}

TYPED_TEST(DigestTest, EveryTwoAndThreePieceSplitAtTheBoundariesGivesTheOneShotDigest) {
    using D = TypeParam;
    for (const Boundary& b : boundaries) {
        SCOPED_TRACE(std::to_string(b.length) + " bytes: " + b.catches);
        const std::vector<std::uint8_t> msg = message(b.length);
        const std::string expected = to_hex(D::oracle(msg.data(), msg.size()));
        for (std::size_t cut = 0; cut <= b.length; ++cut) {
            ASSERT_EQ(to_hex(digest_in_pieces<D>(msg, {cut, b.length - cut})), expected) << "cut at " << cut;
            for (std::size_t second = 0; cut + second <= b.length; second += 5) {
                ASSERT_EQ(to_hex(digest_in_pieces<D>(msg, {cut, second, b.length - cut - second})), expected)
                    << "cuts at " << cut << " and " << cut + second;
            }
        }
    }
}

#ifdef TEST_HASH_HOST_DIGESTS
// A cross build's oracle above is our own one-shot, which shares its final
// block with the streaming calls: a fault there (a word of a big-endian
// target's final block left unconverted) passes every comparison. The build
// host's libcrypto digested the same messages beforehand.
TYPED_TEST(DigestTest, MatchesTheBuildHostsLibcryptoAtTheBoundaries) {
    using D = TypeParam;
    for (const Boundary& b : boundaries) {
        SCOPED_TRACE(std::to_string(b.length) + " bytes: " + b.catches);
        const testing_support::HostDigest* host = nullptr;
        for (const testing_support::HostDigest& h : testing_support::kHostMessageDigests) {
            if (h.length == b.length && std::string(h.digest) == D::name) host = &h;
        }
        ASSERT_NE(host, nullptr) << "tests/helpers/host_digests digests no message of this length";
        const std::string expected = host->hex;
        const std::vector<std::uint8_t> msg = message(b.length);
        EXPECT_EQ(to_hex(D::oneshot(msg.data(), static_cast<std::uint32_t>(msg.size()))), expected);
        EXPECT_EQ(to_hex(digest_in_pieces<D>(msg, fixed_pieces(msg.size(), 7))), expected);
    }
}
#endif

// Whatever the record held before init (a stale block, old counters) must
// not reach the digest.
#ifndef TEST_HASH_HOST_DIGESTS
// A native build's suite needs libcrypto; should the define that says it is
// there go missing, every oracle comparison above would hold our digests
// against themselves and pass.
TEST(DigestOracle, IsLibcryptoOutsideCrossBuilds) { EXPECT_TRUE(testing_support::kIndependentOracle); }
#endif

#ifdef TEST_HASH_DIGESTS
// The modules the build made (its list, "md5,sm3") are those of the entries
// that every typed test runs on, each once: a module without an entry would
// be built, installed and tested by none of these.
TEST(DigestRegistry, EntriesAreTheBuiltModules) {
    std::multiset<std::string> built, entries;
    std::istringstream list(TEST_HASH_DIGESTS);
    for (std::string module; std::getline(list, module, ',');) built.insert(module);
    for (const std::string_view module : testing_support::kDigestModules) entries.emplace(module);
    EXPECT_EQ(entries, built);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), entries.size()) << "an entry twice";
}
#endif

TYPED_TEST(DigestTest, JunkInTheContextBeforeInitChangesNothing) {
    using D = TypeParam;
    std::mt19937 rng(testing_support::test_seed());
    const std::uint8_t junks[] = {0x00, 0xff, 0x80, static_cast<std::uint8_t>(rng())};
    for (std::uint8_t junk : junks) {
        for (const Boundary& b : boundaries) {
            SCOPED_TRACE("junk " + std::to_string(junk) + ", length " + std::to_string(b.length));
            const std::vector<std::uint8_t> msg = message(b.length, junk);
            EXPECT_EQ(to_hex(digest_in_pieces<D>(msg, fixed_pieces(b.length, 10), junk)),
                      to_hex(D::oracle(msg.data(), msg.size())));
        }
    }
}

// One record hashing two messages in turn: init must reset all it needs.
TYPED_TEST(DigestTest, ARecordCanBeReusedAfterInit) {
    using D = TypeParam;
    typename D::Ctx ctx;
    const std::vector<std::uint8_t> first = message(100, 1);
    const std::vector<std::uint8_t> second = message(30, 2);
    std::vector<std::uint8_t> out(D::size);
    ASSERT_TRUE(D::init(&ctx));
    ASSERT_TRUE(D::update(&ctx, first.data(), 100));
    ASSERT_TRUE(D::finish(&ctx, out.data()));
    ASSERT_TRUE(D::init(&ctx));
    ASSERT_TRUE(D::update(&ctx, second.data(), 30));
    ASSERT_TRUE(D::finish(&ctx, out.data()));
    EXPECT_EQ(to_hex(out), to_hex(D::oracle(second.data(), second.size())));
}

// How each digest's update reads a run that lies in its own record (its
// header says so), for the model below: how it counts, whether it moves
// each whole block into the block before compressing it (or compresses it
// where it lies), whether it copies a piece a byte at a time (or moves it
// whole, as memmove does), and what compressing leaves in the block. A
// build of one digest's tests leaves the other's constants unused.
template <class D>
struct OwnRecord;

template <>
struct OwnRecord<testing_support::Md5> {
    static void count(MD5Ctx& c, std::uint64_t bytes) {
        c.bit_count[0] = static_cast<std::uint32_t>(bytes << 3);
        c.bit_count[1] = static_cast<std::uint32_t>(bytes >> 29);
    }
    [[maybe_unused]] static constexpr bool kMovesWholeBlocks = true;
    [[maybe_unused]] static constexpr bool kByteAtATime = false;
    // The block is made native words in place before it is compressed.
    static void compressed(MD5Ctx& c) {
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < sizeof c.block; i += 4) std::reverse(c.block + i, c.block + i + 4);
        }
    }
};

template <>
struct OwnRecord<testing_support::Sm3> {
    static void count(sm3_ctx& c, std::uint64_t bytes) {
        c.bytes_high = static_cast<std::uint32_t>(bytes >> 32);
        c.bytes_low = static_cast<std::uint32_t>(bytes);
    }
    [[maybe_unused]] static constexpr bool kMovesWholeBlocks = false;
    [[maybe_unused]] static constexpr bool kByteAtATime = true;
    static void compressed(sm3_ctx& /*c*/) {}
};

// The bytes that an update hashes when its run is the `length` bytes at
// `start` in its own record, replayed on `image`, a copy of the record as it
// stood before the call with `before` bytes fed: the count moves first, then
// each piece is read as the record holds it at that moment. A compression
// changes the state as this model cannot tell; a run that read the state
// after one gives nothing here, which fails its row.
template <class D>
std::vector<std::uint8_t> own_record_run(typename D::Ctx image, std::uint64_t before, std::size_t start,
                                         std::size_t length) {
    using Own = OwnRecord<D>;
    using Ctx = typename D::Ctx;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&image);
    constexpr std::size_t kBlock = offsetof(Ctx, block);
    constexpr std::size_t kState = offsetof(Ctx, state);
    constexpr std::size_t kStateEnd = kState + sizeof image.state;
    bool state_known = true;
    bool modelled = true;
    std::vector<std::uint8_t> hashed;
    const auto read = [&](std::size_t from, std::size_t n) {
        if (!state_known && from < kStateEnd && from + n > kState) modelled = false;
    };
    // n bytes at `from` into the block at `at`.
    const auto copy = [&](std::size_t from, std::size_t n, std::size_t at) {
        read(from, n);
        if constexpr (Own::kByteAtATime) {
            for (std::size_t i = 0; i < n; ++i) {
                bytes[kBlock + at + i] = bytes[from + i];
                hashed.push_back(bytes[kBlock + at + i]);
            }
        } else {
            const std::vector<std::uint8_t> piece(bytes + from, bytes + from + n);
            std::copy(piece.begin(), piece.end(), bytes + kBlock + at);
            hashed.insert(hashed.end(), piece.begin(), piece.end());
        }
    };
    const auto compress = [&] {
        Own::compressed(image);
        state_known = false;
    };

    Own::count(image, before + length);
    std::size_t left = before % 64;
    if (left != 0 && length >= 64 - left) {
        const std::size_t fill = 64 - left;
        copy(start, fill, left);
        compress();
        start += fill;
        length -= fill;
        left = 0;
    }
    for (; length >= 64; start += 64, length -= 64) {
        if constexpr (Own::kMovesWholeBlocks) {
            copy(start, 64, 0);
        } else {
            read(start, 64);
            hashed.insert(hashed.end(), bytes + start, bytes + start + 64);
        }
        compress();
    }
    copy(start, length, left);
    return modelled ? hashed : std::vector<std::uint8_t>{};
}

// A caller may feed a context bytes of its own record: its state (a digest
// chained into the next message) or its block. The run is then read as it
// stands at each step, not as it stood when the call began: a run that starts
// behind where it is copied to reads bytes just copied there, bytes read
// after a block is compressed are read as the compression left them, and the
// count in the record has already taken the run in. A path that takes such a
// run for the caller's own memory (MD5's loop over whole blocks, which
// assumes no overlap), or a copy that moves a run at once where the digest
// copies byte by byte, hashes other bytes. Runs of one byte to the record's
// length, around one block, and of 30 (onto 10 buffered bytes, shorter than
// the room left: an append that overlaps its destination), onto no buffered
// bytes and onto 10, after a block from outside so that the state is not
// the initial value. The message expected is the replay above, digested by
// the reference.
TYPED_TEST(DigestTest, ARunReadOutOfTheContextsOwnRecordHashesWhatItReadsAtEachStep) {
    using D = TypeParam;
    using Ctx = typename D::Ctx;
    const struct {
        const char* name;
        std::size_t offset;
    } starts[] = {
        {"the record's first byte", 0},
        {"the state", offsetof(Ctx, state)},
        {"the state's last word", offsetof(Ctx, state) + sizeof(Ctx::state) - 4},
        {"the block", offsetof(Ctx, block)},
        {"10 bytes into the block", offsetof(Ctx, block) + 10},
    };
    const std::vector<std::uint8_t> stale = message(64, 7);
    for (const std::size_t buffered : {0u, 10u}) {
        for (std::size_t i = 0; i < std::size(starts); ++i) {
            const auto& start = starts[i];
            if (i != 0 && start.offset == starts[i - 1].offset) continue;  // MD5's state is its first field
            std::vector<std::size_t> lengths = {1, 30, 63, 64, 65, 88, sizeof(Ctx) - start.offset};
            std::sort(lengths.begin(), lengths.end());
            lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
            for (const std::size_t length : lengths) {
                if (start.offset + length > sizeof(Ctx)) continue;
                SCOPED_TRACE(testing::Message() << buffered << " buffered, " << length << " bytes from " << start.name);
                const std::vector<std::uint8_t> before = message(64 + buffered);
                Ctx ctx;
                ASSERT_TRUE(D::init(&ctx));
                ASSERT_TRUE(D::update(&ctx, before.data(), before.size()));
                // The block's bytes past those buffered are stale; the run
                // reads them, so they get known values.
                std::copy(stale.begin() + static_cast<std::ptrdiff_t>(buffered), stale.end(), ctx.block + buffered);
                const std::vector<std::uint8_t> run = own_record_run<D>(ctx, before.size(), start.offset, length);
                ASSERT_EQ(run.size(), length) << "a row whose run reads the state after a compression";
                std::vector<std::uint8_t> msg = before;
                msg.insert(msg.end(), run.begin(), run.end());

                ASSERT_TRUE(D::update(&ctx, reinterpret_cast<const std::uint8_t*>(&ctx) + start.offset, length));
                std::vector<std::uint8_t> out(D::size);
                ASSERT_TRUE(D::finish(&ctx, out.data()));
                EXPECT_EQ(to_hex(out), to_hex(D::oracle(msg.data(), msg.size())));
            }
        }
    }
}

}  // namespace
