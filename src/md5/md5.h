// MD5 message digest (RFC 1321) as a streaming context the caller owns.
//
//   MD5Ctx ctx;
//   MD5Init(&ctx);
//   MD5Update(&ctx, data, length);   // any number of times, length 0 allowed
//   MD5Final(digest, &ctx);          // writes 16 bytes, then wipes ctx
//
// No allocation, no I/O, no global state: calls on different contexts are
// independent. Nothing is validated; pointers must be valid and `data` must
// hold `length` readable bytes. One update takes at most 2^32 - 1 bytes; the
// message as a whole may be longer (the bit count wraps modulo 2^64, as the
// RFC prescribes).
//
// The bytes may lie in the context itself (its state, fed back, or its
// block). MD5Update then reads them as it goes, not as they stood when it
// was called: the count takes in the whole run first; then the bytes that
// complete the buffered block, each whole block and the rest are moved
// into the block in turn, each piece by one memmove from the context as it
// stands at that moment, after the compressions before it (which change the
// state and, on a big-endian host, turn the block into native words).
#ifndef TEST_HASH_MD5_H
#define TEST_HASH_MD5_H

#include <cstdint>

struct MD5Ctx {
    std::uint32_t state[4];      // chaining words A, B, C, D
    std::uint32_t bit_count[2];  // message length in bits mod 2^64, low word first
    std::uint8_t block[64];      // bytes of the incomplete block; count = (bit_count[0] >> 3) & 63
};

// The library's code is hidden but for the calls marked here, so that no
// internal routine leaves its shared form, or a shared library built over
// its static one.
[[gnu::visibility("default")]] void MD5Init(MD5Ctx* ctx);
[[gnu::visibility("default")]] void MD5Update(MD5Ctx* ctx, const std::uint8_t* data, std::uint32_t length);
[[gnu::visibility("default")]] void MD5Final(std::uint8_t digest[16], MD5Ctx* ctx);

#endif
