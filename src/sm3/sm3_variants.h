// SM3_CF's variants: the table of them, which the load-time pick (sm3.cpp),
// the build (src/sm3/CMakeLists.txt) and the tests read, and the CPU
// features each needs. For the module's own code and its tests only.
#ifndef TEST_HASH_SM3_VARIANTS_H
#define TEST_HASH_SM3_VARIANTS_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "sm3/sm3.h"

// Each x86 variant's CPU features, as both the target attribute and
// __builtin_cpu_supports spell them: an attribute takes a string literal
// alone, hence macros.
#define SM3_BMI2_FEATURES "bmi2"
#define SM3_AVX512_FEATURES "avx512f,avx512vl,bmi2"

// GCC's optimisation options for one function (the functions that take it
// say which and why). clang has no such attribute and needs none there; an
// attribute has no constexpr form, hence the macro.
#if defined(__clang__)
#define SM3_GCC_OPTIMIZE(...)
#else
#define SM3_GCC_OPTIMIZE(...) __attribute__((optimize(__VA_ARGS__)))
#endif

// For code that the loader runs while it relocates the program (the pick at
// load time), before any sanitizer's runtime has mapped its shadow memory or
// coverage counters: instrumented, it crashes a program built with
// AddressSanitizer or libFuzzer before main. clang 14 knows coverage as a
// no_sanitize kind, GCC as an attribute of its own; neither takes the
// other's spelling, and an attribute has no constexpr form, hence the macro.
#if defined(__clang__)
#define SM3_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "coverage")))
#else
#define SM3_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined"), no_sanitize_coverage))
#endif

namespace sm3_internal {

// What every variant is: SM3_CF's contract (sm3_internal.h).
using compress_fn = void(sm3_ctx* ctx, const std::uint8_t block[64]);

// Each variant, sm3_internal::compress_NAME, is the one definition in
// compress_NAME.cpp, which the build compiles where the table names it.
void compress_portable(sm3_ctx* ctx, const std::uint8_t block[64]);
#if defined(__x86_64__)
void compress_bmi2(sm3_ctx* ctx, const std::uint8_t block[64]);
void compress_avx512(sm3_ctx* ctx, const std::uint8_t block[64]);
#endif

// The CPU features a variant can need; bit i of a feature_set is
// feature_names[i].
inline constexpr const char* feature_names[] = {"bmi2", "avx512f", "avx512vl"};
using feature_set = std::uint32_t;

// The set that a list of feature names, separated by commas as the target
// attribute takes them, names. A name not in feature_names is no constant,
// and fails the build.
consteval feature_set features(std::string_view list) {
    feature_set set = 0;
    while (!list.empty()) {
        const std::string_view name = list.substr(0, list.find(','));
        list.remove_prefix(name.size() == list.size() ? name.size() : name.size() + 1);
        std::size_t i = 0;
        while (name != feature_names[i]) {
            ++i;
        }
        set |= feature_set{1} << i;
    }
    return set;
}

struct variant {
    const char* name;
    compress_fn* compress;
    feature_set needs;
};

// SM3_CF's variants, the fastest first: the load-time pick takes the first
// whose features this CPU has, and the last, which needs none, runs on every
// CPU and is what every other target builds alone. The build reads the names
// from the rows below (one a line, in this form).
inline constexpr variant variants[] = {
#if defined(__x86_64__)
    {"avx512", compress_avx512, features(SM3_AVX512_FEATURES)},
    {"bmi2", compress_bmi2, features(SM3_BMI2_FEATURES)},
#endif
    {"portable", compress_portable, features("")},
};
static_assert(variants[std::size(variants) - 1].needs == 0, "the last variant must run on every CPU");

// The row of that name. A name not in the table is no constant, and fails
// the build.
consteval variant variant_named(std::string_view name) {
    std::size_t i = 0;
    while (name != variants[i].name) {
        ++i;
    }
    return variants[i];
}

// The variant for a CPU that has the features `has`: the first whose
// features it has all of, the last at the latest, since that needs none.
// Row by row at compile time, so that no program holds the table as data:
// the load-time pick reads no memory that the loader has yet to relocate,
// and a program built on one variant names no other. Uninstrumented: the
// load-time pick runs it.
template <std::size_t Row = 0>
SM3_UNINSTRUMENTED constexpr variant pick(feature_set has) {
    constexpr variant row = variants[Row];
    if constexpr (row.needs == 0) {
        return row;
    } else {
        return (row.needs & ~has) == 0 ? row : pick<Row + 1>(has);
    }
}

#if defined(__x86_64__)
// The features of the table that this CPU has (and, for AVX-512, whose
// registers the OS saves, which __builtin_cpu_supports checks). The builtin
// takes its name as a literal only. Uninstrumented: the load-time pick runs
// it.
SM3_UNINSTRUMENTED inline feature_set cpu_features() {
    __builtin_cpu_init();
    feature_set has = 0;
    if (__builtin_cpu_supports("bmi2")) has |= features("bmi2");
    if (__builtin_cpu_supports("avx512f")) has |= features("avx512f");
    if (__builtin_cpu_supports("avx512vl")) has |= features("avx512vl");
    return has;
}
#endif

}  // namespace sm3_internal

#endif
