// Starts a program with its standard output and error on pipes, reads its
// output line by line against a deadline, and kills and reaps it at the end.
#ifndef TEST_HASH_TESTS_CHILD_PROCESS_H
#define TEST_HASH_TESTS_CHILD_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// What the child gets as its standard input: ours, or none (descriptor 0
// closed), so that the first descriptor it opens is 0.
enum class Input : std::uint8_t { ours, closed };

// What a run is named by where its standard input was closed, for a
// trace: there the first descriptor the tool opens is 0, which each check
// must take for one.
inline std::string with_input(Input input) { return input == Input::closed ? ", standard input closed" : ""; }

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    explicit ChildProcess(const std::vector<std::string>& argv, Input input = Input::ours) {
        // Close-on-exec, so that the child holds no copy of either pipe
        // beside its standard output and error (dup2 clears the flag there).
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        if (input == Input::closed) posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // SIGPIPE starts at its default action even where the test runner
        // ignores it, so that a test sees what a user's shell gives the tool.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }

    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output with its newline, or nothing if none
    // is complete by the deadline or the output ended.
    std::optional<std::string> read_line(Clock::time_point deadline) {
        for (;;) {
            const std::size_t nl = out_buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = out_buf_.substr(0, nl + 1);
                out_buf_.erase(0, nl + 1);
                return line;
            }
            if (!read_some(out_fd_, out_buf_, deadline)) return std::nullopt;
        }
    }

    // Everything until both pipes close, then the wait status.
    int wait_for_exit(std::string& out, std::string& err, Clock::time_point deadline) {
        while (read_some(out_fd_, out_buf_, deadline)) {
        }
        while (read_some(err_fd_, err, deadline)) {
        }
        out = out_buf_;
        int status = -1;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            usleep(10000);
        }
        return -1;
    }

    // Closes our end of the child's standard output: its next write finds a
    // pipe with no reader.
    void close_output() {
        if (out_fd_ >= 0) close(out_fd_);
        out_fd_ = -1;
    }

    // Ends the child with `sig` and returns its wait status.
    int stop(int sig = SIGTERM) {
        int status = -1;
        kill(pid_, sig);
        if (waitpid(pid_, &status, 0) == pid_) reaped_ = true;
        return status;
    }

private:
    static bool read_some(int fd, std::string& buf, Clock::time_point deadline) {
        if (fd < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    std::string out_buf_;
};

// The child's first `n` lines of standard output, as they arrive; fewer if
// they have not all come within `within`. The report's four lines come at
// once, on a pipe too, since the tool flushes each line: 3 s is long for it.
inline std::vector<std::string> first_lines(ChildProcess& child, int n = 4,
                                            ChildProcess::Clock::duration within = std::chrono::seconds(3)) {
    const ChildProcess::Clock::time_point deadline = ChildProcess::Clock::now() + within;
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) {
        std::optional<std::string> line = child.read_line(deadline);
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

// How a child that ran to its end ended: its wait status (-1 if it had not
// ended in time) and all it wrote.
struct Ended {
    int status = -1;
    std::string out;
    std::string err;

    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Reads all the child writes until it ends, for at most `within`. A child
// that never started has status -1 and says so on its standard error, so
// that no test of the status or the output passes.
inline Ended run_to_exit(ChildProcess& child, ChildProcess::Clock::duration within = std::chrono::seconds(20)) {
    Ended e;
    if (!child.started()) {
        e.err = "(the program did not start)\n";
        return e;
    }
    e.status = child.wait_for_exit(e.out, e.err, ChildProcess::Clock::now() + within);
    return e;
}

// Starts argv and runs it to its end.
inline Ended run_to_exit(const std::vector<std::string>& argv,
                         ChildProcess::Clock::duration within = std::chrono::seconds(20), Input input = Input::ours) {
    ChildProcess child(argv, input);
    return run_to_exit(child, within);
}

// How a forked child ended: its exit status, or the signal that killed it.
struct ChildExit {
    bool exited;
    int status;  // the exit status where it exited, else the signal
};

// Runs `body` in a forked child of this process and ends the child with
// the number it returns, for a test whose step must not touch this process
// (a seccomp filter, a namespace, a limit, a closed descriptor). Buffered
// output is flushed first, so that the child writes none of it again.
template <class Body>
ChildExit exit_of_child(Body&& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {false, 0};
    if (child == 0) _exit(static_cast<int>(body()));
    int status = 0;
    if (waitpid(child, &status, 0) != child) return {false, 0};
    return WIFEXITED(status) ? ChildExit{true, WEXITSTATUS(status)} : ChildExit{false, WTERMSIG(status)};
}

}  // namespace testing_support

#endif
