// SM3_CF for x86-64 CPUs with AVX-512 (F and VL, on 128-bit registers) and
// BMI2: the expansion four words a step, where vprold rotates a vector in
// one instruction and vpternlogd XORs three. The scalar expansion's
// instructions come before round 0 in program order and fill the reorder
// window, so the rounds wait for them; these, far fewer, leave the rounds
// room to start. (AVX2 has no vector rotate: three instructions for one,
// a loss here.) docs/performance.md has the figures.
#include <immintrin.h>

#include "sm3/sm3_compress.h"
#include "sm3/sm3_variants.h"

namespace sm3_internal {
namespace {

[[gnu::target(SM3_AVX512_FEATURES)]] [[gnu::always_inline]] inline void expand_words_avx512(std::uint32_t W[68]) {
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

}  // namespace

// GCC schedules this variant's instructions once more before it allocates
// registers (-fschedule-insns, off by default on x86-64), weighing register
// pressure (-fsched-pressure) so that the early order does not run out of
// registers; why that runs faster is not measured (this VM has no
// counters). Only here: the BMI2 variant measured no gain from it beyond
// what code placement alone moves (docs/performance.md). clang has no such
// attribute and builds the same code without it.
[[gnu::target(SM3_AVX512_FEATURES)]] SM3_GCC_OPTIMIZE("schedule-insns", "sched-pressure") void compress_avx512(
    sm3_ctx* ctx, const std::uint8_t block[64]) {
    std::uint32_t W[68];
    load_words(W, block);
    expand_words_avx512(W);
    compress_words<true>(ctx->state, W);
}

}  // namespace sm3_internal
