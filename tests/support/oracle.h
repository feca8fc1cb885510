// The reference digests that the tests compare against (each entry's
// oracle() in digests.h, by name for the modules' own tests and the
// report's).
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

#include "support/digests.h"
// The messages the references are taken of.
#include "support/message.h"

namespace testing_support {

constexpr bool kIndependentOracle = TEST_HASH_HAVE_LIBCRYPTO;

inline std::vector<std::uint8_t> md5_oracle(const std::uint8_t* data, std::size_t n) { return Md5::oracle(data, n); }

inline std::vector<std::uint8_t> sm3_oracle(const std::uint8_t* data, std::size_t n) { return Sm3::oracle(data, n); }

}  // namespace testing_support

#endif
