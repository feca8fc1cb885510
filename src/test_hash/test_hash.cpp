#include "test_hash/test_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char* fail_closing(std::FILE* stream, int error, char* block = nullptr) {
    std::free(block);
    std::fclose(stream);
    errno = error;  // free and fclose may have changed it
    return nullptr;
}

}  // namespace

char* read_file(const char* path, std::int32_t* length) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        return nullptr;
    }

    // A failed seek leaves the position where it was, so ftell would measure
    // 0 and the image would hash as empty.
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        return fail_closing(stream, errno);
    }
    const long size = std::ftell(stream);
    if (size < 0) {
        return fail_closing(stream, errno);  // EOVERFLOW where long is 32 bits
    }
    // The length and the block size (length + 1) are both 32-bit signed.
    if (size >= INT32_MAX) {
        return fail_closing(stream, EFBIG);
    }

    auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (block == nullptr) {
        return fail_closing(stream, ENOMEM);
    }

    // rewind reports nothing and clears the error indicator; errno is the
    // only sign that it failed, and a stream left at the end reads nothing.
    errno = 0;
    std::rewind(stream);
    if (errno != 0) {
        return fail_closing(stream, errno, block);
    }
    // Files in /proc measure 0 and read 0 here; a file that shrank since it
    // was measured reads short. Either way the length is what arrived. A read
    // error is not a short file: it would pass off a truncated image as whole.
    const std::size_t got = std::fread(block, 1, static_cast<std::size_t>(size), stream);
    if (std::ferror(stream) != 0) {
        return fail_closing(stream, errno != 0 ? errno : EIO, block);
    }
    block[got] = '\0';
    std::fclose(stream);

    *length = static_cast<std::int32_t>(got);
    return block;
}

int flush_report() {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return 0;
    }
    return errno != 0 ? errno : EIO;
}

int print_md5_line(const std::uint8_t digest[16]) {
    std::printf("md5sum result: ");
    for (int i = 0; i < 16; ++i) {
        std::printf("%02x", static_cast<unsigned>(digest[i]));
    }
    std::putchar('\n');
    return flush_report();
}

int print_sm3_line(const std::uint8_t digest[32]) {
    for (int i = 0; i < 32; ++i) {
        std::printf(" %02x ", static_cast<unsigned>(digest[i]));
    }
    std::putchar('\n');
    return flush_report();
}

int my_system(const char* command) {
    char result[10240];
    char line[1024];
    std::memset(result, 0, sizeof result);
    std::memset(line, 0, sizeof line);

    std::FILE* stream = popen(command, "r");
    if (stream == nullptr) {
        std::puts("popen error!");
        return -1;
    }

    std::size_t used = 0;  // strlen(result), kept so no piece rescans it
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        // Once full, go on reading and dropping: a command that finds its
        // pipe closed would die of SIGPIPE before its end.
        const std::size_t room = sizeof result - 1 - used;
        if (room != 0) {
            std::strncat(result + used, line, room);
            used += std::strlen(result + used);
        }
    }

    const int status = pclose(stream);
    std::printf("md5sum result: %s\n", result);
    return status;
}
