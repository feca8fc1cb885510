#include "test_hash/own_image.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "test_hash/loaded_image.h"
#include "test_hash/proc_handle.h"
#include "test_hash/read_file.h"

namespace {

// The program headers in memory, as the kernel (or valgrind, or qemu-user)
// described the program to it.
struct ProgramHeaders {
    const ElfW(Phdr)* table;
    std::size_t count;
};

ProgramHeaders program_headers() { return {std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)), getauxval(AT_PHNUM)}; }

// What the image must pass once it is read from `fd` into `bytes`, in this
// order; `program` is the program in memory.
Refusal look_after_read(ProcHandle& proc, std::int32_t pid, const ProgramHeaders& program, int fd, const char* bytes,
                        std::int32_t length) {
    // Its size as the very descriptor read measures it: read_stream takes
    // an early end of file for a shorter file, but a digest of part of the
    // image would be a wrong result, not a smaller one.
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        return Refusal::of_error(errno);
    }
    if (status.st_size != length) {
        return Refusal::because(EIO, "read %d of %lld bytes", length, static_cast<long long>(status.st_size));
    }
    // The way to it looked at again, and the descriptor read the file that
    // the link names, which the kernel executed (or, under valgrind or
    // qemu-user, the file that they gave the by-path open and run).
    Executed executed = Executed::by_the_kernel;
    ProcessPageMap pages;
    if (Refusal refused = proc.check_image(pid, fd, program.table, program.count, &executed, &pages)) {
        return refused;
    }
    // Its bytes against the program in memory. A file that every step above
    // finds to be the one executed is still not the program when the
    // process was started by a loader of its own making (a userland exec:
    // the tool and ld.so mapped into another program's process, with an
    // auxiliary vector like the kernel's), since /proc/PID/exe names that
    // program; and a file system may answer the exec and the read with
    // other bytes. The page map is the kernel's, of real addresses: where
    // another program runs this one, it may speak of its own pages (qemu-user
    // maps the program elsewhere), and is not read.
    if (Refusal refused =
            compare_with_loaded_program(reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length),
                                        program.table, program.count, pages.map())) {
        return refused;
    }
    // And /proc, through which the image was opened by its path, is still
    // the directory checked.
    return proc.check_still_at_path();
}

}  // namespace

bool started_through_loader(const ElfW(Phdr)* headers, std::size_t count, unsigned long interpreter_base) {
    if (headers == nullptr || interpreter_base != 0) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

Refusal load_own_image(const char* proc, std::int32_t pid, OwnImage* image) {
    // /proc/PID/exe is the image of whatever process holds PID in the PID
    // namespace that /proc belongs to, and for a program started through the
    // dynamic loader it is the loader: a report on any of those would put
    // another file's digests under this program's name.
    const ProgramHeaders program = program_headers();
    if (started_through_loader(program.table, program.count, getauxval(AT_BASE))) {
        return Refusal::because(ENOEXEC, "started through the dynamic loader, which it names");
    }
    ProcHandle handle;
    if (Refusal refused = handle.open(proc)) {
        return refused;
    }
    if (Refusal refused = handle.check_own_path(pid)) {
        return refused;
    }
    int fd = -1;
    if (Refusal refused = handle.open_image(pid, &fd)) {
        return refused;
    }
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        return Refusal::of_error(error);
    }
    std::int32_t length = 0;
    char* bytes = read_stream(stream, &length);
    const int read_error = errno;
    Refusal refused =
        bytes != nullptr ? look_after_read(handle, pid, program, fd, bytes, length) : Refusal::of_error(read_error);
    std::fclose(stream);
    if (refused) {
        std::free(bytes);
        return refused;
    }
    *image = {bytes, length};
    return {};
}
