#include "test_hash/loaded_image.h"

#include <elf.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// The ELF class and byte order this build runs as: an image of another is
// not the running program, whatever its bytes. The image and the memory are
// compared byte for byte, so on a big-endian target neither is swapped.
constexpr unsigned char kOwnClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

__attribute__((format(printf, 3, 4))) int refuse(char* reason, std::size_t size, const char* format, ...) {
    if (reason != nullptr && size > 0) {
        std::va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(reason, size, format, arguments);
        va_end(arguments);
    }
    return ENOEXEC;
}

// The highest address this build's programs have.
constexpr std::uint64_t kAddressTop = std::numeric_limits<ElfW(Addr)>::max();

// Whether `count` bytes from `offset` lie within `length`, without an
// overflow for any offset an image may give.
constexpr bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t length) {
    return offset <= length && count <= length - offset;
}

// A range of the program's addresses, [begin, end), before the load bias.
struct Span {
    std::uint64_t begin;
    std::uint64_t end;
};

// The parts of the program that the dynamic loader or the program's own
// start writes after loading: the RELRO region (the GOT, .data.rel.ro,
// .init_array and the like, relocated and only then made read-only) and the
// dynamic section (DT_DEBUG, and on some targets entries relocated in place).
// Linkers put both in a writable segment, which is not compared anyway;
// they are left out here too, so that a layout that maps them in a
// read-only segment does not make the tool refuse itself. A program has one
// of each; spans past the room here would be compared, which can only refuse.
struct Unstable {
    Span spans[8];
    std::size_t count;
};

Unstable unstable_spans(const ElfW(Phdr)* headers, std::size_t count) {
    Unstable unstable = {};
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& h = headers[i];
        if ((h.p_type == PT_GNU_RELRO || h.p_type == PT_DYNAMIC) && unstable.count < std::size(unstable.spans)) {
            unstable.spans[unstable.count++] = {h.p_vaddr, std::uint64_t{h.p_vaddr} + h.p_memsz};
        }
    }
    return unstable;
}

// The program in memory: where the byte of a given address in its headers
// is, from one address whose place is known (the header table's, at
// AT_PHDR). Offsets from that pointer, not integers made into pointers.
struct Memory {
    const unsigned char* anchor;
    std::uint64_t anchor_address;

    // Addresses differ modulo the address width, as the load bias does.
    const unsigned char* at(std::uint64_t address) const {
        return anchor + static_cast<std::ptrdiff_t>(address - anchor_address);
    }
};

// How many of the `n` bytes at `file` and `memory` are equal before the
// first that differs (`n` if none does). The memory is the program's own
// read-only data, globals among them: an address sanitizer, which poisons
// the room between globals, must not take this read for one of a global.
__attribute__((no_sanitize("address"))) std::size_t equal_prefix(const unsigned char* file, const unsigned char* memory,
                                                                 std::size_t n) {
    std::size_t i = 0;
    while (i < n && file[i] == memory[i]) {
        ++i;
    }
    return i;
}

// The file bytes of the PT_LOAD `load` equal to memory, outside the unstable
// spans. 0, or the reason's code.
int compare_segment(const unsigned char* image, const ElfW(Phdr)& load, const Memory& memory_image,
                    const Unstable& unstable, char* reason, std::size_t size) {
    std::uint64_t at = load.p_vaddr;
    const std::uint64_t end = std::uint64_t{load.p_vaddr} + load.p_filesz;
    while (at < end) {
        // Past an unstable span that holds `at`, else up to the next one.
        std::uint64_t stop = end;
        bool skip = false;
        for (std::size_t i = 0; i < unstable.count; ++i) {
            const Span& s = unstable.spans[i];
            if (s.begin <= at && at < s.end) {
                skip = true;
                stop = s.end < end ? s.end : end;
                break;
            }
            if (at < s.begin && s.begin < stop) {
                stop = s.begin;
            }
        }
        if (!skip) {
            const std::uint64_t offset = load.p_offset + (at - load.p_vaddr);
            const unsigned char* file = image + offset;
            const unsigned char* memory = memory_image.at(at);
            const std::size_t n = static_cast<std::size_t>(stop - at);
            if (const std::size_t first = equal_prefix(file, memory, n); first != n) {
                return refuse(reason, size, "not the running program: its byte at offset %llu differs",
                              static_cast<unsigned long long>(offset) + first);
            }
        }
        at = stop;
    }
    return 0;
}

// The PT_LOAD whose file bytes hold [offset, offset + count), or null.
const ElfW(Phdr)* load_holding(const ElfW(Phdr)* headers, std::size_t n, std::uint64_t offset, std::uint64_t count) {
    for (std::size_t i = 0; i < n; ++i) {
        const ElfW(Phdr)& h = headers[i];
        if (h.p_type == PT_LOAD && offset >= h.p_offset && within(offset - h.p_offset, count, h.p_filesz)) {
            return &h;
        }
    }
    return nullptr;
}

}  // namespace

int compare_with_loaded_program(const unsigned char* image, std::size_t length, const ElfW(Phdr)* headers,
                                std::size_t count, char* reason, std::size_t size) {
    ElfW(Ehdr) elf;
    if (image == nullptr || length < sizeof elf) {
        return refuse(reason, size, "not the running program: it is shorter than an ELF header");
    }
    std::memcpy(&elf, image, sizeof elf);
    if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_ident[EI_CLASS] != kOwnClass ||
        elf.e_ident[EI_DATA] != kOwnData || elf.e_phentsize != sizeof(ElfW(Phdr))) {
        return refuse(reason, size, "not the running program: it is not an ELF file of its kind");
    }
    if (headers == nullptr || elf.e_phnum != count) {
        return refuse(reason, size, "not the running program: it has %u program headers, the program %zu",
                      static_cast<unsigned>(elf.e_phnum), count);
    }
    const std::uint64_t table = std::uint64_t{count} * sizeof(ElfW(Phdr));
    if (!within(elf.e_phoff, table, length)) {
        return refuse(reason, size, "not the running program: its program headers lie beyond its end");
    }
    // Once equal, the image's program headers are the memory's: from here on
    // every address comes from the headers the program was loaded by.
    if (std::memcmp(image + elf.e_phoff, headers, static_cast<std::size_t>(table)) != 0) {
        return refuse(reason, size, "not the running program: its program headers differ");
    }

    // The load bias: where the header table is in memory against where the
    // headers put it. PT_PHDR says where, when there is one (a dynamically
    // linked program); otherwise (a static one) the loaded segment that holds
    // the table's file bytes does.
    const ElfW(Phdr)* phdr_entry = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (headers[i].p_type == PT_PHDR) {
            phdr_entry = &headers[i];
        }
    }
    const ElfW(Phdr)* table_load = load_holding(headers, count, elf.e_phoff, table);
    const ElfW(Phdr)* header_load = load_holding(headers, count, 0, sizeof elf);
    if (table_load == nullptr || header_load == nullptr) {
        return refuse(reason, size, "not the running program: its headers are not in a loaded segment");
    }
    const std::uint64_t table_address = table_load->p_vaddr + (elf.e_phoff - table_load->p_offset);
    if (phdr_entry != nullptr && (phdr_entry->p_offset != elf.e_phoff || phdr_entry->p_vaddr != table_address)) {
        return refuse(reason, size, "not the running program: its header table is not where PT_PHDR says");
    }
    // A program of fixed addresses is loaded at them: no load bias.
    if (elf.e_type == ET_EXEC && reinterpret_cast<std::uintptr_t>(headers) != table_address) {
        return refuse(reason, size, "not the running program: it is not loaded where its headers say");
    }
    const Memory memory = {reinterpret_cast<const unsigned char*>(headers), table_address};
    // Without PT_PHDR, in a static position-independent build, the bias rests
    // on the image's own e_phoff: a file made with equal bytes at another
    // offset could point the reads below at memory that is not mapped. The
    // process then dies of the fault and prints nothing, never another
    // file's digests.

    // The ELF header, where even an executable segment holds no code.
    if (std::memcmp(image, memory.at(header_load->p_vaddr - header_load->p_offset), sizeof elf) != 0) {
        return refuse(reason, size, "not the running program: its ELF header differs");
    }

    // Text relocations would have the loader write into read-only segments
    // too; the tool's code is compiled position-independent, which needs
    // none.
    const Unstable unstable = unstable_spans(headers, count);
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& h = headers[i];
        if (h.p_type != PT_LOAD || (h.p_flags & (PF_X | PF_W)) != 0) {
            continue;
        }
        // In the file, and not past the top of the program's addresses:
        // on a 64-bit build the end would wrap below the start and the
        // segment pass uncompared, on a 32-bit one the bytes past 4 GiB be
        // sought at the bottom of memory.
        if (!within(h.p_offset, h.p_filesz, length) || !within(h.p_vaddr, h.p_filesz, kAddressTop)) {
            return refuse(reason, size, "not the running program: a loaded segment lies beyond its end");
        }
        if (const int error = compare_segment(image, h, memory, unstable, reason, size); error != 0) {
            return error;
        }
    }
    return 0;
}
