// The published digests every test takes them from, each with its source.
// MD5: the test suite of RFC 1321's appendix A.5. SM3: the two examples of
// GB/T 32905-2016's appendix A. The standards give no digest of a million
// "a" (nor SM3's of the empty message): those rows were made with the
// system's md5sum and openssl dgst -sm3, black boxes independent of this
// code, and are marked as such.
#ifndef TEST_HASH_TESTS_VECTORS_H
#define TEST_HASH_TESTS_VECTORS_H

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

struct PublishedVector {
    std::string message;
    const char* hex;
    const char* source;
};

inline std::string repeated(const std::string& piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

inline const std::vector<PublishedVector>& md5_vectors() {
    static const std::vector<PublishedVector> vectors = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "RFC 1321 A.5"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "RFC 1321 A.5"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "RFC 1321 A.5"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "RFC 1321 A.5"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "RFC 1321 A.5"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
         "RFC 1321 A.5"},
        {repeated("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a", "RFC 1321 A.5"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "md5sum"},
    };
    return vectors;
}

inline const std::vector<PublishedVector>& sm3_vectors() {
    static const std::vector<PublishedVector> vectors = {
        {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b", "openssl dgst -sm3"},
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0", "GB/T 32905-2016 example 1"},
        {repeated("abcd", 16), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732",
         "GB/T 32905-2016 example 2"},
        {std::string(1000000, 'a'), "c8aaf89429554029e231941a2acc0ad61ff2a5acd8fadd25847a3a732b3b02c3",
         "openssl dgst -sm3"},
    };
    return vectors;
}

// The rows whose message fits in one block with its padding (55 bytes or
// fewer), for the tests that pad a block by hand.
inline std::vector<PublishedVector> one_block(const std::vector<PublishedVector>& vectors) {
    std::vector<PublishedVector> fit;
    for (const PublishedVector& v : vectors) {
        if (v.message.size() <= 55) fit.push_back(v);
    }
    return fit;
}

// The rows whose source begins with `source`.
inline std::vector<PublishedVector> from_source(const std::vector<PublishedVector>& vectors,
                                                const std::string& source) {
    std::vector<PublishedVector> rows;
    for (const PublishedVector& v : vectors) {
        if (std::string(v.source).rfind(source, 0) == 0) rows.push_back(v);
    }
    return rows;
}

// The digest of `message` in the table, or nothing if it has no such row.
inline std::string digest_of(const std::vector<PublishedVector>& vectors, const std::string& message) {
    for (const PublishedVector& v : vectors) {
        if (v.message == message) return v.hex;
    }
    return "";
}

}  // namespace testing_support

#endif
