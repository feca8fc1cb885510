// Prints the MD5 and SM3 digests of the empty message and of "abc", one
// line each, for consumer_test.sh to compare with the standards' vectors.
#include <cstdio>
#include <string_view>

#include "digests.h"

int main() {
    for (const std::string_view message : {std::string_view{""}, std::string_view{"abc"}}) {
        std::printf("md5 \"%.*s\" %s\n", static_cast<int>(message.size()), message.data(),
                    md5_hex(message).c_str());
        std::printf("sm3 \"%.*s\" %s\n", static_cast<int>(message.size()), message.data(),
                    sm3_hex(message).c_str());
    }
}
