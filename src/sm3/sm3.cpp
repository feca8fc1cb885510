// SM3 (GB/T 32905-2016).
//
// Byte order: SM3 is defined on big-endian 32-bit words. Message words are
// assembled from bytes most significant first and the digest is written the
// same way, so the caller's buffer needs no alignment and the code is the same
// on every host; `state` holds plain native integers.
#include "sm3/sm3.h"

#include <string.h>  // explicit_bzero, which <cstring> need not declare

#include <cstddef>

#include "sm3/sm3_internal.h"
#include "sm3/sm3_variants.h"

namespace {

inline void store_be32(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

// The context is dead once sm3() returns, so a plain memset of it is a dead
// store the optimiser may delete; g++ -O2 does. explicit_bzero is the C
// library's own clearing, which the compiler may not remove.
void wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

}  // namespace

namespace sm3_internal {

#if defined(TEST_HASH_VARIANT)
// The build made one variant alone, named here (src/sm3/CMakeLists.txt):
// where there is no other, where no pick at load time was asked for, and for
// the tests of each variant.
void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]) { variant_named(TEST_HASH_VARIANT).compress(ctx, block); }
#elif defined(__x86_64__) && defined(__GLIBC__)
// The dynamic loader picks the variant by the CPU (an ifunc): it calls this
// once, before any code of the program runs, hence uninstrumented (and
// __builtin_cpu_init in cpu_features). The ifunc below names it by its
// assembler name, given here since clang mangles even a C-linkage static
// function's. Static, so that no other object can take or clash with the
// name; clang counts no ifunc as a use of it, hence used. SM3_CF itself is
// the ifunc, for clang 14 makes an ifunc global even when it is declared
// static (as it does target_clones' resolver): it adds no global name.
// __GLIBC__ comes from <features.h>, which the C++ headers include.
static compress_fn* pick_compress() __asm__("sm3_pick_compress");
[[gnu::used]] SM3_UNINSTRUMENTED static compress_fn* pick_compress() { return pick(cpu_features()).compress; }

void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]) __attribute__((ifunc("sm3_pick_compress")));
#else
// musl's loader resolves no ifunc: the variant every CPU runs.
void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]) { compress_portable(ctx, block); }
#endif

const std::uint8_t SM3_padding[64] = {0x80};

void sm3_with_context(sm3_ctx* ctx, const std::uint8_t* data, std::int32_t length, std::uint8_t output[32]) {
    // Results ignored: a refused update (absent data, length 0) leaves the
    // empty message, and a refused finish (absent output) writes nothing.
    sm3_init(ctx);
    sm3_update(ctx, data, static_cast<std::uint32_t>(length));
    sm3_finish(ctx, output);
    wipe(ctx, sizeof *ctx);
}

}  // namespace sm3_internal

using sm3_internal::SM3_CF;
using sm3_internal::SM3_padding;

std::int32_t sm3_init(sm3_ctx* ctx) {
    if (ctx == nullptr) {
        return -1;
    }
    ctx->bytes_high = 0;
    ctx->bytes_low = 0;
    ctx->state[0] = 0x7380166f;
    ctx->state[1] = 0x4914b2b9;
    ctx->state[2] = 0x172442d7;
    ctx->state[3] = 0xda8a0600;
    ctx->state[4] = 0xa96f30bc;
    ctx->state[5] = 0x163138aa;
    ctx->state[6] = 0xe38dee4d;
    ctx->state[7] = 0xb0fb0e4e;
    return 0;
}

// The copies into block are byte loops that a run may overlap: GCC 12's -O2
// cost model never pays for the overlap check at run time that their vector
// form needs, its dynamic one (here alone) gives clang's vector copies, and a
// short message is mostly those copies (docs/performance.md).
SM3_GCC_OPTIMIZE("tree-loop-vectorize", "vect-cost-model=dynamic")
std::int32_t sm3_update(sm3_ctx* ctx, const std::uint8_t* data, std::uint32_t length) {
    if (ctx == nullptr || data == nullptr || length == 0) {
        return -1;
    }

    std::uint32_t left = ctx->bytes_low & 63;
    const std::uint32_t fill = 64 - left;

    // Count the whole run first; the 64-bit byte count carries into the high
    // word when the low word wraps.
    ctx->bytes_low += length;
    if (ctx->bytes_low < length) {
        ctx->bytes_high++;
    }

    if (left != 0 && length >= fill) {
        for (std::uint32_t i = 0; i < fill; ++i) {
            ctx->block[left + i] = data[i];
        }
        SM3_CF(ctx, ctx->block);
        data += fill;
        length -= fill;
        left = 0;
    }

    // Whole blocks are compressed where they lie.
    while (length >= 64) {
        SM3_CF(ctx, data);
        data += 64;
        length -= 64;
    }

    for (std::uint32_t i = 0; i < length; ++i) {
        ctx->block[left + i] = data[i];
    }
    return 0;
}

std::int32_t sm3_finish(sm3_ctx* ctx, std::uint8_t output[32]) {
    if (ctx == nullptr || output == nullptr) {
        if (output != nullptr) {
            output[0] = 0;
        }
        return -1;
    }

    // Bit length = 8 * byte count mod 2^64, fixed before the pad moves the
    // counters: the top three bits of bytes_low go to the high word.
    std::uint8_t length_field[8];
    store_be32(length_field, ctx->bytes_high << 3 | ctx->bytes_low >> 29);
    store_be32(length_field + 4, ctx->bytes_low << 3);

    const std::uint32_t last = ctx->bytes_low & 63;
    const std::uint32_t pad = last < 56 ? 56 - last : 120 - last;

    std::int32_t ret = sm3_update(ctx, SM3_padding, pad);
    if (ret != 0) {
        return ret;
    }
    ret = sm3_update(ctx, length_field, sizeof length_field);
    if (ret != 0) {
        return ret;
    }

    for (int i = 0; i < 8; ++i) {
        store_be32(output + 4 * i, ctx->state[i]);
    }
    return 0;
}

void sm3(const std::uint8_t* data, std::int32_t length, std::uint8_t output[32]) {
    sm3_ctx ctx;
    sm3_internal::sm3_with_context(&ctx, data, length, output);
}
