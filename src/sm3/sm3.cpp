// SM3 (GB/T 32905-2016).
//
// Byte order: SM3 is defined on big-endian 32-bit words. Message words are
// assembled from bytes most significant first and the digest is written the
// same way, so the caller's buffer needs no alignment and the code is the same
// on every host; `state` holds plain native integers.
#include "sm3/sm3.h"

#include <string.h>  // explicit_bzero, which <cstring> need not declare

#include <bit>
#include <cstddef>

#include "sm3/sm3_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void store_be32(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

constexpr std::uint32_t P0(std::uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }
constexpr std::uint32_t P1(std::uint32_t x) { return x ^ std::rotl(x, 15) ^ std::rotl(x, 23); }

// FF and GG take the newest word (A or E, just made by the previous round)
// as x, and are written so that x enters last: the operations on y and z
// alone start early, off the chain from one round to the next.
// Rounds 0-15: both plain XOR.
constexpr std::uint32_t FF0(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ (y ^ z); }
constexpr std::uint32_t GG0(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ (y ^ z); }
// Rounds 16-63: majority and choice, with the truth tables of the
// standard's (X&Y)|(X&Z)|(Y&Z) and (X&Y)|(~X&Z).
constexpr std::uint32_t FF1(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & (y | z)) | (y & z); }
constexpr std::uint32_t GG1(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }

// Where one compiler, left to itself, emits slower code, the code carries a
// construct that emits no instruction of its own (a barrier, an unroll
// pragma, an attribute); docs/performance.md says what each is worth.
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

// GCC's optimisation options for one function (compress_avx512 and
// sm3_update say which and why). clang has no such attribute and needs
// none there; an attribute has no constexpr form, hence the macro.
#if defined(__clang__)
#define SM3_GCC_OPTIMIZE(...)
#else
#define SM3_GCC_OPTIMIZE(...) __attribute__((optimize(__VA_ARGS__)))
#endif

constexpr std::uint32_t T_early = 0x79cc4519;  // T_j, j = 0..15
constexpr std::uint32_t T_late = 0x7a879d8a;   // T_j, j = 16..63

// One round of the compression, in the standard's order. Late rounds
// (16..63) use majority and choice for FF and GG, early ones XOR. W'_j =
// W_j ^ W_j+4 is formed here, where it is used, rather than stored.
// ClangBarriers: whether clang gets the two barriers that only the AVX-512
// variant's code needs of it.
template <bool Late, bool ClangBarriers>
[[gnu::always_inline]] inline void sm3_round(std::uint32_t& A, std::uint32_t& B, std::uint32_t& C, std::uint32_t& D,
                                             std::uint32_t& E, std::uint32_t& F, std::uint32_t& G, std::uint32_t& H,
                                             std::uint32_t t_rotated, std::uint32_t w, std::uint32_t w4) {
    const std::uint32_t a12 = std::rotl(A, 12);
    // A's rotation plus T_j needs nothing of the round before; the barrier
    // keeps it apart from E, one addition from SS1, where GCC would fold
    // both additions into a slower lea on the chain from E to the next E.
    const std::uint32_t ss1 = std::rotl(barrier<(under_gcc || ClangBarriers)>(a12 + t_rotated) + E, 7);
    const std::uint32_t ss2 = ss1 ^ a12;
    const std::uint32_t tt1 = (Late ? FF1(A, B, C) : FF0(A, B, C)) + (D + (w ^ w4)) + ss2;
    const std::uint32_t tt2 = (Late ? GG1(E, F, G) : GG0(E, F, G)) + (H + w) + ss1;
    D = C;
    C = std::rotl(B, 9);
    B = A;
    A = tt1;
    H = G;
    G = std::rotl(F, 19);
    F = E;
    E = P0(tt2);
    // Under clang the end of each round orders its work as GCC does.
    barrier<(under_clang && ClangBarriers)>();
}

// The context is dead once sm3() returns, so a plain memset of it is a dead
// store the optimiser may delete; g++ -O2 does. explicit_bzero is the C
// library's own clearing, which the compiler may not remove.
void wipe(void* p, std::size_t n) { explicit_bzero(p, n); }

// W0..W15, each assembled from four of the block's bytes, most significant
// first, into the one array of 68 words that the rounds read.
[[gnu::always_inline]] inline void load_words(std::uint32_t W[68], const std::uint8_t block[64]) {
    // Unrolled, the words and the expansion's stay in registers, and W is
    // no longer an array in memory (nor, with it, the stack canary).
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        // Whole: clang would merge each word's byte shifts into the
        // rotations that use it and build it byte by byte in place of a bswap.
        W[j] = barrier<under_clang>(load_be32(block + 4 * j));
    }
}

// W16..W67 by the standard's expansion, one word a step: the form for CPUs
// without AVX-512.
[[gnu::always_inline]] inline void expand_words(std::uint32_t W[68]) {
    // Unrolled, the expansion keeps recent words in registers. As a loop,
    // GCC vectorises it two words at a time, and each step then reloads as
    // words the pair it has just stored: a store-forwarding stall.
#pragma GCC unroll 52
    for (int j = 16; j < 68; ++j) {
        W[j] = P1(W[j - 16] ^ W[j - 9] ^ std::rotl(W[j - 3], 15)) ^ std::rotl(W[j - 13], 7) ^ W[j - 6];
    }
}

// The 64 rounds over the expanded words and the final XOR into the state;
// ClangBarriers as for sm3_round.
template <bool ClangBarriers>
[[gnu::always_inline]] inline void compress_words(std::uint32_t state[8], const std::uint32_t W[68]) {
    std::uint32_t A = state[0];
    std::uint32_t B = state[1];
    std::uint32_t C = state[2];
    std::uint32_t D = state[3];
    std::uint32_t E = state[4];
    std::uint32_t F = state[5];
    std::uint32_t G = state[6];
    std::uint32_t H = state[7];

    // Fully unrolled, the shuffle of A..H at the end of each round costs
    // nothing and every rotated T_j folds to a constant.
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        sm3_round<false, ClangBarriers>(A, B, C, D, E, F, G, H, std::rotl(T_early, j), W[j], W[j + 4]);
    }
#pragma GCC unroll 48
    for (int j = 16; j < 64; ++j) {
        // j % 32: rounds 32 and 0 use T unrotated; std::rotl never shifts by 32.
        sm3_round<true, ClangBarriers>(A, B, C, D, E, F, G, H, std::rotl(T_late, j % 32), W[j], W[j + 4]);
    }

    state[0] ^= A;
    state[1] ^= B;
    state[2] ^= C;
    state[3] ^= D;
    state[4] ^= E;
    state[5] ^= F;
    state[6] ^= G;
    state[7] ^= H;
}

// On x86-64 with glibc, SM3_CF also comes built for BMI2 and for AVX-512,
// and the dynamic loader picks one by the CPU (an ifunc): musl's loader
// resolves no ifunc, so other C libraries get the portable function alone.
// __GLIBC__ comes from <features.h>, which the C++ headers above include.
// The tests build each variant alone as well, by TEST_HASH_VARIANT_*.
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__) && !defined(TEST_HASH_VARIANT_PORTABLE)
#define SM3_X86_VARIANTS 1
#endif

// The compression with the scalar expansion, inlined into the portable and
// BMI2 variants: each compiles it for its own instructions. Unused in the
// AVX-512 variant built alone for the tests.
[[gnu::always_inline]] [[maybe_unused]] inline void compress_scalar(sm3_ctx* ctx, const std::uint8_t block[64]) {
    std::uint32_t W[68];
    load_words(W, block);
    expand_words(W);
    compress_words<false>(ctx->state, W);
}

#if !defined(SM3_X86_VARIANTS) || !(defined(TEST_HASH_VARIANT_BMI2) || defined(TEST_HASH_VARIANT_AVX512))
// The portable compression, the one every CPU can run.
void compress_portable(sm3_ctx* ctx, const std::uint8_t block[64]) { compress_scalar(ctx, block); }
#endif

#if defined(SM3_X86_VARIANTS) && !defined(TEST_HASH_VARIANT_AVX512)
// BMI2's rorx rotates into a fresh register, which saves the copy that
// nearly every rotation here otherwise needs (docs/performance.md).
[[gnu::target("bmi2")]] void compress_bmi2(sm3_ctx* ctx, const std::uint8_t block[64]) { compress_scalar(ctx, block); }
#endif

#if defined(SM3_X86_VARIANTS) && !defined(TEST_HASH_VARIANT_BMI2)
// AVX-512 (F and VL, on 128-bit registers) makes the expansion four words a
// step: vprold rotates a vector in one instruction and vpternlogd XORs three.
// The scalar expansion's instructions come before round 0 in program order
// and fill the reorder window, so the rounds wait for them; these, far
// fewer, leave the rounds room to start. (AVX2 has no vector rotate: three
// instructions for one, a loss here.) docs/performance.md has the figures.
[[gnu::target("avx512f,avx512vl")]] [[gnu::always_inline]] inline void expand_words_avx512(std::uint32_t W[68]) {
    // The sixteen newest words, oldest first: W[j-16..j-13] .. W[j-4..j-1].
    __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W));
    __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + 4));
    __m128i w2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + 8));
    __m128i w3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(W + 12));
    constexpr int kXor3 = 0x96;  // vpternlogd's truth table of a ^ b ^ c
    // Unrolled, so that both compilers hand the new words to the rounds in
    // registers (vpextrd): as a loop the words go through W, and the
    // rounds' 32-bit loads then wait on 128-bit stores, which the CPU
    // forwards to narrower loads slowly.
#pragma GCC unroll 13
    for (int j = 16; j < 68; j += 4) {
        const __m128i w9 = _mm_alignr_epi8(w2, w1, 12);   // W[j-9..j-6]
        const __m128i w13 = _mm_alignr_epi8(w1, w0, 12);  // W[j-13..j-10]
        const __m128i w6 = _mm_alignr_epi8(w3, w2, 8);    // W[j-6..j-3]
        // W[j-3..j-1] and, in the last lane, 0 for W[j], which this step makes.
        const __m128i w3s = _mm_srli_si128(w3, 4);
        const __m128i x = _mm_ternarylogic_epi32(w0, w9, _mm_rol_epi32(w3s, 15), kXor3);
        const __m128i p1 = _mm_ternarylogic_epi32(x, _mm_rol_epi32(x, 15), _mm_rol_epi32(x, 23), kXor3);
        __m128i w = _mm_ternarylogic_epi32(p1, _mm_rol_epi32(w13, 7), w6, kXor3);
        // The last lane, W[j+3], took P1(u) with u lacking rotl(W[j], 15),
        // where the standard's is P1(u ^ rotl(W[j], 15)). P1 is a XOR of
        // rotations, so P1(u ^ v) = P1(u) ^ P1(v) exactly, for all 32 bits:
        // XORing in P1(rotl(W[j], 15)) = rotl(W[j],15) ^ rotl(W[j],30) ^
        // rotl(W[j],6) gives the standard's word. The other lanes get
        // rotations of zero.
        const __m128i z = _mm_slli_si128(w, 12);  // W[j] in the last lane, zeros below
        w = _mm_xor_si128(_mm_ternarylogic_epi32(w, _mm_rol_epi32(z, 15), _mm_rol_epi32(z, 30), kXor3),
                          _mm_rol_epi32(z, 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(W + j), w);
        w0 = w1;
        w1 = w2;
        w2 = w3;
        w3 = w;
    }
}

// GCC schedules this variant's instructions once more before it allocates
// registers (-fschedule-insns, off by default on x86-64), weighing register
// pressure (-fsched-pressure) so that the early order does not run out of
// registers; why that runs faster is not measured (this VM has no
// counters). Only here: the BMI2 variant measured no gain from it beyond
// what code placement alone moves (docs/performance.md). clang has no such
// attribute and builds the same code without it.
[[gnu::target("avx512f,avx512vl,bmi2")]] SM3_GCC_OPTIMIZE("schedule-insns", "sched-pressure") void compress_avx512(
    sm3_ctx* ctx, const std::uint8_t block[64]) {
    std::uint32_t W[68];
    load_words(W, block);
    expand_words_avx512(W);
    compress_words<true>(ctx->state, W);
}

#endif

}  // namespace

namespace sm3_internal {

#if defined(TEST_HASH_VARIANT_BMI2) && defined(SM3_X86_VARIANTS)
void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]) { compress_bmi2(ctx, block); }
#elif defined(TEST_HASH_VARIANT_AVX512) && defined(SM3_X86_VARIANTS)
void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]) { compress_avx512(ctx, block); }
#elif defined(SM3_X86_VARIANTS)
using compress_fn = void(sm3_ctx*, const std::uint8_t[64]);

// The loader calls this once, before any code of the program runs, hence
// __builtin_cpu_init. AVX-512 counts only where the OS saves its registers,
// which __builtin_cpu_supports checks. The ifunc below names it by its
// assembler name, given here since clang mangles even a C-linkage static
// function's. Static, so that no other object can take or clash with the
// name; clang counts no ifunc as a use of it, hence used. SM3_CF itself is
// the ifunc, for clang 14 makes an ifunc global even when it is declared
// static (as it does target_clones' resolver): it adds no global name.
//
// It runs while the loader relocates the program, before any sanitizer's
// runtime has mapped its shadow memory or coverage counters, so it must
// carry no instrumentation: an instrumented resolver crashes a program built
// with AddressSanitizer or libFuzzer before main. clang 14 knows coverage as
// a no_sanitize kind, GCC as an attribute of its own; neither takes the
// other's spelling, and an attribute has no constexpr form, hence the macro.
#if defined(__clang__)
#define SM3_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define SM3_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined"), no_sanitize_coverage))
#endif
static compress_fn* pick_compress() __asm__("sm3_pick_compress");
[[gnu::used]] SM3_UNINSTRUMENTED static compress_fn* pick_compress() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2")) {
        return compress_avx512;
    }
    if (__builtin_cpu_supports("bmi2")) {
        return compress_bmi2;
    }
    return compress_portable;
}

void SM3_CF(sm3_ctx* ctx, const std::uint8_t block[64]) __attribute__((ifunc("sm3_pick_compress")));
#else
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
