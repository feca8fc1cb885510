// The checks that /proc/PID/exe is the caller's own image: a directory that
// is no process file system, a process file system that sees the caller by
// another number, a descriptor of another file by its identity, the page
// map that the handle opens, and a start through the dynamic loader, each
// told apart. The mounts on the way are own_image_e2e's.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/child_process.h"
#include "support/descriptors.h"
#include "support/seccomp_filter.h"
#include "support/temp_dir.h"
#include "support/whole_file.h"
#include "test_hash/command.h"
#include "test_hash/own_image.h"
#include "test_hash/proc_handle.h"

namespace {

// A mount namespace of this process's own: root makes one alone (a chroot,
// where a fresh root's suite runs, refuses a new user namespace even to
// root); an ordinary user makes it inside a user namespace of its own.
bool own_mount_namespace() { return unshare(geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0; }

using testing_support::answer_with_errors;
using testing_support::open_descriptors;
using testing_support::SyscallAnswer;
using testing_support::TempDir;

using Walk = ProcHandle::Walk;

const auto* own_headers() { return std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)); }

// The checks before the read, or with `image_fd` those after it, of `proc`
// and `pid`, by `walk`.
Refusal check_in(const std::string& proc, std::int32_t pid, int image_fd, Walk walk) {
    ProcHandle handle;
    if (Refusal refused = handle.open(proc.c_str(), walk)) return refused;
    if (image_fd < 0) return handle.check_own_path(pid);
    Executed executed = Executed::by_the_kernel;
    ProcessPageMap pages;
    return handle.check_image(pid, image_fd, own_headers(), getauxval(AT_PHNUM), &executed, &pages);
}

const Walk kWalks[] = {Walk::no_xdev, Walk::fallback};

std::string walked(Walk walk) { return walk == Walk::fallback ? ", fallback" : ""; }

// Descriptor 0 free while this lives, as in a run started with standard
// input closed, so that the next descriptor opened is 0; ours (if any)
// comes back at the end, over whatever a call left there.
class ZeroFree {
public:
    ZeroFree() : saved_(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) { close(STDIN_FILENO); }
    ZeroFree(const ZeroFree&) = delete;
    ZeroFree& operator=(const ZeroFree&) = delete;
    ~ZeroFree() {
        if (saved_ >= 0) {
            dup2(saved_, STDIN_FILENO);
            close(saved_);
        } else {
            close(STDIN_FILENO);
        }
    }
    // Whether 0 is free still: no call has left it open.
    static bool still_free() { return fcntl(STDIN_FILENO, F_GETFD) == -1; }

private:
    int saved_;
};

TEST(OwnImage, LoadsTheFileThatThisProgramRuns) {
    if (started_through_loader(own_headers(), getauxval(AT_PHNUM), getauxval(AT_BASE))) {
        GTEST_SKIP() << "started through the loader (the i686 build on an x86-64 kernel): refused, as it must be";
    }
    // Opened, not stat'ed: valgrind and qemu-user give their program only to
    // an open.
    const std::vector<std::uint8_t> file = testing_support::read_whole_file("/proc/self/exe");
    ASSERT_FALSE(file.empty());
    // With 0 free too, where the handle's directory is 0.
    for (const bool zero_free : {false, true}) {
        SCOPED_TRACE(zero_free ? "descriptor 0 free" : "descriptor 0 taken");
        OwnImage image = {};
        const int descriptors = open_descriptors();
        std::optional<ZeroFree> zero;
        if (zero_free) zero.emplace();
        const Refusal refused = load_own_image("/proc", getpid(), &image);
        const bool zero_left_open = zero_free && !ZeroFree::still_free();
        zero.reset();
        ASSERT_FALSE(refused) << refused.reason();
        EXPECT_FALSE(zero_left_open);
        EXPECT_EQ(open_descriptors(), descriptors);
        ASSERT_NE(image.bytes, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(image.bytes, image.bytes + image.length), file);
        EXPECT_EQ(image.bytes[image.length], '\0');
        std::free(image.bytes);
    }
}

// A directory laid out as /proc, with self naming this process and a PID/exe
// of its own, is the fake that only the file system's type gives
// away; the rest are refused for what they are. Nothing is left open.
TEST(OwnImage, RefusesWhatIsNotThisProcesssOwnProcessFileSystem) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::int32_t pid = getpid();
    const std::string empty = dir.file("empty");
    const std::string fake = dir.file("fake");
    const std::string file = dir.file("file");
    std::filesystem::create_directory(empty);
    std::filesystem::create_directories(fake + "/" + std::to_string(pid));
    std::filesystem::create_directory_symlink(std::to_string(pid), fake + "/self");
    std::ofstream(fake + "/" + std::to_string(pid) + "/exe") << "some other program\n";
    std::ofstream(file) << "not a directory\n";
    const std::string self = std::to_string(pid);

    const struct {
        const char* name;
        std::string proc;
        std::int32_t pid;
        int error;
        std::string reason;
    } cases[] = {
        {"an empty plain directory", empty, pid, EXDEV, empty + " is not a process file system"},
        {"a plain directory laid out as /proc", fake, pid, EXDEV, fake + " is not a process file system"},
        {"no such directory", dir.file("missing"), pid, ENOENT, dir.file("missing") + ": No such file or directory"},
        {"a file", file, pid, ENOTDIR, file + ": Not a directory"},
        // What this process reads in a /proc of an outer PID namespace,
        // where it has a number other than its own getpid(); or where a
        // filter fakes getpid.
        {"/proc, for a number that is not this process's", "/proc", pid + 1, EXDEV,
         "/proc/self names \"" + self + "\", not " + std::to_string(pid + 1) +
             " as getpid says: the /proc of another PID namespace, or a faked call"},
    };
    for (const Walk walk : kWalks) {
        for (const bool zero_free : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + walked(walk) + (zero_free ? ", descriptor 0 free" : ""));
                const int descriptors = open_descriptors();
                std::optional<ZeroFree> zero;
                if (zero_free) zero.emplace();
                const Refusal refused = check_in(c.proc, c.pid, -1, walk);
                EXPECT_TRUE(!zero_free || ZeroFree::still_free()) << "descriptor 0 left open";
                zero.reset();
                EXPECT_EQ(open_descriptors(), descriptors);
                EXPECT_EQ(refused.error(), c.error);
                EXPECT_EQ(std::string(refused.reason()), c.reason);
            }
        }
    }
}

// /proc is only an anchor for the steps, opened O_PATH: a directory that
// this user may search but not list is still examined, and refused for what
// it is, not for the right to read it. Run as nobody where the test runs as
// root, whom no mode stops.
TEST(OwnImage, AnUnlistableDirectoryIsExaminedStill) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string proc = dir.file("search-only");
    std::filesystem::create_directory(proc);
    ASSERT_EQ(chmod(proc.c_str(), 0111), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The reason comes back through the pipe, which holds it whole: the
    // child writes less than a pipe's buffer and is waited for first.
    const testing_support::ChildExit child = testing_support::exit_of_child([&] {
        close(pipe_fds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
        ProcHandle handle;
        const Refusal refused = handle.open(proc.c_str());
        const ssize_t wrote = write(pipe_fds[1], refused.reason(), std::strlen(refused.reason()));
        return refused.error() == EXDEV && wrote >= 0 ? 0 : 1;
    });
    close(pipe_fds[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
    ASSERT_NE(child.status, 2) << "cannot become nobody";
    EXPECT_EQ(said, proc + " is not a process file system");
    EXPECT_EQ(child.status, 0);
}

// The call that examines /proc refused, as a container runtime's filter may
// refuse it: that error and /proc are named, and the directory opened to
// examine is closed again. In a child, whose filter stays its own.
TEST(OwnImage, AnExaminationRefusedLeavesNothingOpen) {
    struct Case {
        const char* call;
        std::vector<SyscallAnswer> answers;
        unsigned error;
        int (*attempt)();  // the call on no descriptor: the filter's error, or EBADF without it
    };
    const Case cases[] = {
        {"fstatfs",
         {
             {SYS_fstatfs, EIO},
#ifdef SYS_fstatfs64
             {SYS_fstatfs64, EIO},
#endif
         },
         EIO,
         [] {
             struct statfs fs = {};
             return fstatfs(-1, &fs) == 0 ? 0 : errno;
         }},
        {"statx",  // where identify starts; EACCES is no cue to fall back to fstatat
         {{SYS_statx, EACCES}},
         EACCES,
         [] {
             struct statx status = {};
             return statx(-1, "", AT_EMPTY_PATH, STATX_INO, &status) == 0 ? 0 : errno;
         }},
    };
    enum Outcome : std::uint8_t { passed, wrong_error, wrong_reason, descriptors_differ, no_seccomp, filter_unseen };
    for (const Case& c : cases) {
        // With 0 free too, where the directory opened to examine is 0.
        for (const bool zero_free : {false, true}) {
            SCOPED_TRACE(std::string(c.call) + (zero_free ? ", descriptor 0 free" : ""));
            const auto expected_reason = std::string("/proc: ") + std::strerror(static_cast<int>(c.error));
            const testing_support::ChildExit child = testing_support::exit_of_child([&] {
                if (zero_free) close(STDIN_FILENO);
                if (answer_with_errors(c.answers) != 0) return no_seccomp;
                if (c.attempt() != static_cast<int>(c.error)) return filter_unseen;
                const std::vector<int> before = testing_support::open_descriptor_numbers();
                ProcHandle handle;
                const Refusal refused = handle.open("/proc");
                if (refused.error() != static_cast<int>(c.error)) return wrong_error;
                if (refused.reason() != expected_reason) return wrong_reason;
                return testing_support::open_descriptor_numbers() == before ? passed : descriptors_differ;
            });
            ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
            switch (child.status) {
                case passed:
                    break;
                case no_seccomp:
                    GTEST_SKIP() << "no seccomp filter to be had here (kernel, architecture or emulator)";
                case filter_unseen:
                    GTEST_SKIP() << "the seccomp filter does not answer " << c.call << " (an emulator's own calls?)";
                case wrong_error:
                    ADD_FAILURE() << "ProcHandle::open did not return the error " << c.call << " gave, " << c.error;
                    break;
                case wrong_reason:
                    ADD_FAILURE() << "ProcHandle::open's reason is not \"" << expected_reason << "\"";
                    break;
                case descriptors_differ:
                    ADD_FAILURE() << "ProcHandle::open left a descriptor open after " << c.call << " failed";
                    break;
                default:
                    ADD_FAILURE() << "the child exited " << child.status;
            }
        }
    }
}

// The descriptor read must be the file that /proc/PID/exe names, by
// identity: this program's own file however it was opened (by the link, or
// through a hard link of another name) passes, another file is refused
// naming both, by either walk.
TEST(OwnImage, TheDescriptorReadMustBeTheFileNamedByIdentity) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string other = dir.file("near-copy");
    std::ofstream(other) << "not this program\n";
    const std::int32_t pid = getpid();
    const std::string named = std::filesystem::read_symlink("/proc/self/exe").string();
    // A hard link beside the binary, where the temporary directory may be on
    // another file system; one the kernel does not allow (fs.protected_hardlinks)
    // leaves that case out.
    const std::string hard = named + ".hard-link." + std::to_string(pid);
    std::error_code failed;
    std::filesystem::create_hard_link(named, hard, failed);
    const int own = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const int linked = failed ? -1 : open(hard.c_str(), O_RDONLY | O_CLOEXEC);
    std::filesystem::remove(hard, failed);
    const int wrong = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_GE(wrong, 0);
    for (const Walk walk : kWalks) {
        SCOPED_TRACE(walk == Walk::fallback ? "fallback" : "openat2");
        const int descriptors = open_descriptors();
        const Refusal right = check_in("/proc", pid, own, walk);
        EXPECT_FALSE(right) << right.reason();
        if (linked >= 0) {
            char name[64] = {};
            ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(linked)).c_str(), name, sizeof name - 1), 0);
            ASSERT_NE(std::string(name), named) << "the link reads as the file's other name";
            const Refusal same = check_in("/proc", pid, linked, walk);
            EXPECT_FALSE(same) << same.reason();
        }
        const Refusal refused = check_in("/proc", pid, wrong, walk);
        EXPECT_EQ(refused.error(), EXDEV);
        EXPECT_EQ(std::string(refused.reason()), "the file read, " + std::filesystem::canonical(other).string() +
                                                     ", is not the one it names, " + named);
        // A descriptor that is not open.
        const Refusal closed = check_in("/proc", pid, 999, walk);
        EXPECT_EQ(closed.error(), EBADF);
        EXPECT_EQ(std::string(closed.reason()), "the file read: Bad file descriptor");
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    close(own);
    if (linked >= 0) close(linked);
    close(wrong);
}

// Every check of the tool's, in its order (the handle's open, the path's
// check, the image's open, or where `other` names a file, that file's, the
// image's check and /proc's after the read), by `walk`, with descriptor 0
// freed just before the call `zero_free_at` (none where it is past the
// last): what each said, and whether 0 was left open once all is closed.
struct Checked {
    std::vector<std::string> said;
    bool zero_left_open = false;
};

Checked check_all(Walk walk, std::size_t zero_free_at, const std::string& other = "") {
    Checked checked;
    std::optional<ZeroFree> zero;
    std::size_t call = 0;
    const auto before_call = [&] {
        if (call++ == zero_free_at) zero.emplace();
    };
    const auto say = [&](const Refusal& r) {
        checked.said.push_back(r ? std::to_string(r.error()) + " " + r.reason() : "passed");
    };
    {
        ProcHandle handle;
        before_call();
        say(handle.open("/proc", walk));
        before_call();
        say(handle.check_own_path(getpid()));
        before_call();
        int image = -1;
        if (other.empty()) {
            say(handle.open_image(getpid(), &image));
        } else {
            image = open(other.c_str(), O_RDONLY | O_CLOEXEC);
        }
        before_call();
        Executed executed = Executed::by_the_kernel;
        ProcessPageMap pages;
        say(handle.check_image(getpid(), image, own_headers(), getauxval(AT_PHNUM), &executed, &pages));
        before_call();
        say(handle.check_still_at_path());
        if (image >= 0) close(image);
    }
    checked.zero_left_open = zero && !ZeroFree::still_free();
    return checked;
}

// With descriptor 0 free, as where the tool is started with standard input
// closed, the next descriptor a check opens is 0: the handle's directory,
// or the first step below it, the image's descriptor, the exe link's, the
// directory's reopened. Each check must take 0 for a descriptor, close it
// when it closes the others, and say what it says with 0 taken.
TEST(OwnImage, EachCheckTakesDescriptorZeroForOne) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string other = dir.file("near-copy");
    std::ofstream(other) << "not this program\n";
    constexpr std::size_t kCalls = 5;
    for (const Walk walk : kWalks) {
        for (const std::string& read : {std::string(), other}) {
            const Checked taken = check_all(walk, kCalls, read);
            ASSERT_GE(taken.said.size(), 2U);
            ASSERT_EQ(taken.said[0], "passed");
            // The other file is refused for what it is (naming both files),
            // not for its descriptor.
            if (!read.empty()) {
                EXPECT_EQ(taken.said[2].rfind(std::to_string(EXDEV) + " the file read, ", 0), 0U) << taken.said[2];
            }
            for (std::size_t at = 0; at < kCalls; ++at) {
                SCOPED_TRACE((read.empty() ? "the image" : "another file") + walked(walk) +
                             ", descriptor 0 free from call " + std::to_string(at));
                const std::vector<int> before = testing_support::open_descriptor_numbers();
                const Checked free = check_all(walk, at, read);
                EXPECT_EQ(free.said, taken.said);
                EXPECT_FALSE(free.zero_left_open);
                EXPECT_EQ(testing_support::open_descriptor_numbers(), before);
            }
        }
    }
}

// How many of the descriptors that a command my_system runs holds (each
// "N -> TARGET" in its shell's listing) have a target that ends in `tail`.
std::size_t inherited_ending_in(const std::string& tail) {
    const std::string listing = testing_support::capture_stdout([] { my_system("ls -l /proc/$$/fd"); });
    std::size_t found = 0;
    for (std::size_t at = listing.find(tail + "\n"); at != std::string::npos; at = listing.find(tail + "\n", at + 1)) {
        ++found;
    }
    return found;
}

// The descriptors that live past a call (the handle's directory, the page
// map) and the image's, opened by its door, are close-on-exec: a program
// started meanwhile (here the command that my_system runs) holds no more
// descriptors of those files than it did before they were opened (an
// emulator's own may be there), where the image opened once more without
// the flag adds one.
TEST(OwnImage, NoProgramStartedMeanwhileInheritsADescriptor) {
    char named[1024] = {};
    ASSERT_GT(readlink("/proc/self/exe", named, sizeof named - 1), 0);
    const std::vector<std::string> tails = {std::string(" -> ") + named, " -> /proc", "/pagemap"};
    std::vector<std::size_t> before(tails.size());
    std::transform(tails.begin(), tails.end(), before.begin(), inherited_ending_in);

    ProcHandle handle;
    ASSERT_FALSE(handle.open("/proc"));
    int image = -1;
    const Refusal opened = handle.open_image(getpid(), &image);
    ASSERT_FALSE(opened) << opened.reason();
    Executed executed = Executed::by_the_kernel;
    ProcessPageMap pages;
    const Refusal checked = handle.check_image(getpid(), image, own_headers(), getauxval(AT_PHNUM), &executed, &pages);
    ASSERT_FALSE(checked) << checked.reason();
    // Where the kernel runs this program there is a page map to inherit.
    const auto* headers = reinterpret_cast<const unsigned char*>(own_headers());
    if (executed == Executed::by_the_kernel) {
        EXPECT_EQ(pages.kind(headers - reinterpret_cast<std::uintptr_t>(headers) % pages.page_size()), PageKind::file);
    }
    const int control = open("/proc/self/exe", O_RDONLY);  // without close-on-exec
    ASSERT_GE(control, 0);
    const std::size_t images = inherited_ending_in(tails[0]);
    if (executed == Executed::by_the_kernel) {
        EXPECT_EQ(images, before[0] + 1) << "the image's descriptor inherited, or the control not";
    } else {
        // The door's answer is the other program's: valgrind's is a copy of
        // its own descriptor of the program, without the flag.
        EXPECT_GE(images, before[0] + 1) << "the control not inherited";
    }
    EXPECT_EQ(inherited_ending_in(tails[1]), before[1]) << "the handle's directory inherited";
    EXPECT_EQ(inherited_ending_in(tails[2]), before[2]) << "the page map inherited";
    close(control);
    close(image);
}

// A copy of this program inside a detached mount tree laid out as the
// binary's path: its descriptor reads as the very path that the link
// names, and only its identity tells it from the file executed. Made in a
// mount namespace of its own (where one may be made), in a child.
TEST(OwnImage, ADescriptorThatReadsAsTheNameIsRefusedByItsIdentity) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string tree = dir.file("tree");
    const std::string copied = dir.file("copy");
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copied);
    enum Outcome : std::uint8_t { refused_right, passed, wrong_reason, no_namespace, no_tree, reads_otherwise };
    const testing_support::ChildExit child = testing_support::exit_of_child([&] {
        if (!own_mount_namespace()) return no_namespace;
        // The name is read in the new namespace: in a chroot the link then
        // reads as the path from the first namespace's root, which the
        // chroot cannot reach, so the copy was made before.
        std::error_code failed;
        const std::string named = std::filesystem::read_symlink("/proc/self/exe", failed).string();
        if (failed || !std::filesystem::create_directories(std::filesystem::path(tree + named).parent_path(), failed)) {
            return reads_otherwise;
        }
        std::filesystem::create_hard_link(copied, tree + named, failed);
        if (failed) return reads_otherwise;
        const long detached = syscall(SYS_open_tree, AT_FDCWD, tree.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
        if (detached < 0) return no_tree;
        const int copy = openat(static_cast<int>(detached), named.c_str() + 1, O_RDONLY | O_CLOEXEC);
        char name[512] = {};
        if (copy < 0 || readlink(("/proc/self/fd/" + std::to_string(copy)).c_str(), name, sizeof name - 1) < 0 ||
            named != name) {
            return reads_otherwise;
        }
        const Refusal refused = check_in("/proc", getpid(), copy, Walk::no_xdev);
        if (!refused) return passed;
        if (refused.reason() == "the file read, " + named + ", is not the one it names, " + named) return refused_right;
        std::fprintf(stderr, "the refusal: %s\n", refused.reason());
        return wrong_reason;
    });
    ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
    switch (child.status) {
        case refused_right:
            break;
        case no_namespace:
            GTEST_SKIP() << "no mount namespace of its own to be had here";
        case no_tree:
            GTEST_SKIP() << "no detached mount tree to be had here (open_tree, Linux 5.2)";
        case reads_otherwise:
            GTEST_SKIP() << "no copy in a detached tree that reads as the link names here";
        case passed:
            ADD_FAILURE() << "a copy that reads as the link names passed for it";
            break;
        default:
            ADD_FAILURE() << "the refusal (above) did not name both files as the link names";
    }
}

// Where the kernel executed the file read, the handle gives the page map,
// which tells the file's pages from the process's own copies; where another
// program runs this one (valgrind, qemu-user: /proc/self/exe names it), no
// page map is read.
TEST(OwnImage, ThePageMapTellsTheFilesPagesFromPrivateCopies) {
    const int own = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ProcHandle handle;
    ASSERT_FALSE(handle.open("/proc"));
    Executed executed = Executed::by_the_kernel;
    ProcessPageMap pages;
    const Refusal refused = handle.check_image(getpid(), own, own_headers(), getauxval(AT_PHNUM), &executed, &pages);
    ASSERT_FALSE(refused) << refused.reason();
    const std::size_t page = pages.page_size();
    ASSERT_EQ(page, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    auto* file = static_cast<unsigned char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE, own, 0));
    auto* anonymous =
        static_cast<unsigned char*>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(file, MAP_FAILED);
    ASSERT_NE(anonymous, MAP_FAILED);
    const volatile unsigned char read = file[0];
    (void)read;
    file[page] ^= 1;  // a private copy, as a debugger's write makes one
    anonymous[0] = 1;
    if (executed == Executed::by_another_program) {
        EXPECT_EQ(pages.kind(file), PageKind::unknown);
        EXPECT_EQ(pages.kind(file + page), PageKind::unknown);
    } else {
        EXPECT_EQ(pages.kind(file), PageKind::file);
        EXPECT_EQ(pages.kind(file + page), PageKind::private_copy);
        EXPECT_EQ(pages.kind(anonymous), PageKind::private_copy);
        // The program's own headers, as the kernel mapped them.
        const auto* headers = reinterpret_cast<const unsigned char*>(own_headers());
        const std::size_t into_page = reinterpret_cast<std::uintptr_t>(headers) % page;
        EXPECT_EQ(pages.kind(headers - into_page), PageKind::file);
    }
    munmap(file, 3 * page);
    munmap(anonymous, page);
    close(own);
    // A page map never opened knows no page.
    const ProcessPageMap none;
    EXPECT_EQ(none.kind(reinterpret_cast<const unsigned char*>(own_headers())), PageKind::unknown);
}

// The file that a mapping maps, from a maps file's lines: a line is found
// by the address it holds (from its start to before its end), a path of any
// length is passed over, an anonymous mapping (inode 0) maps no file, and a
// last line without its newline is read too.
TEST(MappedFile, IsFoundByTheAddressItsMappingHolds) {
    const std::string long_path(5000, 'x');
    const std::string maps =
        "1000-2000 r--p 00000000 fd:01 11 /usr/bin/a\n"
        "2000-3000 rw-p 00000000 00:00 0 \n"
        "3000-4000 r-xp 00001000 08:11 22 /" +
        long_path +
        "\n"
        "4000-5000 r--p 00002000 103:2c 33 /usr/bin/b\n"
        "not a line of maps\n"
        "ffff0000-ffff1000 r--p 00000000 00:2d 44 /last";
    const struct {
        std::uintptr_t address;
        int error;
        unsigned major, minor;
        std::uint64_t inode;
    } rows[] = {
        {0x1000, 0, 0xfd, 0x01, 11},      // the first byte of a mapping
        {0x1fff, 0, 0xfd, 0x01, 11},      // its last
        {0x2000, ENOENT, 0, 0, 0},        // the next one's first: anonymous
        {0x3800, 0, 0x08, 0x11, 22},      // the line whose path no buffer holds
        {0x4000, 0, 0x103, 0x2c, 33},     // the line after it, read whole
        {0xffff0800, 0, 0x00, 0x2d, 44},  // the last, with no newline
        {0x5000, ENOENT, 0, 0, 0},        // the end of a mapping holds nothing
        {0x0fff, ENOENT, 0, 0, 0},        // nor what lies before the first
    };
    for (const auto& row : rows) {
        const int fd = memfd_create("maps", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, maps.data(), maps.size()), static_cast<ssize_t>(maps.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        FileIdentity id = {1, 1, 1, true};
        EXPECT_EQ(mapped_file(fd, row.address, &id), row.error) << std::hex << row.address;
        if (row.error == 0) {
            EXPECT_EQ(id.device, makedev(row.major, row.minor)) << std::hex << row.address;
            EXPECT_EQ(id.inode, row.inode) << std::hex << row.address;
            EXPECT_FALSE(id.mount_known);
        }
        close(fd);
    }
}

// This process's own maps name, for the mapping of its program headers, the
// file that it runs: the kernel's word, which the check of a file read that
// is not the linked one takes against the link.
TEST(MappedFile, OfTheProgramHeadersIsTheFileRun) {
    // Started by naming it to the dynamic loader (as the i686 tests are),
    // /proc/self/exe is the loader: the maps are still right, but there is
    // no file of the program to hold them to.
    if (started_through_loader(own_headers(), getauxval(AT_PHNUM), getauxval(AT_BASE))) {
        GTEST_SKIP() << "started through the dynamic loader, which /proc/self/exe names";
    }
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(maps, 0);
    FileIdentity mapped = {};
    ASSERT_EQ(mapped_file(maps, reinterpret_cast<std::uintptr_t>(own_headers()), &mapped), 0);
    close(maps);
    // The program that valgrind or qemu-user runs is the file they mapped,
    // which /proc/self/exe does not name under them: its by-path open does.
    const int own = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    struct stat run = {};
    ASSERT_EQ(fstat(own, &run), 0);
    close(own);
    EXPECT_EQ(mapped.device, run.st_dev);
    EXPECT_EQ(mapped.inode, run.st_ino);
}

// A page map whose reads fail (a filter that refuses pread) knows no page:
// none may pass for the file's, nor for a private copy, which would let a
// difference through. In a child, whose filter stays its own.
TEST(OwnImage, APageMapThatCannotBeReadKnowsNoPage) {
    enum Outcome : std::uint8_t { passed, not_by_the_kernel, known, no_seccomp };
    const testing_support::ChildExit child = testing_support::exit_of_child([&] {
        const int own = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        ProcHandle handle;
        Executed executed = Executed::by_the_kernel;
        ProcessPageMap pages;
        if (own < 0 || handle.open("/proc") ||
            handle.check_image(getpid(), own, own_headers(), getauxval(AT_PHNUM), &executed, &pages) ||
            executed != Executed::by_the_kernel) {
            return not_by_the_kernel;
        }
        auto* anonymous = static_cast<unsigned char*>(
            mmap(nullptr, pages.page_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (anonymous == MAP_FAILED) return not_by_the_kernel;
        anonymous[0] = 1;
        const auto* headers = reinterpret_cast<const unsigned char*>(own_headers());
        const unsigned char* file = headers - reinterpret_cast<std::uintptr_t>(headers) % pages.page_size();
        if (answer_with_errors({{SYS_pread64, EIO}}) != 0) return no_seccomp;
        return pages.kind(file) == PageKind::unknown && pages.kind(anonymous) == PageKind::unknown ? passed : known;
    });
    ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
    switch (child.status) {
        case passed:
            break;
        case not_by_the_kernel:
            GTEST_SKIP() << "no page map of the kernel's here (valgrind, qemu-user)";
        case no_seccomp:
            GTEST_SKIP() << "no seccomp filter to be had here (kernel, architecture or emulator)";
        default:
            ADD_FAILURE() << "a page whose entry could not be read was taken for a known kind";
    }
}

// The image is opened by its path after the check: the path must still go
// through the directory that was checked. (`proc` is kept by pointer, so
// changing the string moves the path under the handle.)
TEST(OwnImage, ProcUnchangedOnlyWhileTheSameDirectoryIsAtThePath) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    char path[256] = "/proc";
    ProcHandle handle;
    ASSERT_FALSE(handle.open(path));
    struct stat status = {};
    ASSERT_EQ(stat("/proc", &status), 0);
    EXPECT_EQ(handle.identity().device, status.st_dev);
    EXPECT_EQ(handle.identity().inode, status.st_ino);
    const auto unchanged_at = [&](const std::string& proc) {
        std::snprintf(path, sizeof path, "%s", proc.c_str());
        return handle.check_still_at_path();
    };
    EXPECT_FALSE(unchanged_at("/proc"));
    EXPECT_EQ(std::string(unchanged_at(dir.path().string()).reason()),
              dir.path().string() + " changed while the image was read");
    EXPECT_TRUE(unchanged_at(dir.file("missing")));
    // Another directory of the same file system.
    EXPECT_TRUE(unchanged_at("/proc/self"));
    // The same process file system on another mount, where the kernel tells
    // mounts apart: a copy of the mount of /proc, detached, so that nothing
    // is mounted where another process would see it (a chroot cannot make
    // its mounts private). The handle is made anew in the child's
    // namespace, whose /proc is a mount of that namespace's own.
    if (handle.identity().mount_known) {
        enum Outcome : std::uint8_t { told_apart, passed, refused_in_place, no_namespace, no_tree };
        const testing_support::ChildExit child = testing_support::exit_of_child([&] {
            if (!own_mount_namespace()) return no_namespace;
            char inner_path[256] = "/proc";
            ProcHandle inner;
            if (inner.open(inner_path) || inner.check_still_at_path()) return refused_in_place;
            const long copy =
                syscall(SYS_open_tree, AT_FDCWD, "/proc", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
            if (copy < 0) return no_tree;
            std::snprintf(inner_path, sizeof inner_path, "/proc/self/fd/%ld", copy);
            return inner.check_still_at_path() ? told_apart : passed;
        });
        ASSERT_TRUE(child.exited) << "the child was killed by signal " << child.status;
        switch (child.status) {
            case told_apart:
                break;
            case no_namespace:
                GTEST_SKIP() << "no mount namespace of its own to be had here";
            case no_tree:
                GTEST_SKIP() << "no detached mount tree to be had here (open_tree, Linux 5.2)";
            case passed:
                ADD_FAILURE() << "a copy of the mount of /proc passed for /proc";
                break;
            default:
                ADD_FAILURE() << "the namespace's own /proc was refused in place";
        }
    }
}

// The refusal's reason is cut to its room, whole up to there.
TEST(RefusalReason, ALongReasonIsCutToItsRoom) {
    const std::string long_path(2 * Refusal::kRoom, 'p');
    const Refusal refused = Refusal::of_call(ENOENT, long_path.c_str());
    EXPECT_EQ(refused.error(), ENOENT);
    EXPECT_EQ(std::string(refused.reason()), long_path.substr(0, Refusal::kRoom - 1));
    EXPECT_FALSE(Refusal());
    EXPECT_STREQ(Refusal().reason(), "");
}

ElfW(Phdr) header(ElfW(Word) type) {
    ElfW(Phdr) h = {};
    h.p_type = type;
    return h;
}

TEST(StartedThroughLoader, OnlyAProgramThatWantsAnInterpreterAndGotNone) {
    const std::vector<ElfW(Phdr)> dynamic = {header(PT_PHDR), header(PT_INTERP), header(PT_LOAD), header(PT_DYNAMIC)};
    const std::vector<ElfW(Phdr)> fixed = {header(PT_LOAD), header(PT_LOAD), header(PT_GNU_STACK)};
    const std::vector<ElfW(Phdr)> interp_first = {header(PT_INTERP), header(PT_LOAD), header(PT_DYNAMIC)};
    const struct {
        const char* name;
        const std::vector<ElfW(Phdr)>* headers;
        unsigned long base;
        bool through_loader;
    } cases[] = {
        {"dynamic, no interpreter loaded", &dynamic, 0, true},
        {"dynamic, interpreter loaded by the kernel", &dynamic, 0x7f123000UL, false},
        {"static, so never an interpreter", &fixed, 0, false},
        // Where the linker put PT_INTERP first, as it may (PT_PHDR is
        // optional).
        {"dynamic, interpreter header first", &interp_first, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(started_through_loader(c.headers->data(), c.headers->size(), c.base), c.through_loader);
    }
    // No program headers in the auxiliary vector: nothing to read, whatever
    // the count says.
    EXPECT_FALSE(started_through_loader(nullptr, 0, 0));
    EXPECT_FALSE(started_through_loader(nullptr, 4, 0));
}

// This test program as it runs now: executed itself by the kernel (or by
// valgrind or qemu-user, which build the auxiliary vector themselves and give
// the program to an open of /proc/self/exe), or through its loader, as the
// i686 build runs its tests on an x86-64 kernel. Which one, /proc/self/exe
// tells: the loader's image, or the program's own.
TEST(StartedThroughLoader, SaysWhatProcSelfExeShows) {
    struct stat program = {};
    struct stat exe = {};
    ASSERT_EQ(stat(program_invocation_name, &program), 0) << program_invocation_name;
    // Opened, not stat'ed: valgrind and qemu-user give their program only to
    // an open.
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &exe), 0);
    close(fd);
    const bool through_loader = program.st_dev != exe.st_dev || program.st_ino != exe.st_ino;

    const auto* headers = std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const std::size_t count = getauxval(AT_PHNUM);
    ASSERT_NE(headers, nullptr);
    bool interpreter = false;
    for (std::size_t i = 0; i < count; ++i) interpreter = interpreter || headers[i].p_type == PT_INTERP;
    ASSERT_TRUE(interpreter) << "this test program is expected to be dynamically linked";
    EXPECT_EQ(started_through_loader(headers, count, getauxval(AT_BASE)), through_loader);
}

}  // namespace
