// The SM3 module's private pieces, declared for its own code and its tests
// only. Callers outside the module use sm3.h.
#ifndef TEST_HASH_SM3_INTERNAL_H
#define TEST_HASH_SM3_INTERNAL_H

#include <cstdint>

#include "sm3/sm3.h"

namespace sm3_internal {

// The final pad's source: 0x80 then 63 zero bytes; a pad of n bytes is its
// first n.
extern const std::uint8_t SM3_padding[64];

// The standard's compression function CF over the 64 bytes at `block` (any
// alignment), updating ctx->state in place. Reads nothing else of ctx.
void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]);

// The body of sm3() on a context the caller provides: init, update, finish,
// then wipe `ctx` to all zero bytes. sm3() runs it on its own local record;
// tests run it on theirs to see the wipe.
void sm3_with_context(sm3_ctx* ctx, const std::uint8_t* data, std::int32_t length, std::uint8_t output[32]);

}  // namespace sm3_internal

#endif
