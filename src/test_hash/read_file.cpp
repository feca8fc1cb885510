#include "test_hash/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A failed call's errno, kept across the free that follows.
char* fail_freeing(int error, char* block = nullptr) {
    std::free(block);
    errno = error;
    return nullptr;
}

// Why the call just made failed, for a caller that cleared errno before it:
// EIO where it set none, as a stream of fopencookie's may, never success nor
// a reason left from before.
int failure() { return errno != 0 ? errno : EIO; }

}  // namespace

char* read_file(const char* path, std::int32_t* length) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        return nullptr;
    }
    char* block = read_stream(stream, length);
    const int error = errno;
    std::fclose(stream);
    errno = error;  // fclose may have changed it
    return block;
}

char* read_stream(std::FILE* stream, std::int32_t* length) {
    // A failed seek leaves the position where it was, so ftell would measure
    // 0 and the image would hash as empty.
    errno = 0;
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        return fail_freeing(failure());
    }
    errno = 0;
    const long size = std::ftell(stream);
    if (size < 0) {
        return fail_freeing(failure());  // EOVERFLOW where long is 32 bits
    }
    // The length and the block size (length + 1) are both 32-bit signed.
    if (size >= INT32_MAX) {
        return fail_freeing(EFBIG);
    }

    // Zeroed, so that the NUL behind the data is there whatever the read
    // gives, and no count that comes from the file indexes the block. glibc
    // gives a large block (from 128 KiB, at first) as a fresh mapping, which
    // is zero already, so a large image pays nothing for the zeroing.
    auto* block = static_cast<char*>(std::calloc(static_cast<std::size_t>(size) + 1, 1));
    if (block == nullptr) {
        return fail_freeing(ENOMEM);
    }

    // Back to the start with fseek rather than rewind, which reports
    // nothing: a stream left at the end reads nothing. rewind would also
    // clear the error indicator, but nothing so far can have set it (a seek
    // or ftell that failed has ended the call); were one left, ferror below
    // would refuse the file, never pass a short image.
    errno = 0;
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        return fail_freeing(failure(), block);
    }
    // Files in /proc measure 0 and read 0 here; a file that shrank since it
    // was measured reads short. Either way the length is what arrived. A read
    // error is not a short file: it would pass off a truncated image as whole.
    errno = 0;
    const std::size_t got = std::fread(block, 1, static_cast<std::size_t>(size), stream);
    if (std::ferror(stream) != 0) {
        return fail_freeing(failure(), block);
    }
    *length = static_cast<std::int32_t>(got);
    return block;
}
