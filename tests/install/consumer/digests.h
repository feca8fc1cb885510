// The consumer's own interface over the digest libraries: hex digests of a
// string, from a shared library of its own, so that the static libraries
// must be position-independent to link into it.
#ifndef CONSUMER_DIGESTS_H
#define CONSUMER_DIGESTS_H

#include <string>
#include <string_view>

// Visible by name: the package test builds this library with hidden
// visibility, as a careful consumer would.
[[gnu::visibility("default")]] std::string md5_hex(std::string_view message);
[[gnu::visibility("default")]] std::string sm3_hex(std::string_view message);

#endif
