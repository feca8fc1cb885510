// strace as the e2e suites run it: a program under it, its output to a log,
// with the options that choose the calls traced or the faults injected.
#ifndef TEST_HASH_TESTS_STRACE_H
#define TEST_HASH_TESTS_STRACE_H

#include <signal.h>

#include <chrono>
#include <concepts>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expected_report.h"
#include "support/temp_dir.h"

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

// One call in strace's log: its name, and its arguments and result as
// strace wrote them (with -y, each descriptor followed by its path:
// "3</proc>").
struct TracedCall {
    std::string name;
    std::string arguments;
    std::string result;
};

// The calls in the log at `path` that strace -f wrote, in order: each line
// "PID name(arguments) = result", the PID and the result padded with
// spaces. Signals and exits are left out.
inline std::vector<TracedCall> read_trace(const std::string& path) {
    std::vector<TracedCall> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));
        const std::size_t open = line.find('(', name);
        const std::size_t equals = line.rfind(" = ");
        if (name == std::string::npos || open == std::string::npos || equals == std::string::npos) continue;
        const std::size_t close = line.find_last_not_of(' ', equals);
        if (close <= open || line[close] != ')') continue;
        calls.push_back(
            {line.substr(name, open - name), line.substr(open + 1, close - open - 1), line.substr(equals + 3)});
    }
    return calls;
}

// The calls that make a descriptor or close one, for a trace= that
// descriptor_faults reads.
constexpr const char* kDescriptorCalls = "open,openat,openat2,creat,close,dup,dup2,dup3,fcntl";

// Where descriptor_faults starts in a run of the tool: the first open of
// its own (its /proc), after the loader's, which are not its.
constexpr const char* kToolsFirstOpen = "\"/proc\"";

// What a traced program did wrong with its descriptors, in its calls from
// the first whose arguments hold `from` on (a log of kDescriptorCalls at
// least): each descriptor it made without close-on-exec, which a program
// it started would inherit, and each not closed by the log's end. A close
// gives the number up whatever it returns, as Linux does. Empty if none.
inline std::vector<std::string> descriptor_faults(const std::vector<TracedCall>& calls, const std::string& from) {
    std::map<int, std::string> open;  // by number, the call that made it
    std::vector<std::string> faults;
    bool started = false;
    for (const TracedCall& c : calls) {
        started = started || c.arguments.find(from) != std::string::npos;
        if (!started) continue;
        if (c.name == "close") {
            open.erase(std::atoi(c.arguments.c_str()));
            continue;
        }
        const bool makes = c.name == "open" || c.name == "openat" || c.name == "openat2" || c.name == "creat" ||
                           c.name.rfind("dup", 0) == 0 ||
                           (c.name == "fcntl" && c.arguments.find("F_DUPFD") != std::string::npos);
        if (!makes || c.result.empty() || c.result[0] < '0' || c.result[0] > '9') continue;
        const std::string call = c.name + "(" + c.arguments + ") = " + c.result;
        if (c.arguments.find("O_CLOEXEC") == std::string::npos &&
            c.arguments.find("F_DUPFD_CLOEXEC") == std::string::npos) {
            faults.push_back("made without close-on-exec: " + call);
        }
        open[std::atoi(c.result.c_str())] = call;
    }
    for (const auto& [fd, call] : open) faults.push_back("left open: " + call);
    return faults;
}

// The when= of an injection into the `nth` call named `name` whose
// arguments `pick` picks: its place among all calls of that name, counted
// from 1, in `calls` (a log of a run without the fault that traced `name`).
// 0 if there is none.
template <std::predicate<const std::string&> Pick>
int inject_when(const std::vector<TracedCall>& calls, const std::string& name, Pick pick, int nth = 1) {
    int of_name = 0;
    int found = 0;
    for (const TracedCall& c : calls) {
        if (c.name != name) continue;
        ++of_name;
        if (pick(c.arguments) && ++found == nth) return of_name;
    }
    return 0;
}

// The same for the `nth` call whose arguments hold `holding`.
inline int inject_when(const std::vector<TracedCall>& calls, const std::string& name, const std::string& holding,
                       int nth = 1) {
    return inject_when(
        calls, name, [&](const std::string& arguments) { return arguments.find(holding) != std::string::npos; }, nth);
}

// A run of the tool under strace -f -y that logs the calls `trace` and
// takes `options` (-e inject=...): how it ended, or the report's four
// lines where it printed them, after which it is killed by the PID its
// first line names; and the calls logged.
struct TracedRun {
    Ended ended;                      // status -1 where it reported
    std::vector<std::string> report;  // its first four lines, if it printed them
    std::vector<TracedCall> calls;
};

inline TracedRun run_traced(const std::string& trace, const std::vector<std::string>& options,
                            const std::vector<std::string>& program, Input input = Input::ours) {
    TracedRun run;
    const TempDir dir;
    if (!dir.ok()) {
        run.ended.err = "(no temporary directory for the log)\n";
        return run;
    }
    const std::string log = dir.file("trace.log");
    std::vector<std::string> all = {"-y", "-e", "trace=" + trace};
    all.insert(all.end(), options.begin(), options.end());
    ChildProcess child(strace_command(log, all, program), input);
    if (child.started()) run.report = first_lines(child, 4, std::chrono::seconds(10));
    const pid_t reported = run.report.size() == 4 ? reported_pid(run.report[0]) : 0;
    if (reported != 0) kill(reported, SIGKILL);
    const Ended ended = run_to_exit(child);
    if (reported == 0) {
        run.ended = ended;
        std::string lines;
        for (const std::string& line : run.report) lines += line;
        run.ended.out.insert(0, lines);
        run.report.clear();
    }
    run.calls = read_trace(log);
    return run;
}

}  // namespace testing_support

#endif
