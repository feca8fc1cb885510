#include "digests.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "md5/md5.h"
#include "sm3/sm3.h"

// What a consumer's include path reaches: the public headers, and neither a
// module's internals nor the tool's.
#if __has_include("md5/md5_internal.h") || __has_include("sm3/sm3_internal.h")
#error "a digest module's internal header is visible to consumers"
#endif
#if __has_include("test_hash/own_image.h") || __has_include("test_hash/read_file.h")
#error "the tool's header is visible to consumers"
#endif

namespace {

template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& digest) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4U];
        text += digits[byte & 15U];
    }
    return text;
}

const std::uint8_t* bytes(std::string_view message) { return reinterpret_cast<const std::uint8_t*>(message.data()); }

}  // namespace

std::string md5_hex(std::string_view message) {
    MD5Ctx ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, bytes(message), static_cast<std::uint32_t>(message.size()));
    std::array<std::uint8_t, 16> digest{};
    MD5Final(digest.data(), &ctx);
    return hex(digest);
}

std::string sm3_hex(std::string_view message) {
    std::array<std::uint8_t, 32> digest{};
    sm3(bytes(message), static_cast<std::int32_t>(message.size()), digest.data());
    return hex(digest);
}
