// Runs a callable with the process's standard output (the file descriptor,
// not only the C stream) sent to a temporary file, and returns every byte
// written. Output of child processes that inherit the descriptor is caught
// too.
#ifndef TEST_HASH_TESTS_CAPTURE_H
#define TEST_HASH_TESTS_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testing_support {

// All that is left in `stream` from its current position on. The read stops
// at the first short one, the end or an error, so it never reads again from
// a stream that reached either.
inline std::string rest_of(std::FILE* stream) {
    std::string out;
    char chunk[4096];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        out.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(stream) != 0) out += "<read error>";
    return out;
}

template <class Fn>
std::string capture_stdout(Fn&& fn) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) return "<no temporary file>";
    const int sink_fd = fileno(sink);
    const int saved = dup(STDOUT_FILENO);
    if (sink_fd < 0 || saved < 0 || dup2(sink_fd, STDOUT_FILENO) < 0) {
        if (saved >= 0) close(saved);
        std::fclose(sink);
        return "<standard output not redirected>";
    }
    fn();
    std::fflush(stdout);
    const bool restored = dup2(saved, STDOUT_FILENO) >= 0;
    close(saved);

    std::string out = restored ? "" : "<standard output not restored>";
    if (std::fseek(sink, 0, SEEK_SET) == 0) {
        out += rest_of(sink);
    } else {
        out += "<temporary file not rewound>";
    }
    std::fclose(sink);
    return out;
}

}  // namespace testing_support

#endif
