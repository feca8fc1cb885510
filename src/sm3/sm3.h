// SM3 cryptographic hash (GB/T 32905-2016): a streaming context the caller
// owns, plus a one-shot call.
//
//   sm3_ctx ctx;
//   sm3_init(&ctx);
//   sm3_update(&ctx, data, length);  // any number of times
//   sm3_finish(&ctx, digest);        // writes 32 bytes; ctx is NOT wiped
//
// The streaming calls return 0, or -1 for a refused argument: an absent
// pointer, or (sm3_update) a length of 0. A refused call changes nothing in
// the context. No allocation, no I/O, no global state that changes.
//
// The bytes fed may lie in the context itself (its state, fed back, or its
// block). sm3_update then reads them as it goes, not as they stood when it
// was called: the counters take in the whole run first; the bytes that
// complete the buffered block, and the rest, are copied into the block one
// at a time, so a run that starts behind where it is copied to reads again
// the bytes just copied; whole blocks are compressed where they lie. Each
// byte is read as the context holds it then, after the compressions before.
#ifndef TEST_HASH_SM3_H
#define TEST_HASH_SM3_H

#include <cstdint>

struct sm3_ctx {
    std::uint32_t bytes_high;  // message length in BYTES mod 2^64, high word first
    std::uint32_t bytes_low;
    std::uint32_t state[8];  // chaining value V, words A..H as native integers
    std::uint8_t block[64];  // bytes of the incomplete block; count = bytes_low & 63
};

// The library's code is hidden but for the calls marked here, so that no
// internal routine leaves its shared form, or a shared library built over
// its static one.
[[gnu::visibility("default")]] std::int32_t sm3_init(sm3_ctx* ctx);
[[gnu::visibility("default")]] std::int32_t sm3_update(sm3_ctx* ctx, const std::uint8_t* data, std::uint32_t length);
// With an absent context but a present output, sets output[0] to 0 (and
// nothing else) before refusing.
[[gnu::visibility("default")]] std::int32_t sm3_finish(sm3_ctx* ctx, std::uint8_t output[32]);

// Digest of `length` bytes at `data` into `output`, with a context of its own
// that is wiped before returning. The length's 32 bits are read as unsigned.
// Absent data or a length of 0 give the digest of the empty message; an
// absent output gets nothing written.
[[gnu::visibility("default")]] void sm3(const std::uint8_t* data, std::int32_t length, std::uint8_t output[32]);

#endif
