// Prints the MD5 and SM3 digests of the empty message and of "abc", one
// line each, for consumer_test.sh to compare with the standards' vectors.
#include <cstdio>

#include "digests.h"

int main() {
    for (const char* message : {"", "abc"}) {
        std::printf("md5 \"%s\" %s\n", message, md5_hex(message).c_str());
        std::printf("sm3 \"%s\" %s\n", message, sm3_hex(message).c_str());
    }
}
