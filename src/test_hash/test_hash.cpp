#include "test_hash/test_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char* fail_closing(std::FILE* stream, int error) {
    std::fclose(stream);
    errno = error;  // fclose may have changed it
    return nullptr;
}

void end_line() {
    std::putchar('\n');
    std::fflush(stdout);
}

}  // namespace

char* read_file(const char* path, std::int32_t* length) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        return nullptr;
    }

    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    if (size < 0) {
        return fail_closing(stream, errno);
    }
    // The length and the block size (length + 1) are both 32-bit signed.
    if (size >= INT32_MAX) {
        return fail_closing(stream, EFBIG);
    }

    auto* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1));
    if (block == nullptr) {
        return fail_closing(stream, ENOMEM);
    }

    std::rewind(stream);
    // Files in /proc measure 0 and read 0 here; a file that shrank since it
    // was measured reads short. Either way the length is what arrived.
    const std::size_t got = std::fread(block, 1, static_cast<std::size_t>(size), stream);
    block[got] = '\0';
    std::fclose(stream);

    *length = static_cast<std::int32_t>(got);
    return block;
}

void print_md5_line(const std::uint8_t digest[16]) {
    std::printf("md5sum result: ");
    for (int i = 0; i < 16; ++i) {
        std::printf("%02x", static_cast<unsigned>(digest[i]));
    }
    end_line();
}

void print_sm3_line(const std::uint8_t digest[32]) {
    for (int i = 0; i < 32; ++i) {
        std::printf(" %02x ", static_cast<unsigned>(digest[i]));
    }
    end_line();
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
