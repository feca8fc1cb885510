// The fuzz target of one digest, the entry of support/digests.h whose
// module the build names (TEST_HASH_FUZZ_DIGEST, "md5"). The input is read as
//   [junk byte][cut count c][c little-endian 16-bit cut points][message]
// The context is filled with the junk byte, the message is fed through the
// streaming calls in the pieces the cuts make (zero-length pieces included),
// and the digest must equal the one-shot digest and libcrypto's digest of
// the whole message. Any difference, or a call that returns what it must
// not (SM3 refuses a zero-length run and accepts every other), traps. The
// digests' calls and libcrypto's are the tests' (tests/support/digests.h,
// libcrypto_oracle.h).
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/digests.h"
#include "support/libcrypto_oracle.h"

namespace {

template <class D>
int fuzz_one_input(const std::uint8_t* input, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t junk = input[0];
    const std::size_t cut_count = input[1] % 16;
    std::size_t at = 2;
    if (size < at + 2 * cut_count) return 0;
    const std::uint8_t* cut_bytes = input + at;
    at += 2 * cut_count;
    const std::uint8_t* msg = input + at;
    const std::size_t n = size - at;

    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cut_count; ++i) {
        cuts.push_back((cut_bytes[2 * i] | static_cast<std::size_t>(cut_bytes[2 * i + 1]) << 8) % (n + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(n);

    typename D::Ctx ctx;
    std::memset(&ctx, junk, sizeof ctx);
    std::uint8_t streamed[D::size];
    if (!D::init(&ctx)) __builtin_trap();
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (!D::update(&ctx, msg + from, cut - from)) __builtin_trap();
        from = cut;
    }
    if (!D::finish(&ctx, streamed)) __builtin_trap();

    std::uint8_t oneshot[D::size];
    D::oneshot(msg, n, oneshot);

    std::uint8_t reference[EVP_MAX_MD_SIZE];
    if (!testing_support::evp_digest_into(D::evp(), msg, n, reference)) __builtin_trap();
    if (std::memcmp(streamed, reference, D::size) != 0 || std::memcmp(oneshot, reference, D::size) != 0) {
        __builtin_trap();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using D = testing_support::DigestNamed<testing_support::digest_index(TEST_HASH_FUZZ_DIGEST)>;
    return fuzz_one_input<D>(data, size);
}
