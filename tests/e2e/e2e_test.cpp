// The built test_hash, run for real with its output on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expected_report.h"
#include "support/hex.h"
#include "support/refusal.h"
#include "support/strace.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ChildProcess;
using Clock = ChildProcess::Clock;
using namespace std::chrono_literals;

const std::string kExe = TEST_HASH_EXE;

// The report of its own image at once, and the same whatever the arguments:
// it takes no options, so none may change the report or be taken for a
// file to hash.
TEST(SelfHashRun, PrintsTheReportOfItsOwnImageAtOnceWhateverItsArguments) {
    const auto expected = testing_support::expected_report(kExe);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"no arguments", {}},
        {"options, an empty word, a file", {"--help", "-v", "", "two words", "/etc/passwd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{kExe};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess child(argv);
        ASSERT_TRUE(child.started());
        const std::vector<std::string> lines = testing_support::first_lines(child);
        EXPECT_EQ(lines, testing_support::report_lines(child.pid(), expected))
            << "the first four lines must arrive within the deadline";

        // The default action of SIGTERM ends it: no handler of its own.
        const int status = child.stop(SIGTERM);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
}

// The descriptors this process would hand a program it starts: those
// without close-on-exec. The listing's own is opened close-on-exec.
std::set<int> inherited_descriptors() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(fd);
    }
    return fds;
}

// What `pid` has open, by number, with each one's target for a message.
std::set<int> open_descriptors_of(pid_t pid, std::string& targets) {
    std::set<int> fds;
    const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        fds.insert(std::stoi(entry.path().filename().string()));
        std::error_code ignored;
        targets += " " + entry.path().filename().string() + " -> " +
                   std::filesystem::read_symlink(entry.path(), ignored).string();
    }
    return fds;
}

// Started with standard input closed, the tool's first open of its image is
// descriptor 0, a good one. And while it reports, it holds open what it was
// started with and nothing more: both opens of its image are closed.
TEST(SelfHashRun, StartedWithoutStandardInputItReportsAndHoldsNoImageOpen) {
    const auto expected = testing_support::expected_report(kExe);
    const struct {
        const char* name;
        const char* shell;  // runs the tool as "$0"
        bool has_input;
    } cases[] = {
        {"standard input as ours", "exec \"$0\"", true},
        {"standard input closed", "exec \"$0\" <&-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<int> started_with = inherited_descriptors();
        started_with.insert({STDOUT_FILENO, STDERR_FILENO});  // the pipes we read
        if (!c.has_input) started_with.erase(STDIN_FILENO);
        ChildProcess child({"/bin/sh", "-c", c.shell, kExe});
        ASSERT_TRUE(child.started());
        const std::vector<std::string> lines = testing_support::first_lines(child);
        EXPECT_EQ(lines, testing_support::report_lines(child.pid(), expected))
            << "the first four lines must arrive within the deadline";
        // In its pause now, the report made.
        std::string targets;
        EXPECT_EQ(open_descriptors_of(child.pid(), targets), started_with) << "open:" << targets;
    }
}

// An execute-only copy started by an unprivileged user: the kernel lets it
// run but not read its own image. Run as root, the copy is started as
// nobody, since root may read any file.
TEST(SelfHashRun, UnreadableImageIsReportedOnStandardErrorWithStatus1) {
    const char* setpriv = "/usr/bin/setpriv";
    const bool root = geteuid() == 0;
    if (root && access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to start the copy as nobody";

    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir.file("test_hash");
    std::filesystem::copy_file(kExe, copy);
    ASSERT_EQ(chmod(copy.c_str(), 0111), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);

    std::vector<std::string> argv{copy};
    if (root) argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", copy};
    ChildProcess child(argv);
    ASSERT_TRUE(child.started());
    std::string out;
    std::string err;
    const int status = child.wait_for_exit(out, err, Clock::now() + 10s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", stderr: " << err;
    // setpriv's own failure to start the copy (a temporary directory that
    // nobody may enter, or one mounted noexec) says nothing about the tool.
    if (err.rfind("setpriv:", 0) == 0) GTEST_SKIP() << "the copy cannot run as nobody here: " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, "");
    // setpriv execs in place, so the tool's PID is the child's.
    EXPECT_EQ(err, testing_support::refusal_line(std::to_string(child.pid()), "Permission denied"));
}

std::string real_path(const std::string& path) { return std::filesystem::canonical(path).string(); }

using testing_support::refusal_reason;
using testing_support::run_to_exit;

using testing_support::cannot_trace;
using testing_support::kStrace;

// Which calls of a traced program a fault is injected into, counted from 1.
enum class Calls : std::uint8_t {
    OnItsFile,  // those on the program's own file alone
    All,
};

// `program` with its arguments under strace, the fault `inject` applied to
// the calls `calls`.
std::vector<std::string> under_strace(const std::string& inject, const std::vector<std::string>& program,
                                      Calls calls = Calls::OnItsFile) {
    std::vector<std::string> options;
    if (calls == Calls::OnItsFile) options = {"-P", real_path(program[0])};
    options.insert(options.end(), {"-e", "inject=" + inject});
    return testing_support::strace_command("/dev/null", options, program);
}

// The runs with faults injected by strace. Without strace, or without the
// right to trace (a container's seccomp policy, a kernel's ptrace scope),
// each of these tests skips and says why; found able to trace once, a run
// that cannot trace is a failure.
class SelfHashRunUnderStrace : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no strace: apt-get install strace";
        // A fault that never comes: /bin/true makes no 65535th read.
        const testing_support::Ended e =
            run_to_exit(under_strace("read:error=EIO:when=65535", {"/bin/true"}, Calls::All));
        if (cannot_trace(e.err)) GTEST_SKIP() << "strace cannot trace here: " << e.err;
        ASSERT_TRUE(e.exited_with(0)) << "status " << e.status << ", stderr: " << e.err;
    }

    // Runs argv to its end: its wait status, with what it wrote.
    static int run_traced(const std::vector<std::string>& argv, std::string& out, std::string& err) {
        testing_support::Ended e = run_to_exit(argv);
        EXPECT_FALSE(cannot_trace(e.err)) << e.err;
        out = std::move(e.out);
        err = std::move(e.err);
        return e.status;
    }

    // The tool run under strace with one injected fault, which must make it
    // refuse its image: exit status 1 and nothing on standard output. Its
    // standard error.
    static std::string run_refusing(const std::string& inject, Calls calls = Calls::OnItsFile) {
        std::string out;
        std::string err;
        const int status = run_traced(under_strace(inject, {kExe}, calls), out, err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << ", stdout: " << out;
        EXPECT_EQ(out, "");
        return err;
    }
};

// A failed read or seek of the image must never pass for a short image:
// hashed, it would print the digests of a truncated (or empty) file as the
// tool's own. The message names the failed call's own reason.
struct InjectedFault {
    std::string inject;   // strace -e inject=...
    std::string reason;   // strerror's words for the injected error
    const char* catches;  // the check that the fault gets past without it
    Calls calls = Calls::OnItsFile;
};

// The calls that a traced run of the tool without faults makes (-e `trace`,
// and any `filter` such as -P FILE), until it has reported; empty if the run
// could not be traced, with the words of strace or of the failure in `why`.
std::vector<testing_support::TracedCall> traced_calls(const std::string& trace, const std::vector<std::string>& filter,
                                                      std::string& why) {
    testing_support::TracedRun run = testing_support::run_traced(trace, filter, {kExe});
    if (run.report.empty()) {
        why = run.ended.err;
        return {};
    }
    if (run.calls.empty()) why = "no " + trace + " call traced";
    return std::move(run.calls);
}

// Where among all openat calls of the tool (counted from 1, as strace's
// when= counts them) its `nth` open of its own image falls: strace's -P
// cannot pick an open by its path here, since the tool opens /proc/PID/exe,
// not the file's own name. 0 if there is none, with the reason in `why`.
int nth_open_of_the_image(int nth, std::string& why) {
    const int when = testing_support::inject_when(
        traced_calls("openat", {}, why), "openat",
        [](const std::string& arguments) {
            const std::size_t at = arguments.find("\"/proc/");
            return at != std::string::npos && arguments.find("/exe\"", at) != std::string::npos;
        },
        nth);
    if (when == 0 && why.empty())
        why = "no open " + std::to_string(nth) + " of /proc/PID/exe among the openat calls traced";
    return when;
}

// The `nth` call that takes the status of the tool's image, as an inject
// option's call name with its when= among the calls of that name, and the
// argument that holds the struct stat: glibc 2.36 takes a file's status
// with newfstatat (the buffer is argument 3), glibc 2.41 with fstat
// (argument 2). Empty if there is none, with the reason in `why`.
struct StatCall {
    std::string name;
    int when = 0;
    int buffer_arg = 0;
};
StatCall nth_status_of_the_image(int nth, std::string& why) {
    const std::vector<testing_support::TracedCall> calls = traced_calls("%fstat", {"-P", real_path(kExe)}, why);
    if (calls.size() < static_cast<std::size_t>(nth)) {
        if (why.empty()) why = "fewer than " + std::to_string(nth) + " status calls on the image";
        return {};
    }
    StatCall call;
    call.name = calls[static_cast<std::size_t>(nth) - 1].name;
    call.when = static_cast<int>(std::count_if(
        calls.begin(), calls.begin() + nth, [&](const testing_support::TracedCall& c) { return c.name == call.name; }));
    call.buffer_arg = call.name == "newfstatat" ? 3 : call.name == "fstat" ? 2 : 0;
    if (call.buffer_arg == 0) why = "status taken by " + call.name + ", whose buffer this test does not know";
    return call;
}

// strace's poke_exit data for a struct stat of `path` whose st_size is
// `size`, every byte before it as stat gives them: the measure's fstat then
// returns that size and nothing else changed. Native build only, so the
// test's struct stat is the tool's and the kernel's.
std::string stat_with_size(const std::string& path, off_t size) {
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) return "";
    status.st_size = size;
    return testing_support::to_hex(reinterpret_cast<const std::uint8_t*>(&status),
                                   offsetof(struct stat, st_size) + sizeof status.st_size);
}

TEST_F(SelfHashRunUnderStrace, FailedReadOrSeekOfTheImageIsReportedNotHashed) {
    std::string why;
    // The one open of the image, whose descriptor is read and measured.
    const int image_open = nth_open_of_the_image(1, why);
    ASSERT_NE(image_open, 0) << why;
    // The third status of the file is the measure's (see below).
    const StatCall measure_status = nth_status_of_the_image(3, why);
    ASSERT_NE(measure_status.buffer_arg, 0) << why;
    const off_t size = static_cast<off_t>(std::filesystem::file_size(kExe));
    const std::string smaller = stat_with_size(real_path(kExe), size - 1);
    ASSERT_FALSE(smaller.empty());
    // glibc's fseek to the end seeks to the last block and reads it (lseek 1,
    // read 1; a failure of that read it mends itself), the seek back to the
    // start is lseek 2, and fread reads the image whole (read 2), then the
    // rest of the last block (read 3).
    const InjectedFault faults[] = {
        {"lseek:error=EIO:when=1", "Input/output error", "fseek's result: a failed seek to the end measures 0 bytes"},
        {"lseek:error=EIO:when=2", "Input/output error", "the seek back's result: a stream at the end reads nothing"},
        {"lseek:error=EINVAL:when=2", "Invalid argument", "the seek back's own errno, not a fixed one"},
        {"read:error=EIO:when=2", "Input/output error", "ferror after fread: nothing read, the empty message hashed"},
        {"read:error=EIO:when=3", "Input/output error", "ferror after fread: a truncated image hashed as whole"},
        {"read:error=EINTR:when=2", "Interrupted system call", "the read's own errno, not a fixed one"},
        // glibc's fseek and fread each take the file's status once; the third
        // is the tool's own measure of its image, after the read.
        {"%fstat:error=EACCES:when=3", "Permission denied", "the measure's result: a size of 0 refused, wrongly"},
        // The open's own failure, and a size that disagrees with the bytes
        // read, refuse the image too.
        {"openat:error=EACCES:when=" + std::to_string(image_open), "Permission denied",
         "the failed open's own errno, not fstat's EBADF on no descriptor nor a size of 0", Calls::All},
        // The third status of the file, as above, is the measure's.
        {measure_status.name + ":poke_exit=@arg" + std::to_string(measure_status.buffer_arg) + "=" + smaller +
             ":when=" + std::to_string(measure_status.when),
         "read " + std::to_string(size) + " of " + std::to_string(size - 1) + " bytes",
         "a measured size smaller than the bytes read taken for the image"},
    };
    for (const InjectedFault& f : faults) {
        SCOPED_TRACE(f.inject + ": " + f.catches);
        const std::string err = run_refusing(f.inject, f.calls);
        EXPECT_EQ(refusal_reason(err), f.reason) << err;
    }
}

// A fault on the image's descriptor, from the making of its stream to its
// close, refuses the image with the first failed call's reason, and the
// run closes every descriptor it opened and opens none that a program it
// started would inherit: with standard input ours, and closed, where the
// first descriptor the run opens is 0. The calls are picked by the
// descriptor strace names, in a run without faults.
TEST_F(SelfHashRunUnderStrace, AFaultOnTheImagesDescriptorGivesItsReasonAndLeavesNothingOpen) {
    using testing_support::Input;
    const std::string trace = std::string(testing_support::kDescriptorCalls) + ",read";
    const std::string on_image = "<" + real_path(kExe) + ">";
    const testing_support::TracedRun clean = testing_support::run_traced(trace, {}, {kExe});
    ASSERT_EQ(clean.report.size(), 4U) << clean.ended.err;
    EXPECT_EQ(testing_support::descriptor_faults(clean.calls, testing_support::kToolsFirstOpen),
              std::vector<std::string>{});
    // fdopen asks the descriptor's flags first; the image's second read
    // is fread's (see above).
    const int flags_when = testing_support::inject_when(clean.calls, "fcntl", on_image);
    const int read_when = testing_support::inject_when(clean.calls, "read", on_image, 2);
    ASSERT_NE(flags_when, 0);
    ASSERT_NE(read_when, 0);
    const std::string failed_read = "inject=read:error=EIO:when=" + std::to_string(read_when);
    // Its close, once the read has failed: the stream's.
    const int close_when = testing_support::inject_when(
        testing_support::run_traced(trace, {"-e", failed_read}, {kExe}).calls, "close", on_image);
    ASSERT_NE(close_when, 0);
    const struct {
        const char* catches;
        std::vector<std::string> faults;
        const char* reason;
    } cases[] = {
        {"fdopen's failure: its errno, and the descriptor closed without a stream",
         {"-e", "inject=fcntl:error=EMFILE:when=" + std::to_string(flags_when)},
         "Too many open files"},
        {"the read's failure, the stream closed", {"-e", failed_read}, "Input/output error"},
        {"a failed close after the failed read: the read's reason, not the close's",
         {"-e", failed_read, "-e", "inject=close:error=EBADF:when=" + std::to_string(close_when)},
         "Input/output error"},
    };
    for (const Input input : {Input::ours, Input::closed}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.catches) + testing_support::with_input(input));
            const testing_support::TracedRun run = testing_support::run_traced(trace, c.faults, {kExe}, input);
            EXPECT_TRUE(run.ended.exited_with(1)) << "status " << run.ended.status << ", report? " << run.report.size();
            EXPECT_EQ(run.ended.out, "");
            EXPECT_EQ(refusal_reason(run.ended.err), c.reason) << run.ended.err;
            EXPECT_EQ(testing_support::descriptor_faults(run.calls, testing_support::kToolsFirstOpen),
                      std::vector<std::string>{});
        }
    }
}

// A read that ends early without an error gives the tool's reader a shorter length,
// as it should; but then the tool has not read its image, and the digest of
// part of it must not pass for its own.
TEST_F(SelfHashRunUnderStrace, EarlyEndOfTheImageIsReportedNotHashed) {
    const long long size = static_cast<long long>(std::filesystem::file_size(kExe));
    // Reads numbered as above.
    const struct {
        const char* inject;
        bool nothing_read;  // or some of the image, not all
    } cases[] = {
        {"read:retval=0:when=2", true},   // the empty message's digest, printed as the tool's own
        {"read:retval=0:when=3", false},  // the digest of the image's first blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject);
        const std::string err = run_refusing(c.inject);
        const std::optional<std::string> said = refusal_reason(err);
        ASSERT_TRUE(said.has_value()) << err;
        const std::string reason = said.value_or("");
        long long got = -1;
        ASSERT_EQ(std::sscanf(reason.c_str(), "read %lld", &got), 1) << reason;
        EXPECT_EQ(reason, "read " + std::to_string(got) + " of " + std::to_string(size) + " bytes");
        if (c.nothing_read) {
            EXPECT_EQ(got, 0);
        } else {
            EXPECT_GT(got, 0);
            EXPECT_LT(got, size);
        }
    }
}

// The same faults on every call of many: each failed call must close its
// stream and free its block, and leave the length alone.
TEST_F(SelfHashRunUnderStrace, FailedReadsAndSeeksLeakNothingAndLeaveTheLength) {
    const std::string probe = TEST_HASH_READ_FILE_PROBE;
    const std::string all_failed =
        "failed 50 of 50 (Input/output error), length untouched, descriptors left 0, heap bytes left 0\n";
    const struct {
        const char* inject;
        std::string line;
    } cases[] = {
        // No fault: 50 blocks read, and freed by the probe.
        {nullptr, "failed 0 of 50 (), length untouched, descriptors left 0, heap bytes left 0\n"},
        // Every read fails: fseek mends its own, so each call fails in fread.
        {"read:error=EIO", all_failed},
        // Every seek fails: each call fails in fseek.
        {"lseek:error=EIO", all_failed},
        // Every second seek fails: the seek to the end works, each call fails in
        // the seek back to the start.
        {"lseek:error=EIO:when=2+2", all_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inject != nullptr ? c.inject : "no fault");
        const std::vector<std::string> run = {probe, probe, "50"};
        std::string out;
        std::string err;
        const int status = run_traced(c.inject != nullptr ? under_strace(c.inject, run) : run, out, err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ", stderr: " << err;
        EXPECT_EQ(out, c.line);
    }
}

// A report that cannot be written ends the run at once with one line on
// standard error, instead of going on in silence until killed.
struct UnwritableOutput {
    const char* name;
    const char* shell;  // runs the tool as "$0"
    bool close_reader;  // our end of its standard output pipe
    const char* error;  // the expected standard error, or null for SIGPIPE's death
};

TEST(SelfHashRun, UnwritableReportEndsTheRunWithAWriteError) {
    const UnwritableOutput cases[] = {
        {"disk full", "exec \"$0\" >/dev/full", false, "test_hash: write error: No space left on device\n"},
        {"standard output closed", "exec \"$0\" >&-", false, "test_hash: write error: Bad file descriptor\n"},
        {"reader gone, SIGPIPE ignored", "trap '' PIPE; exec \"$0\"", true, "test_hash: write error: Broken pipe\n"},
        {"reader gone, SIGPIPE as it comes", "exec \"$0\"", true, nullptr},
    };
    for (const UnwritableOutput& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child({"/bin/sh", "-c", c.shell, kExe});
        if (c.close_reader) child.close_output();
        const testing_support::Ended e = run_to_exit(child);
        if (c.error == nullptr) {
            EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGPIPE) << "status " << e.status;
            EXPECT_EQ(e.err, "");
        } else {
            ASSERT_TRUE(WIFEXITED(e.status)) << "status " << e.status;
            EXPECT_EQ(WEXITSTATUS(e.status), 1);
            EXPECT_EQ(e.err, c.error);
        }
    }
}

// A pseudo-terminal for a child's standard output, which the child opens by
// name: to the tool it is a terminal, so its stream is line-buffered and
// each line goes out inside the printf or putchar that ends it.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0) {
            return;
        }
        // Held open until drain(), so that nothing the child wrote is lost
        // when it ends. Raw: no "\r\n" for "\n".
        slave_ = open(name, O_RDWR | O_NOCTTY);
        termios mode{};
        if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) return;
        cfmakeraw(&mode);
        if (tcsetattr(slave_, TCSANOW, &mode) == 0) name_ = name;
    }
    ~PseudoTerminal() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

    // Everything written to the terminal, once the child that wrote it has
    // ended: with the last slave side closed, the master reads the rest and
    // then fails.
    std::string drain() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
        std::string text;
        char chunk[4096];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0) {
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// A write that fails at any of the report's first four lines, into a pipe
// and onto a terminal, ends the run with the write's own reason, and no
// line after the lost one follows it. Each line is one write: the flush
// makes it into the pipe, the newline onto the terminal, inside printf or
// putchar, where the flush then finds nothing left to fail on.
TEST_F(SelfHashRunUnderStrace, WriteFailingAtAnyReportLineEndsTheRunWithItsReason) {
    const auto expected = testing_support::expected_report(kExe);
    for (const bool terminal : {false, true}) {
        for (int lost = 1; lost <= 4; ++lost) {
            SCOPED_TRACE(std::string(terminal ? "terminal" : "pipe") + ", line " + std::to_string(lost) + " lost");
            std::vector<std::string> argv =
                under_strace("write:error=ENOSPC:when=" + std::to_string(lost), {kExe}, Calls::All);
            PseudoTerminal tty;
            if (terminal) {
                if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal here";
                argv.insert(argv.begin(), {"/bin/sh", "-c", "tty=$1; shift; exec \"$@\" >\"$tty\"", "sh", tty.name()});
            }
            std::string out;
            std::string err;
            const int status = run_traced(argv, out, err);
            if (terminal) out = tty.drain();
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", output: " << out;
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(err, "test_hash: write error: No space left on device\n");

            // The lines before the lost one, with the PID the tool printed.
            const pid_t pid = testing_support::reported_pid(out);
            const std::vector<std::string> lines = testing_support::report_lines(pid, expected);
            std::string before;
            for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(lost); ++i) before += lines[i];
            EXPECT_EQ(out, before);
        }
    }
}

// The report loop over real seconds: the same SM3 line after each pause
// of five seconds. The tolerance allows for a loaded machine, not for a
// pause of four seconds or of six.
TEST(SelfHashRunSlow, RepeatsTheSameSm3LineAfterEachPause) {
    const std::string exe = TEST_HASH_EXE;
    const auto expected = testing_support::expected_report(exe);
    ChildProcess child({exe});
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(child.read_line(Clock::now() + 3s).has_value());

    std::optional<std::string> line = child.read_line(Clock::now() + 3s);
    auto last_at = Clock::now();
    ASSERT_EQ(line, expected.sm3_line);
    for (int repeat = 1; repeat <= 2; ++repeat) {
        SCOPED_TRACE("repeat " + std::to_string(repeat));
        line = child.read_line(last_at + 8s);
        const auto at = Clock::now();
        ASSERT_EQ(line, expected.sm3_line);
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(at - last_at);
        EXPECT_GE(pause, 4500ms);
        EXPECT_LE(pause, 5500ms);
        last_at = at;
    }
}

}  // namespace
