// test_hash: prints the MD5 and SM3 digests of its own executable image, then
// repeats the SM3 line every five seconds until a signal ends it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "md5/md5.h"
#include "sm3/sm3.h"
#include "test_hash/own_image.h"
#include "test_hash/report.h"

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

}  // namespace

int main() {
    std::uint8_t sm3_digest[32];
    std::uint8_t md5_digest[16];
    char image_path[1024];
    std::memset(sm3_digest, 0, sizeof sm3_digest);
    std::memset(image_path, 0, sizeof image_path);

    const std::int32_t pid = getpid();
    std::snprintf(image_path, sizeof image_path, "/proc/%d/exe", pid);

    // An image that cannot be read whole, or that may be another file's: one
    // line on standard error and none on standard output, since no report
    // would be true.
    OwnImage image = {};
    if (const Refusal refused = load_own_image("/proc", pid, &image)) {
        std::fprintf(stderr, "test_hash: cannot read %s: %s\n", image_path, refused.reason());
        return 1;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.bytes);

    sm3(bytes, image.length, sm3_digest);
    stop_if_unwritten(print_pid_line(pid));

    MD5Ctx md5_ctx;
    MD5Init(&md5_ctx);
    MD5Update(&md5_ctx, bytes, static_cast<std::uint32_t>(image.length));
    MD5Final(md5_digest, &md5_ctx);
    stop_if_unwritten(print_md5_line(md5_digest));

    stop_if_unwritten(print_heading_line(pid));

    // The image buffer is never freed: the loop below never ends.
    for (;;) {
        stop_if_unwritten(print_sm3_line(sm3_digest));
        sleep(5);
    }
}
