// Writes a C++ header of MD5 and SM3 digests made by the build host's
// libcrypto: of the tests' formula messages (support/message.h) of every
// length up to two blocks and a byte, which holds each length of the
// boundary table in digest_test.cpp, and of the runs of zero bytes whose
// lengths reach the high word of MD5's bit count.
//   host_digests OUTPUT
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/libcrypto_oracle.h"
#include "support/message.h"

namespace {

using testing_support::md5_oracle;
using testing_support::message;
using testing_support::sm3_oracle;
using testing_support::to_hex;

constexpr std::size_t kLongestMessage = 129;
constexpr std::size_t kZeroRuns[] = {std::size_t{1} << 29, (std::size_t{1} << 29) + 1};

bool write_table(std::FILE* out) {
    bool ok = std::fprintf(out,
                           "// Made by tests/helpers/host_digests with %s on the build host.\n"
                           "#include <cstddef>\n\n"
                           "namespace testing_support {\n\n"
                           "struct HostDigest {\n"
                           "    std::size_t length;\n"
                           "    const char* md5;\n"
                           "    const char* sm3;\n"
                           "};\n\n"
                           "// message(length), salt 0.\n"
                           "inline constexpr HostDigest kHostMessageDigests[] = {\n",
                           OpenSSL_version(OPENSSL_VERSION)) > 0;
    for (std::size_t n = 0; n <= kLongestMessage; ++n) {
        const std::vector<std::uint8_t> m = message(n);
        const std::string md5 = to_hex(md5_oracle(m.data(), n));
        const std::string sm3 = to_hex(sm3_oracle(m.data(), n));
        // An empty digest is a failed EVP call; no table beats a wrong one.
        if (md5.empty() || sm3.empty()) return false;
        ok = ok && std::fprintf(out, "    {%zu, \"%s\", \"%s\"},\n", n, md5.c_str(), sm3.c_str()) > 0;
    }
    ok = ok && std::fputs("};\n\n// Runs of zero bytes; MD5 only.\n", out) >= 0;
    ok = ok && std::fputs("inline constexpr HostDigest kHostZeroRunDigests[] = {\n", out) >= 0;
    for (std::size_t n : kZeroRuns) {
        const std::vector<std::uint8_t> zeros(n);
        const std::string md5 = to_hex(md5_oracle(zeros.data(), n));
        if (md5.empty()) return false;
        ok = ok && std::fprintf(out, "    {%zu, \"%s\", nullptr},\n", n, md5.c_str()) > 0;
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
