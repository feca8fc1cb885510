// Whether this test program, and so the tool built with it, runs under
// AddressSanitizer, whose runtime reserves address space and reads
// /proc/self/maps before main.
#ifndef TEST_HASH_TESTS_SANITIZER_H
#define TEST_HASH_TESTS_SANITIZER_H

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

}  // namespace testing_support

#endif
