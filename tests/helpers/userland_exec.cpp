// A userland exec, for own_image_e2e_test: maps PROGRAM and the interpreter
// that it names into this process, as the kernel's exec would, and jumps to
// the interpreter's entry with a stack and an auxiliary vector like the
// kernel's (AT_PHDR, AT_ENTRY and AT_BASE those of the mapped files). The
// program then runs in this process, whose /proc/PID/exe still names this
// file: a program that hashes /proc/PID/exe would hash this one.
//   userland_exec PROGRAM [ARG...]
// Exits 2 with a line on standard error when it cannot; otherwise PROGRAM's
// own run takes over. x86-64 alone (the jump is its assembly).
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/elf.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "userland_exec: %s\n", what.c_str());
    std::exit(2);
}

struct Loaded {
    std::uintptr_t bias;
    std::uintptr_t entry;
    std::uintptr_t headers;  // the program header table in memory
    std::size_t count;
    std::string interpreter;
};

std::uintptr_t page_down(std::uintptr_t a, std::uintptr_t page) { return a & ~(page - 1); }
std::uintptr_t page_up(std::uintptr_t a, std::uintptr_t page) { return page_down(a + page - 1, page); }

// A loader's work is done in addresses; the pointer to one.
void* as_pointer(std::uintptr_t address) { return std::bit_cast<void*>(address); }

// A segment's protection, never writable and executable at once: no
// program this starts has such a segment, and a page that is both is what
// an attacker wants of a loader.
int protection(ElfW(Word) flags) {
    if ((flags & PF_W) != 0 && (flags & PF_X) != 0) fail("a segment both writable and executable");
    return ((flags & PF_R) != 0 ? PROT_READ : 0) | ((flags & PF_W) != 0 ? PROT_WRITE : 0) |
           ((flags & PF_X) != 0 ? PROT_EXEC : 0);
}

// Maps the position-independent ELF file at `path` at an address of the
// kernel's choosing, each PT_LOAD from its file pages, zero-filled past its
// file bytes.
Loaded map_program(const std::string& path) {
    const std::uintptr_t page = getauxval(AT_PAGESZ);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (fd < 0 || fstat(fd, &status) != 0) fail("cannot open " + path);
    const auto size = static_cast<std::size_t>(status.st_size);
    void* file = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (file == MAP_FAILED) fail("cannot map " + path);
    const testing_support::Bytes bytes(static_cast<const std::uint8_t*>(file), size);
    const std::optional<ElfW(Ehdr)> elf = testing_support::elf_header(bytes);
    const std::vector<ElfW(Phdr)> headers = testing_support::program_headers(bytes);
    if (!elf || elf->e_type != ET_DYN || headers.empty()) fail(path + " is not a position-independent ELF file");

    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type != PT_LOAD) continue;
        low = std::min<std::uintptr_t>(low, page_down(h.p_vaddr, page));
        high = std::max<std::uintptr_t>(high, page_up(h.p_vaddr + h.p_memsz, page));
    }
    // The whole span reserved first, so that the segments keep their
    // distances and land on nothing of this process's.
    void* span = mmap(nullptr, high - low, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (span == MAP_FAILED) fail("cannot reserve room for " + path);
    Loaded loaded = {};
    loaded.bias = reinterpret_cast<std::uintptr_t>(span) - low;
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type != PT_LOAD) continue;
        const std::uintptr_t start = page_down(loaded.bias + h.p_vaddr, page);
        const std::uintptr_t file_end = loaded.bias + h.p_vaddr + h.p_filesz;
        const std::uintptr_t memory_end = page_up(loaded.bias + h.p_vaddr + h.p_memsz, page);
        const int prot = protection(h.p_flags);
        if (h.p_filesz > 0) {
            const std::uintptr_t length = page_up(file_end, page) - start;
            // Writable, not executable, while its tail is zeroed; its own
            // protection after.
            void* at = mmap(as_pointer(start), length, (prot & ~PROT_EXEC) | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                            static_cast<off_t>(page_down(h.p_offset, page)));
            if (at == MAP_FAILED) fail("cannot map a segment of " + path);
            // The file's bytes after the segment's, on its last page, are
            // the start of its zero-filled part.
            if (h.p_memsz > h.p_filesz) {
                std::memset(as_pointer(file_end), 0, page_up(file_end, page) - file_end);
            }
            mprotect(at, length, prot);
        }
        const std::uintptr_t zero_start = page_up(file_end, page);
        if (memory_end > zero_start) {
            void* zero = mmap(as_pointer(zero_start), memory_end - zero_start, prot,
                              MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0);
            if (zero == MAP_FAILED) fail("cannot map the zero-filled part of " + path);
        }
    }
    loaded.entry = loaded.bias + elf->e_entry;
    loaded.count = headers.size();
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type == PT_PHDR) loaded.headers = loaded.bias + h.p_vaddr;
        if (h.p_type == PT_LOAD && h.p_offset == 0) {
            if (loaded.headers == 0) loaded.headers = loaded.bias + h.p_vaddr + elf->e_phoff;
        }
    }
    loaded.interpreter = testing_support::interpreter(bytes);
    munmap(file, size);
    close(fd);
    return loaded;
}

// This process's auxiliary vector as the kernel gave it, as (type, value)
// pairs up to AT_NULL.
std::vector<ElfW(auxv_t)> own_auxiliary_vector() {
    std::vector<ElfW(auxv_t)> entries;
    std::FILE* f = std::fopen("/proc/self/auxv", "rb");
    if (f == nullptr) fail("cannot read /proc/self/auxv");
    ElfW(auxv_t) entry;
    while (std::fread(&entry, sizeof entry, 1, f) == 1 && entry.a_type != AT_NULL) entries.push_back(entry);
    std::fclose(f);
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__x86_64__)
    (void)argc;
    (void)argv;
    fail("x86-64 only");
#else
    if (argc < 2) fail("usage: userland_exec PROGRAM [ARG...]");
    const Loaded program = map_program(argv[1]);
    if (program.interpreter.empty()) fail(std::string(argv[1]) + " names no interpreter");
    const Loaded interpreter = map_program(program.interpreter);

    // The kernel's entries but those that describe the program and its
    // interpreter, which are the mapped files'.
    const struct {
        std::uint64_t type;
        std::uintptr_t value;
    } mapped[] = {
        {AT_PHDR, program.headers}, {AT_PHNUM, program.count},   {AT_PHENT, sizeof(ElfW(Phdr))},
        {AT_ENTRY, program.entry},  {AT_BASE, interpreter.bias},
    };
    std::vector<ElfW(auxv_t)> auxv = own_auxiliary_vector();
    for (ElfW(auxv_t)& e : auxv) {
        for (const auto& m : mapped) {
            if (e.a_type == m.type) e.a_un.a_val = m.value;
        }
    }

    // The new stack, as the kernel lays it out at an exec: argc, the
    // arguments, a null, the environment, a null, the auxiliary vector. The
    // strings stay where they are in this process, as do AT_RANDOM's bytes
    // and AT_PLATFORM's and AT_EXECFN's strings.
    std::vector<std::uintptr_t> words;
    words.push_back(static_cast<std::uintptr_t>(argc - 1));
    for (int i = 1; i < argc; ++i) words.push_back(reinterpret_cast<std::uintptr_t>(argv[i]));
    words.push_back(0);
    for (char** e = environ; *e != nullptr; ++e) words.push_back(reinterpret_cast<std::uintptr_t>(*e));
    words.push_back(0);
    for (const ElfW(auxv_t)& e : auxv) {
        words.push_back(e.a_type);
        words.push_back(e.a_un.a_val);
    }
    words.push_back(AT_NULL);
    words.push_back(0);
    constexpr std::size_t kStack = 1 << 20;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) fail("cannot map a stack");
    // 16-byte aligned at argc, as the ABI has it at a process's entry.
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(stack) + kStack;
    const std::uintptr_t sp = (top - words.size() * sizeof(std::uintptr_t) - 64) & ~std::uintptr_t{15};
    std::memcpy(as_pointer(sp), words.data(), words.size() * sizeof(std::uintptr_t));

    // %rdx is the function that the entry registers with atexit: none. It
    // is a clobber, so that neither operand is given it and zeroed before
    // the jump (g++ -O0 gave it the entry's address).
    asm volatile("mov %0, %%rsp\n\txor %%edx, %%edx\n\tjmp *%1" : : "r"(sp), "r"(interpreter.entry) : "rdx", "memory");
    __builtin_unreachable();
#endif
}
