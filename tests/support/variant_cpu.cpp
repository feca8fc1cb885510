// Linked into a test program built on one variant of a module's code
// (TEST_HASH_VARIANT_*): where this CPU cannot run that variant, every test
// of the program skips, saying why, in place of dying of an illegal
// instruction. The test program gets the same definition as the library.
#include <gtest/gtest.h>

namespace {

// The first feature of the variant's that this CPU lacks, or null. The
// builtin takes its name as a literal only.
const char* missing_feature() {
#if defined(__x86_64__)
    __builtin_cpu_init();
#if defined(TEST_HASH_VARIANT_AVX512)
    if (!__builtin_cpu_supports("avx512f")) return "avx512f";
    if (!__builtin_cpu_supports("avx512vl")) return "avx512vl";
#endif
#if defined(TEST_HASH_VARIANT_AVX512) || defined(TEST_HASH_VARIANT_BMI2)
    if (!__builtin_cpu_supports("bmi2")) return "bmi2";
#endif
#endif
    return nullptr;
}

class VariantCpu : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* missing = missing_feature()) {
            GTEST_SKIP() << "this CPU lacks " << missing << ", which this variant's code needs";
        }
    }
};

// GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kRegistered = ::testing::AddGlobalTestEnvironment(new VariantCpu);

}  // namespace
