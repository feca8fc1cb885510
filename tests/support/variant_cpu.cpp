// Linked into a test program built on one of SM3_CF's variants alone
// (TEST_HASH_VARIANT, its name in the table of sm3/sm3_variants.h): where
// this CPU lacks a feature that the table says the variant needs, every test
// of the program skips, saying which, in place of dying of an illegal
// instruction. The test program gets the same definition as the library.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

#include "sm3/sm3_variants.h"

namespace {

// The first feature of the variant's that this CPU lacks, or null.
const char* missing_feature() {
    // At compile time: the program holds the variant's code alone.
    constexpr sm3_internal::feature_set needs = sm3_internal::variant_named(TEST_HASH_VARIANT).needs;
    const sm3_internal::feature_set lacks = needs & ~sm3_internal::cpu_features();
    for (std::size_t i = 0; i < std::size(sm3_internal::feature_names); ++i) {
        if ((lacks >> i & 1) != 0) {
            return sm3_internal::feature_names[i];
        }
    }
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
