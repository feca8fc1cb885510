// SM3_CF for x86-64 CPUs with BMI2: the portable code, built for BMI2's
// rorx, which rotates into a fresh register and so saves the copy that
// nearly every rotation here otherwise needs (docs/performance.md).
#include "sm3/sm3_compress.h"
#include "sm3/sm3_variants.h"

namespace sm3_internal {

[[gnu::target(SM3_BMI2_FEATURES)]] void compress_bmi2(sm3_ctx* ctx, const std::uint8_t block[64]) {
    std::uint32_t W[68];
    load_words(W, block);
    expand_words(W);
    compress_words<false>(ctx->state, W);
}

}  // namespace sm3_internal
