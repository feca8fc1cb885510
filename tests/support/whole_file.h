// A file's bytes as the tests read them, apart from the reader under test.
#ifndef TEST_HASH_TESTS_WHOLE_FILE_H
#define TEST_HASH_TESTS_WHOLE_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// Every byte of the file, or none if it cannot be opened. The read stops at
// the first short one, so it never reads on from the end or an error.
inline std::vector<std::uint8_t> read_whole_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[65536];
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (got < sizeof chunk) break;
        }
        std::fclose(f);
    }
    return bytes;
}

}  // namespace testing_support

#endif
