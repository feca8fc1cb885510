// The pieces of SM3's compression that every variant of SM3_CF shares, for
// the variants' own files (compress_NAME.cpp) alone. Each variant's file
// compiles them for its own instructions, so they have internal linkage:
// no two variants share an out-of-line copy built for the other's CPU.
//
// Where one compiler, left to itself, emits slower code, the code carries a
// construct that emits no instruction of its own (a barrier, an unroll
// pragma, an attribute); docs/performance.md says what each is worth.
#ifndef TEST_HASH_SM3_COMPRESS_H
#define TEST_HASH_SM3_COMPRESS_H

#include <bit>
#include <cstdint>

namespace sm3_internal {
namespace {

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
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

#if defined(__clang__)
inline constexpr bool under_clang = true;
#else
inline constexpr bool under_clang = false;
#endif
inline constexpr bool under_gcc = !under_clang;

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

inline constexpr std::uint32_t T_early = 0x79cc4519;  // T_j, j = 0..15
inline constexpr std::uint32_t T_late = 0x7a879d8a;   // T_j, j = 16..63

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

}  // namespace
}  // namespace sm3_internal

#endif
