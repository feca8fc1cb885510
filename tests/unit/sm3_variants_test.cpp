// Which of SM3_CF's variants the load-time pick gives a CPU, by the
// features the CPU has: a variant it cannot run dies of an illegal
// instruction, and one slower than it could run costs speed unseen. Only
// where the library holds every variant of the table (x86-64 with the pick
// at load time).
#include <gtest/gtest.h>

#include "sm3/sm3_variants.h"

namespace {

using sm3_internal::feature_set;
using sm3_internal::features;

struct PickCase {
    const char* cpu;
    feature_set has;
    const char* picked;
};

// CPUs by what they have; AVX-512 counts only with both F and VL, and the
// AVX-512 variant needs BMI2 as well.
constexpr PickCase kPickCases[] = {
    {"none of the features", features(""), "portable"},
    {"BMI2 alone (Haswell)", features("bmi2"), "bmi2"},
    {"AVX-512 F and VL, BMI2 (Skylake-X, Zen 4 and 5)", features("avx512f,avx512vl,bmi2"), "avx512"},
    {"AVX-512 F and VL without BMI2", features("avx512f,avx512vl"), "portable"},
    {"AVX-512 F without VL, BMI2 (Knights Landing)", features("avx512f,bmi2"), "bmi2"},
    {"AVX-512 VL without F, BMI2", features("avx512vl,bmi2"), "bmi2"},
};

TEST(Sm3Pick, GivesEachCpuTheFastestVariantItCanRun) {
    for (const PickCase& c : kPickCases) {
        SCOPED_TRACE(c.cpu);
        EXPECT_STREQ(sm3_internal::pick(c.has).name, c.picked);
    }
}

}  // namespace
