#include "test_hash/command.h"

#include <cstdio>
#include <cstring>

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
