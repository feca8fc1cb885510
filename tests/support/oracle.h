// The reference digests that the tests compare against.
//
// With libcrypto (TEST_HASH_HAVE_LIBCRYPTO) the reference is its EVP digest,
// an independent implementation. Cross builds for hosts that have no
// libcrypto fall back on our own one-shot digest, which the published
// vectors pin down; that still catches every fault that depends on how a
// message is split or what a context held.
#ifndef TEST_HASH_TESTS_ORACLE_H
#define TEST_HASH_TESTS_ORACLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/calls.h"
// The messages the references are taken of; the benchmark reaches the
// formula, the calls and libcrypto's digest through this header.
#include "support/message.h"

#if TEST_HASH_HAVE_LIBCRYPTO
#include "support/libcrypto_oracle.h"
#endif

namespace testing_support {

#if TEST_HASH_HAVE_LIBCRYPTO
constexpr bool kIndependentOracle = true;
#else
constexpr bool kIndependentOracle = false;

inline std::vector<std::uint8_t> md5_oracle(const std::uint8_t* data, std::size_t n) {
    return Md5Calls::oneshot(data, n);
}

inline std::vector<std::uint8_t> sm3_oracle(const std::uint8_t* data, std::size_t n) {
    return Sm3Calls::oneshot(data, n);
}
#endif

}  // namespace testing_support

#endif
