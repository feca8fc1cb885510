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

template <class Fn>
std::string capture_stdout(Fn&& fn) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) return "<no temporary file>";
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string out;
    std::rewind(sink);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, sink)) != 0) out.append(chunk, got);
    std::fclose(sink);
    return out;
}

}  // namespace testing_support

#endif
