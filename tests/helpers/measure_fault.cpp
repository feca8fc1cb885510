// Preloaded into test_hash (LD_PRELOAD), makes the tool's own measure of its
// image fail or disagree with the bytes read, so that a leak checker
// (valgrind, LeakSanitizer) can run the refusals after the read, which must
// free the image, without strace: the two do not stack. Only the own-image
// routine calls fstat through the dynamic linker, on the descriptor it read
// (its looks at /proc take statx); glibc's streams take a file's status
// inside the library, out of reach of this one. Regular files alone are
// touched, so the faults reach the measure of the image and nothing else.
//   TEST_HASH_FSTAT_FAULT=EIO     the measure fails with EIO
//   TEST_HASH_FSTAT_FAULT=larger  it gives one byte more than the file holds
// In any other program (valgrind's launcher takes the preload too) it
// changes nothing.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// fstat under a name of its own in C++: a definition named fstat would have
// to take glibc's reserved parameter names.
extern "C" int measured_fstat(int fd, struct stat* status) __asm__("fstat");

extern "C" int measured_fstat(int fd, struct stat* status) {
    const int result = fstatat(fd, "", status, AT_EMPTY_PATH);
    const char* fault = std::getenv("TEST_HASH_FSTAT_FAULT");
    if (result != 0 || fault == nullptr || !S_ISREG(status->st_mode) ||
        std::strcmp(program_invocation_short_name, "test_hash") != 0) {
        return result;
    }
    if (std::strcmp(fault, "EIO") == 0) {
        errno = EIO;
        return -1;
    }
    if (std::strcmp(fault, "larger") == 0) {
        ++status->st_size;
    }
    return result;
}
