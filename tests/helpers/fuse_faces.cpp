// A FUSE file system of files with two faces, for own_image_e2e_test: the
// kernel's exec of a file reads one set of bytes, every other open of it
// another, as a hostile server may answer.
//   fuse_faces MOUNTPOINT EXEC_IMAGE [NAME OPEN_IMAGE direct|cached]...
// Mounts at MOUNTPOINT a directory of executable files NAME, each as long as
// EXEC_IMAGE. The exec's open reads EXEC_IMAGE; any other open reads
// OPEN_IMAGE, past the page cache ("direct": FOPEN_DIRECT_IO, so the kernel
// hands every read on) or through it ("cached": where the cache holds a page,
// which the exec filled, the open reads that page, not the server).
// Prints "mounted" on standard output once the mount is there, then serves
// until a signal ends it. Exits 1 with the reason on standard error when it
// cannot.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

struct File {
    std::string name;
    std::vector<char> open_face;
    bool direct;
};

// What the exec maps, the same for every file; then the files, whose
// open_face every later open reads.
std::vector<char> exec_face;
std::vector<File> files;

// The open's handle says which face its reads get.
constexpr std::uint64_t kExecHandle = 0;

// The kernel's exec opens with __FMODE_EXEC (0x20) in the file's flags, and
// FUSE hands the server those flags as they are (but O_CREAT, O_EXCL and
// O_NOCTTY). open(2) drops the bit from a caller's flags, so no later open,
// the program's own included, carries it: the test is the kernel's word,
// whatever the order of the opens or who makes them. (The opener's
// /proc/PID/exe would also tell, as it still names the program that called
// execve, but only by a look at another process.)
constexpr int kOpenedByExec = 0x20;

const File* file_at(const char* path) {
    if (path[0] != '/') return nullptr;
    for (const File& f : files) {
        if (f.name == path + 1) return &f;
    }
    return nullptr;
}

int get_attributes(const char* path, struct stat* status, fuse_file_info* /*fi*/) {
    *status = {};
    status->st_uid = getuid();
    status->st_gid = getgid();
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (file_at(path) == nullptr) return -ENOENT;
    status->st_mode = S_IFREG | 0755;
    status->st_nlink = 1;
    status->st_size = static_cast<off_t>(exec_face.size());
    return 0;
}

int open_file(const char* path, fuse_file_info* fi) {
    const File* f = file_at(path);
    if (f == nullptr) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
    if ((fi->flags & kOpenedByExec) != 0) {
        fi->fh = kExecHandle;
    } else {
        fi->fh = static_cast<std::uint64_t>(f - files.data()) + 1;
        fi->direct_io = f->direct ? 1 : 0;
    }
    // No open drops what the cache holds: the pages that the running
    // program maps stay those that the exec read.
    fi->keep_cache = 1;
    return 0;
}

int read_file(const char* /*path*/, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
    const std::vector<char>& face = fi->fh == kExecHandle ? exec_face : files.at(fi->fh - 1).open_face;
    const auto at = static_cast<std::size_t>(offset);
    if (offset < 0 || at >= face.size()) return 0;
    const std::size_t n = std::min(size, face.size() - at);
    std::memcpy(buffer, face.data() + at, n);
    return static_cast<int>(n);
}

bool read_image(const char* path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return in.good() || in.eof();
}

int fail(const std::string& what) {
    std::fprintf(stderr, "fuse_faces: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 3) % 3 != 0) {
        return fail("usage: fuse_faces MOUNTPOINT EXEC_IMAGE [NAME OPEN_IMAGE direct|cached]...");
    }
    if (!read_image(argv[2], exec_face)) return fail(std::string("cannot read ") + argv[2]);
    for (int i = 3; i < argc; i += 3) {
        File f{argv[i], {}, std::strcmp(argv[i + 2], "direct") == 0};
        if (!f.direct && std::strcmp(argv[i + 2], "cached") != 0) return fail(std::string("no mode ") + argv[i + 2]);
        if (!read_image(argv[i + 1], f.open_face)) return fail(std::string("cannot read ") + argv[i + 1]);
        // One size for both faces: the stat that every open sees is one.
        if (f.open_face.size() != exec_face.size()) return fail(std::string(argv[i + 1]) + " is not as long");
        files.push_back(std::move(f));
    }

    fuse_operations operations = {};
    operations.getattr = get_attributes;
    operations.open = open_file;
    operations.read = read_file;
    char* fuse_argv[] = {argv[0]};
    fuse_args args = FUSE_ARGS_INIT(1, fuse_argv);
    fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
    if (fs == nullptr) return fail("fuse_new failed");
    if (fuse_mount(fs, argv[1]) != 0) {
        fuse_destroy(fs);
        return fail(std::string("cannot mount on ") + argv[1]);
    }
    fuse_session* session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    std::printf("mounted\n");
    std::fflush(stdout);
    fuse_loop(fs);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return 0;
}
