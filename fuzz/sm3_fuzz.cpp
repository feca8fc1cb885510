#include "sm3/sm3.h"
#include "split_fuzz.h"

namespace {

// A zero-length run must be refused (-1) and change nothing; every other
// call must succeed.
struct Sm3 {
    using Ctx = sm3_ctx;
    static constexpr std::size_t size = 32;
    static const EVP_MD* evp() { return EVP_sm3(); }
    static void init(Ctx* c) {
        if (sm3_init(c) != 0) __builtin_trap();
    }
    static void update(Ctx* c, const std::uint8_t* p, std::size_t n) {
        if (sm3_update(c, p, static_cast<std::uint32_t>(n)) != (n == 0 ? -1 : 0)) __builtin_trap();
    }
    static void finish(Ctx* c, std::uint8_t* out) {
        if (sm3_finish(c, out) != 0) __builtin_trap();
    }
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        sm3(p, static_cast<std::int32_t>(n), out);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_one_input<Sm3>(data, size);
}
