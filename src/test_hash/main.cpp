// test_hash: prints the MD5 and SM3 digests of its own executable image, then
// repeats the SM3 line every five seconds until a signal ends it.
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "md5/md5.h"
#include "sm3/sm3.h"
#include "test_hash/test_hash.h"

namespace {

// A report that cannot be written is lost for good: say so once and stop,
// rather than go on writing into a full disk or a pipe nobody reads (with
// SIGPIPE ignored, nothing else would end the run).
void stop_if_unwritten(int error) {
    if (error != 0) {
        std::fprintf(stderr, "test_hash: write error: %s\n", std::strerror(error));
        std::exit(1);
    }
}

// The image cannot be hashed whole: one line on standard error and none on
// standard output, since no report would be true; the status for main.
int refuse_image(const char* path, const char* reason) {
    std::fprintf(stderr, "test_hash: cannot read %s: %s\n", path, reason);
    return 1;
}

// The file at `path` as an open of it finds it: stat of the same path can
// name another file. valgrind and qemu-user give an open of /proc/PID/exe
// the program they run, but leave stat to see themselves.
bool measure(const char* path, struct stat* status) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool measured = fstat(fd, status) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return measured;
}

}  // namespace

int main() {
    std::uint8_t sm3_digest[32];
    std::uint8_t md5_digest[16];
    char image_path[1024];
    std::memset(sm3_digest, 0, sizeof sm3_digest);
    std::memset(image_path, 0, sizeof image_path);

    const std::int32_t pid = getpid();
    std::snprintf(image_path, sizeof image_path, "/proc/%d/exe", pid);

    // /proc/PID/exe is the image of whatever process holds PID in the PID
    // namespace that /proc belongs to, and for a program started through the
    // dynamic loader it is the loader: a report on any of those would put
    // another file's digests under this program's name.
    if (started_through_loader(std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)), getauxval(AT_PHNUM),
                               getauxval(AT_BASE))) {
        return refuse_image(image_path, "started through the dynamic loader, which it names");
    }
    const ProcCheck proc = check_proc("/proc", pid);
    if (proc.state != ProcState::own) {
        char reason[160];
        proc_refusal_reason(proc, "/proc", pid, reason, sizeof reason);
        return refuse_image(image_path, reason);
    }

    // The image is opened by its path, not through the checked directory:
    // valgrind and qemu-user give the program they run only to an open of
    // the path "/proc/PID/exe". That the path went through the checked
    // /proc is made sure once both opens below are done.
    std::int32_t image_length;
    char* image = read_file(image_path, &image_length);
    if (image == nullptr) {
        // E.g. an execute-only binary run by a user who may not read it.
        return refuse_image(image_path, std::strerror(errno));
    }
    // read_file takes an early end of file for a shorter file, but a digest
    // of part of the image would be a wrong result, not a smaller one.
    struct stat image_status = {};
    if (!measure(image_path, &image_status)) {
        const int error = errno;
        std::free(image);
        return refuse_image(image_path, std::strerror(error));
    }
    if (image_status.st_size != image_length) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "read %d of %lld bytes", image_length,
                      static_cast<long long>(image_status.st_size));
        std::free(image);
        return refuse_image(image_path, reason);
    }
    if (!proc_unchanged(proc, "/proc")) {
        std::free(image);
        return refuse_image(image_path, "/proc changed while the image was read");
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image);

    sm3(bytes, image_length, sm3_digest);
    stop_if_unwritten(print_pid_line(pid));

    MD5Ctx md5_ctx;
    MD5Init(&md5_ctx);
    MD5Update(&md5_ctx, bytes, static_cast<std::uint32_t>(image_length));
    MD5Final(md5_digest, &md5_ctx);
    stop_if_unwritten(print_md5_line(md5_digest));

    stop_if_unwritten(print_heading_line(pid));

    // The image buffer is never freed: the loop below never ends.
    for (;;) {
        stop_if_unwritten(print_sm3_line(sm3_digest));
        sleep(5);
    }
}
