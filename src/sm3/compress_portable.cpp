// SM3_CF for every CPU: the expansion one word a step.
#include "sm3/sm3_compress.h"
#include "sm3/sm3_variants.h"

namespace sm3_internal {

void compress_portable(sm3_ctx* ctx, const std::uint8_t block[64]) {
    std::uint32_t W[68];
    load_words(W, block);
    expand_words(W);
    compress_words<false>(ctx->state, W);
}

}  // namespace sm3_internal
