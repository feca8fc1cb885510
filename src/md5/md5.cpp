// MD5 (RFC 1321).
//
// Byte order: MD5 is defined on little-endian 32-bit words. Blocks are
// converted to native words in place by byteReverse (a no-op on
// little-endian hosts), so MD5Transform can read them as plain native words;
// the count words are stored natively behind the 14 converted words, which on
// a little-endian host is exactly the RFC's least-significant-byte-first
// 64-bit length.
#include "md5/md5.h"

#include <string.h>  // explicit_bzero, which <cstring> need not declare

#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>

#include "md5/md5_internal.h"

namespace {

// Word access by memcpy compiles to one plain load or store and never reads an
// object through a pointer of another type, whatever the buffer's alignment.
inline std::uint32_t load_native32(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store_native32(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, sizeof w); }

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// F and G in their select forms: one operation shorter than the RFC's
// and/or forms, with the same truth table.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// Where one compiler, left to itself, emits slower code, the code carries a
// construct that emits no instruction of its own (a barrier, an attribute);
// docs/performance.md says what each is worth.
#if defined(__clang__)
constexpr bool under_clang = true;
#else
constexpr bool under_clang = false;
#endif
constexpr bool under_gcc = !under_clang;

// The scheduling barrier: an empty asm that emits no instruction, but that
// the compiler must take for one which rewrites x (or, without x, touches
// memory), so that it neither folds x into what follows nor moves work
// across it. On says whether this compiler gets it.
template <bool On>
inline std::uint32_t barrier(std::uint32_t x) {
    if constexpr (On) {
        __asm__("" : "+r"(x));
    }
    return x;
}
template <bool On>
inline void barrier() {
    if constexpr (On) {
        __asm__ volatile("" ::: "memory");
    }
}

}  // namespace

namespace md5_internal {

void byteReverse(std::uint8_t* buffer, std::uint32_t groups) {
    do {
        store_native32(buffer, load_le32(buffer));
        buffer += 4;
    } while (--groups != 0);
}

// One step of the RFC's rounds; k is the message word, t the sine constant,
// s the rotation. Kept as a macro so all 64 steps read as the RFC's table.
// a + X[k] + T[i] needs nothing of the step before; the barrier keeps that
// sum whole under clang, which would add the constant last, after the
// auxiliary function, on the chain from one step to the next.
#define MD5_STEP(f, a, b, c, d, k, t, s)         \
    (a) += load_native32(block + 4 * (k)) + (t); \
    (a) = barrier<under_clang>(a);               \
    (a) += f((b), (c), (d));                     \
    (a) = std::rotl((a), (s)) + (b)

void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];

    // The steps stay aligned as the RFC's table.
    // clang-format off
    MD5_STEP(F, a, b, c, d,  0, 0xd76aa478,  7);
    MD5_STEP(F, d, a, b, c,  1, 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b,  2, 0x242070db, 17);
    MD5_STEP(F, b, c, d, a,  3, 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d,  4, 0xf57c0faf,  7);
    MD5_STEP(F, d, a, b, c,  5, 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b,  6, 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a,  7, 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d,  8, 0x698098d8,  7);
    MD5_STEP(F, d, a, b, c,  9, 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, 10, 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, 11, 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, 12, 0x6b901122,  7);
    MD5_STEP(F, d, a, b, c, 13, 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, 14, 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, 15, 0x49b40821, 22);

    MD5_STEP(G, a, b, c, d,  1, 0xf61e2562,  5);
    MD5_STEP(G, d, a, b, c,  6, 0xc040b340,  9);
    MD5_STEP(G, c, d, a, b, 11, 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a,  0, 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d,  5, 0xd62f105d,  5);
    MD5_STEP(G, d, a, b, c, 10, 0x02441453,  9);
    MD5_STEP(G, c, d, a, b, 15, 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a,  4, 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d,  9, 0x21e1cde6,  5);
    MD5_STEP(G, d, a, b, c, 14, 0xc33707d6,  9);
    MD5_STEP(G, c, d, a, b,  3, 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a,  8, 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, 13, 0xa9e3e905,  5);
    MD5_STEP(G, d, a, b, c,  2, 0xfcefa3f8,  9);
    MD5_STEP(G, c, d, a, b,  7, 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, 12, 0x8d2a4c8a, 20);

    MD5_STEP(H, a, b, c, d,  5, 0xfffa3942,  4);
    MD5_STEP(H, d, a, b, c,  8, 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, 11, 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, 14, 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d,  1, 0xa4beea44,  4);
    MD5_STEP(H, d, a, b, c,  4, 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b,  7, 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, 10, 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, 13, 0x289b7ec6,  4);
    MD5_STEP(H, d, a, b, c,  0, 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b,  3, 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a,  6, 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d,  9, 0xd9d4d039,  4);
    MD5_STEP(H, d, a, b, c, 12, 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, 15, 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a,  2, 0xc4ac5665, 23);

    MD5_STEP(I, a, b, c, d,  0, 0xf4292244,  6);
    MD5_STEP(I, d, a, b, c,  7, 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, 14, 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a,  5, 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, 12, 0x655b59c3,  6);
    MD5_STEP(I, d, a, b, c,  3, 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, 10, 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a,  1, 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d,  8, 0x6fa87e4f,  6);
    MD5_STEP(I, d, a, b, c, 15, 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b,  6, 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, 13, 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d,  4, 0xf7537e82,  6);
    MD5_STEP(I, d, a, b, c, 11, 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b,  2, 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a,  9, 0xeb86d391, 21);
    // clang-format on

    // Four plain word stores: GCC's SLP vectoriser would pack them into one
    // 16-byte store, which the next block's first steps read back word by
    // word, on the one chain from block to block.
    state[0] += a;
    barrier<under_gcc>();
    state[1] += b;
    barrier<under_gcc>();
    state[2] += c;
    barrier<under_gcc>();
    state[3] += d;
}

#undef MD5_STEP

}  // namespace md5_internal

namespace {

// The context is dead to a caller once MD5Final returns. Where the call is
// inlined (link-time optimisation), a plain memset of a context that dies
// there is a dead store the optimiser may delete. explicit_bzero is the C
// library's own clearing, which the compiler may not remove.
void wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

}  // namespace

using md5_internal::byteReverse;
using md5_internal::MD5Transform;

namespace {

// The run of whole blocks, for a caller whose data lies wholly outside the
// context (MD5Update checks), without what the seam between blocks costs
// elsewhere (docs/performance.md): the call into MD5Transform, which flatten
// puts into this loop, and under GCC 12 the call to memmove, which it never
// expands for 64 bytes that may overlap. __restrict tells both compilers
// what MD5Update has made true, that the caller's bytes are not the
// context's, so each block's memmove becomes four 16-byte loads and stores
// in line. Every block still goes through ctx->block, for the conversion
// may not write the caller's bytes. noinline keeps the loop a function of
// its own: inlined into MD5Update, it would lose the flattening.
[[gnu::flatten, gnu::noinline]] void whole_blocks(MD5Ctx* __restrict ctx, const std::uint8_t* __restrict data,
                                                  std::uint32_t length) {
    do {
        std::memmove(ctx->block, data, 64);
        byteReverse(ctx->block, 16);
        MD5Transform(ctx->state, ctx->block);
        data += 64;
        length -= 64;
    } while (length != 0);
}

// Whether n bytes at data share no byte with the context. std::less orders
// pointers into different objects too, where the built-in < need not.
bool outside(const MD5Ctx* ctx, const std::uint8_t* data, std::uint32_t n) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(ctx);
    const std::less<const std::uint8_t*> before;
    return !before(data, begin + sizeof *ctx) || !before(begin, data + n);
}

}  // namespace

void MD5Init(MD5Ctx* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->bit_count[0] = 0;
    ctx->bit_count[1] = 0;
}

void MD5Update(MD5Ctx* ctx, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0) {
        return;  // nothing to count or move; also spares memmove a null source
    }

    // 8 * length can exceed 32 bits: the low word takes length << 3 with its
    // carry, the high word the three bits that shift out.
    const std::uint32_t old_low = ctx->bit_count[0];
    ctx->bit_count[0] = old_low + (length << 3);
    if (ctx->bit_count[0] < old_low) {
        ctx->bit_count[1]++;
    }
    ctx->bit_count[1] += length >> 29;

    const std::uint32_t buffered = (old_low >> 3) & 63;
    if (buffered != 0) {
        const std::uint32_t room = 64 - buffered;
        if (length < room) {
            std::memmove(ctx->block + buffered, data, length);
            return;
        }
        std::memmove(ctx->block + buffered, data, room);
        byteReverse(ctx->block, 16);
        MD5Transform(ctx->state, ctx->block);
        data += room;
        length -= room;
    }

    // Whole blocks go through ctx->block so the conversion never writes the
    // caller's (read-only) data.
    const std::uint32_t whole = length & ~std::uint32_t{63};
    if (whole != 0 && outside(ctx, data, whole)) {
        whole_blocks(ctx, data, whole);
        data += whole;
        length -= whole;
    }
    // Only a run read out of the context itself comes here, block by block
    // through memmove as it stands at each step.
    while (length >= 64) {
        std::memmove(ctx->block, data, 64);
        byteReverse(ctx->block, 16);
        MD5Transform(ctx->state, ctx->block);
        data += 64;
        length -= 64;
    }

    if (length != 0) {
        std::memmove(ctx->block, data, length);
    }
}

void MD5Final(std::uint8_t digest[16], MD5Ctx* ctx) {
    const std::uint32_t n = (ctx->bit_count[0] >> 3) & 63;
    ctx->block[n] = 0x80;

    const std::uint32_t room = 63 - n;
    if (room < 8) {
        // No space for the length: pad this block out and start a fresh one.
        std::memset(ctx->block + n + 1, 0, room);
        byteReverse(ctx->block, 16);
        MD5Transform(ctx->state, ctx->block);
        std::memset(ctx->block, 0, 56);
    } else {
        std::memset(ctx->block + n + 1, 0, 55 - n);
    }

    byteReverse(ctx->block, 14);
    store_native32(ctx->block + 56, ctx->bit_count[0]);
    store_native32(ctx->block + 60, ctx->bit_count[1]);
    MD5Transform(ctx->state, ctx->block);

    // Back to little-endian bytes, then out in memory order.
    byteReverse(reinterpret_cast<std::uint8_t*>(ctx->state), 4);
    std::memmove(digest, ctx->state, 16);

    wipe(ctx, sizeof *ctx);
}
