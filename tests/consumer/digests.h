// The consumer's own interface over the digest libraries: hex digests of a
// string, from a shared library of its own, so that the static libraries
// must be position-independent to link into it.
#ifndef CONSUMER_DIGESTS_H
#define CONSUMER_DIGESTS_H

#include <string>
#include <string_view>

std::string md5_hex(std::string_view message);
std::string sm3_hex(std::string_view message);

#endif
