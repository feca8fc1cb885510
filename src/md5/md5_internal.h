// The MD5 module's private routines, declared for its own code and its tests
// only. Callers outside the module use md5.h.
#ifndef TEST_HASH_MD5_INTERNAL_H
#define TEST_HASH_MD5_INTERNAL_H

#include <cstdint>

namespace md5_internal {

// Rewrites `groups` (at least 1) consecutive 4-byte groups in place: each
// group, read as a little-endian number, is stored back as a native word.
// A no-op on little-endian hosts, a byte swap on big-endian ones; it is its
// own inverse, so it converts in both directions.
void byteReverse(std::uint8_t* buffer, std::uint32_t groups);

// RFC 1321 compression of one block into the four chaining words. `block`
// is read as sixteen native 32-bit words (after byteReverse, the message's
// little-endian words); it needs no alignment and is not written.
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]);

}  // namespace md5_internal

#endif
