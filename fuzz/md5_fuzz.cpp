/*
 * Gives MD5's calls the member names that fuzz_one_input uses and passes it each fuzzer input.
 */
#include "md5/md5.h"
#include "split_fuzz.h"

namespace {

struct Md5 {
    using Ctx = MD5Ctx;
    static constexpr std::size_t size = 16;
    static const EVP_MD* evp() { return EVP_md5(); }
    static void init(Ctx* c) { MD5Init(c); }
    // The cast keeps only the low 32 bits, so n must stay below 4 GiB.
    static void update(Ctx* c, const std::uint8_t* p, std::size_t n) { MD5Update(c, p, static_cast<std::uint32_t>(n)); }
    static void finish(Ctx* c, std::uint8_t* out) { MD5Final(out, c); }
    // MD5 has no one-shot call, so this is a single update on a fresh context.
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        Ctx c;
        init(&c);
        update(&c, p, n);
        finish(&c, out);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_one_input<Md5>(data, size);
}
