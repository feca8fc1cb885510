// Writes a C++ header of digests made by the build host's libcrypto, of
// every digest of support/digests.h by its EVP_MD there (none of our calls
// is made): of the tests' formula messages (support/message.h) of every
// length up to two blocks and a byte, which holds each length of the
// boundary table in digest_test.cpp, and, for md5_test, MD5's of the runs
// of zero bytes whose lengths reach the high word of its bit count.
//   host_digests OUTPUT
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/digests.h"
#include "support/hex.h"
#include "support/libcrypto_oracle.h"
#include "support/message.h"

namespace {

using testing_support::evp_digest;
using testing_support::message;
using testing_support::to_hex;

constexpr std::size_t kLongestMessage = 129;
constexpr std::size_t kZeroRuns[] = {std::size_t{1} << 29, (std::size_t{1} << 29) + 1};

bool write_table(std::FILE* out) {
    bool ok = std::fprintf(out,
                           "// Made by tests/helpers/host_digests with %s on the build host.\n"
                           "#include <cstddef>\n\n"
                           "namespace testing_support {\n\n"
                           "struct HostDigest {\n"
                           "    const char* digest;\n"
                           "    std::size_t length;\n"
                           "    const char* hex;\n"
                           "};\n\n"
                           "// message(length), salt 0.\n"
                           "inline constexpr HostDigest kHostMessageDigests[] = {\n",
                           OpenSSL_version(OPENSSL_VERSION)) > 0;
    // One row, or false where the EVP call failed: no table beats a wrong one.
    const auto row = [&](const char* digest, const EVP_MD* md, const std::vector<std::uint8_t>& m) {
        const std::string hex = to_hex(evp_digest(md, m.data(), m.size()));
        return !hex.empty() && std::fprintf(out, "    {\"%s\", %zu, \"%s\"},\n", digest, m.size(), hex.c_str()) > 0;
    };
    for (std::size_t n = 0; n <= kLongestMessage; ++n) {
        const std::vector<std::uint8_t> m = message(n);
        testing_support::for_each_digest([&]<class D>() { ok = ok && row(D::name, D::evp(), m); });
    }
    ok = ok && std::fputs("};\n\n// Runs of zero bytes.\n", out) >= 0;
    ok = ok && std::fputs("inline constexpr HostDigest kHostZeroRunDigests[] = {\n", out) >= 0;
    for (std::size_t n : kZeroRuns) {
        ok = ok && row(testing_support::Md5::name, testing_support::Md5::evp(), std::vector<std::uint8_t>(n));
    }
    return ok && std::fputs("};\n\n}  // namespace testing_support\n", out) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_digests OUTPUT\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) {
        std::perror(part.c_str());
        return 1;
    }
    const bool written = write_table(out);
    if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "host_digests: could not write %s\n", path.c_str());
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
