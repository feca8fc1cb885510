// strace as the e2e suites run it: a program under it, its output to a log,
// with the options that choose the calls traced or the faults injected.
#ifndef TEST_HASH_TESTS_STRACE_H
#define TEST_HASH_TESTS_STRACE_H

#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

constexpr const char* kStrace = "/usr/bin/strace";

// `program` with its arguments under strace -f, which writes to `log` and
// takes `options` (-e ..., -P ...). LeakSanitizer cannot run in a traced
// process, so a sanitizer build's leak check is off there.
inline std::vector<std::string> strace_command(const std::string& log, const std::vector<std::string>& options,
                                               const std::vector<std::string>& program) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {kStrace, "-f", "-qq", "-o", log};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-E", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
}

// strace's own words when the kernel or a sandbox forbids tracing.
inline bool cannot_trace(const std::string& err) {
    return err.find("strace:") != std::string::npos && err.find("ptrace") != std::string::npos;
}

}  // namespace testing_support

#endif
