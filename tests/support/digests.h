// The digests of this project, one entry each, for the tests, the fuzzers
// and the benchmark: what holds for any streaming digest is written once and
// taken over AllDigests. An entry gives the module's name (its folder under
// src/, the CMake list of the top CMakeLists.txt), the name that tests and
// the benchmark show, the digest's size, its calls in one face, its
// published vectors, and what each other library calls the same digest
// (none where the library lacks it). Adding a digest:
// docs/CONTRIBUTING.md, "How to add a digest".
#ifndef TEST_HASH_TESTS_DIGESTS_H
#define TEST_HASH_TESTS_DIGESTS_H

#if TEST_HASH_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif
#if TEST_HASH_HAVE_CRYPTOPP
// Crypto++ keeps MD5 in its Weak namespace, which its header declares only
// when asked to.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/sm3.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "md5/md5.h"
#include "sm3/sm3.h"
#include "support/vectors.h"
#if TEST_HASH_HAVE_LIBCRYPTO
#include "support/libcrypto_oracle.h"
#endif

namespace testing_support {

// What each entry makes of its own calls in the same way: whole() is init,
// one update and finish, as a caller makes a digest of one buffer;
// oneshot() as a vector; oracle() is the reference digest, libcrypto's where
// it is built, else our one-shot (which the published vectors pin down).
template <class Self>
struct FromCalls {
public:
    static void whole(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        typename Self::Ctx c;
        Self::init(&c);
        Self::update(&c, p, n);
        Self::finish(&c, out);
    }
    static std::vector<std::uint8_t> oneshot(const std::uint8_t* p, std::size_t n) {
        std::vector<std::uint8_t> out(Self::size);
        Self::oneshot(p, n, out.data());
        return out;
    }
    static std::vector<std::uint8_t> oracle(const std::uint8_t* p, std::size_t n) {
#if TEST_HASH_HAVE_LIBCRYPTO
        return evp_digest(Self::evp(), p, n);
#else
        return oneshot(p, n);
#endif
    }

private:
    // Only an entry may derive from it (clang-tidy 19's CRTP check).
    FromCalls() = default;
    friend Self;
};

// init, update and finish say whether the call returned what it must: SM3
// refuses a zero-length run (-1) and must change nothing then, and succeeds
// (0) otherwise; MD5's calls return nothing. oneshot() is the module's
// one-shot call, or whole() where it has none (own_oneshot). evp() is
// libcrypto's digest, gcrypt libgcrypt's name for it (gcry_md_map_name),
// botan Botan's (HashFunction::create), Cryptopp Crypto++'s class.
struct Md5 : FromCalls<Md5> {
    using FromCalls::oneshot;
    static constexpr std::string_view module = "md5";
    static constexpr const char* name = "MD5";
    using Ctx = MD5Ctx;
    static constexpr std::size_t size = 16;
    static constexpr bool own_oneshot = false;
    static bool init(Ctx* c) {
        MD5Init(c);
        return true;
    }
    static bool update(Ctx* c, const std::uint8_t* p, std::size_t n) {
        MD5Update(c, p, static_cast<std::uint32_t>(n));
        return true;
    }
    static bool finish(Ctx* c, std::uint8_t* out) {
        MD5Final(out, c);
        return true;
    }
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) { whole(p, n, out); }
    static const std::vector<PublishedVector>& vectors() { return md5_vectors(); }
#if TEST_HASH_HAVE_LIBCRYPTO
    static const EVP_MD* evp() { return EVP_md5(); }
#endif
    static constexpr const char* gcrypt = "MD5";
    static constexpr const char* botan = "MD5";
#if TEST_HASH_HAVE_CRYPTOPP
    using Cryptopp = CryptoPP::Weak::MD5;
#endif
};

struct Sm3 : FromCalls<Sm3> {
    using FromCalls::oneshot;
    static constexpr std::string_view module = "sm3";
    static constexpr const char* name = "SM3";
    using Ctx = sm3_ctx;
    static constexpr std::size_t size = 32;
    static constexpr bool own_oneshot = true;
    static bool init(Ctx* c) { return sm3_init(c) == 0; }
    static bool update(Ctx* c, const std::uint8_t* p, std::size_t n) {
        return sm3_update(c, p, static_cast<std::uint32_t>(n)) == (n == 0 ? -1 : 0);
    }
    static bool finish(Ctx* c, std::uint8_t* out) { return sm3_finish(c, out) == 0; }
    static void oneshot(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
        sm3(p, static_cast<std::int32_t>(n), out);
    }
    static const std::vector<PublishedVector>& vectors() { return sm3_vectors(); }
#if TEST_HASH_HAVE_LIBCRYPTO
    static const EVP_MD* evp() { return EVP_sm3(); }
#endif
    static constexpr const char* gcrypt = "SM3";
    static constexpr const char* botan = "SM3";
#if TEST_HASH_HAVE_CRYPTOPP
    using Cryptopp = CryptoPP::SM3;
#endif
};

// Every digest, in no order that anything may rely on.
using AllDigests = std::tuple<Md5, Sm3>;

// f.template operator()<D>() for each digest D.
template <class F>
void for_each_digest(F&& f) {
    [&]<class... Ds>(std::tuple<Ds...>*) { (f.template operator()<Ds>(), ...); }(static_cast<AllDigests*>(nullptr));
}

// The entries' module names, for a check against the build's list.
inline constexpr auto kDigestModules = []<class... Ds>(std::tuple<Ds...>*) {
    return std::array<std::string_view, sizeof...(Ds)>{Ds::module...};
}(static_cast<AllDigests*>(nullptr));

// The entry of a module name (a program built for one digest):
// DigestNamed<digest_index("sm3")>.
constexpr std::size_t digest_index(std::string_view module) {
    std::size_t i = 0;
    while (i < kDigestModules.size() && kDigestModules[i] != module) ++i;
    return i;
}

template <std::size_t I>
struct DigestAt {
    static_assert(I < std::tuple_size_v<AllDigests>, "no entry in AllDigests has that module name");
    using type = std::tuple_element_t<I, AllDigests>;
};
template <std::size_t I>
using DigestNamed = typename DigestAt<I>::type;

}  // namespace testing_support

#endif
