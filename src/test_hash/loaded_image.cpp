#include "test_hash/loaded_image.h"

#include <elf.h>
#include <unistd.h>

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

__attribute__((format(printf, 1, 2))) Refusal refuse(const char* format, ...);

Refusal refuse(const char* format, ...) {
    char what[Refusal::kRoom];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    return Refusal::because(ENOEXEC, "not the running program: %s", what);
}

// Whether `elf` is of this build's class and byte order, an ELF header at all.
bool of_own_kind(const ElfW(Ehdr)& elf) {
    return std::memcmp(elf.e_ident, ELFMAG, SELFMAG) == 0 && elf.e_ident[EI_CLASS] == kOwnClass &&
           elf.e_ident[EI_DATA] == kOwnData;
}

// The highest address this build's programs have.
constexpr std::uint64_t kAddressTop = std::numeric_limits<ElfW(Addr)>::max();

// Whether `count` bytes from `offset` lie within `length`, without an
// overflow for any offset an image may give.
constexpr bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t length) {
    return offset <= length && count <= length - offset;
}

constexpr std::uint64_t page_down(std::uint64_t address, std::uint64_t page) { return address & ~(page - 1); }
// Only for addresses at least a page below kAddressTop.
constexpr std::uint64_t page_up(std::uint64_t address, std::uint64_t page) {
    return page_down(address + page - 1, page);
}

// ---- The breakpoint instructions that a debugger or a uprobe writes into
// code, as memory holds them: a byte pattern (bits outside `mask` are the
// instruction's operand, such as the code of an Arm BRK) that starts on an
// instruction boundary. A file system cannot put one there unseen: what it
// serves reaches the page cache, whose pages the page map calls the file's,
// while these are written into the process's own copy of the page.
struct Breakpoint {
    std::uint8_t size;
    std::uint8_t boundary;  // the instruction alignment it starts on
    std::uint8_t value[4];
    std::uint8_t mask[4];
};

// A 16- or 32-bit instruction `value` (bits `mask`) in the byte order the
// architecture stores its code in.
[[maybe_unused]] constexpr Breakpoint instruction(std::uint8_t size, std::uint8_t boundary, std::uint32_t value,
                                                  std::uint32_t mask, std::endian order) {
    Breakpoint b = {size, boundary, {}, {}};
    for (std::uint8_t i = 0; i < size; ++i) {
        const int shift = 8 * (order == std::endian::little ? i : size - 1 - i);
        b.value[i] = static_cast<std::uint8_t>(value >> shift);
        b.mask[i] = static_cast<std::uint8_t>(mask >> shift);
    }
    return b;
}

#if defined(__x86_64__) || defined(__i386__)
// int3, one byte, which gdb and the kernel's uprobes write over the first
// byte of an instruction. Instructions have no alignment, so any byte.
constexpr Breakpoint kBreakpoints[] = {{1, 1, {0xcc}, {0xff}}};
#elif defined(__aarch64__)
// BRK #imm, little-endian whatever the data's order: gdb writes BRK #0,
// uprobes BRK #5.
constexpr Breakpoint kBreakpoints[] = {instruction(4, 4, 0xd4200000, 0xffe0001f, std::endian::little)};
#elif defined(__arm__)
// The permanently undefined encodings and BKPT that gdb and uprobes use, in
// the Arm state (gdb 0xe7f001f0, uprobes 0xe7f001f8) and the Thumb state
// (gdb 0xde01 and the 32-bit 0xf7f0a000; Debian's armhf code is Thumb-2),
// little-endian.
constexpr Breakpoint kBreakpoints[] = {
    instruction(4, 4, 0xe7f000f0, 0xfff000f0, std::endian::little),
    instruction(4, 4, 0xe1200070, 0xfff000f0, std::endian::little),
    instruction(2, 2, 0xde00, 0xff00, std::endian::little),
    instruction(2, 2, 0xbe00, 0xff00, std::endian::little),
    {4, 2, {0xf0, 0xf7, 0x00, 0xa0}, {0xf0, 0xff, 0x00, 0xf0}},  // two halfwords, f7fX aXXX
};
#elif defined(__powerpc__)
// tw 31,0,0 ("trap"), which gdb and uprobes both write.
constexpr Breakpoint kBreakpoints[] = {instruction(4, 4, 0x7fe00008, 0xffffffff, std::endian::native)};
#elif defined(__s390__)
// gdb's 0x0001 and the uprobes' 0x0002, two bytes of an invalid opcode, on
// the halfword boundary that every instruction starts on.
constexpr Breakpoint kBreakpoints[] = {instruction(2, 2, 0x0001, 0xffff, std::endian::big),
                                       instruction(2, 2, 0x0002, 0xffff, std::endian::big)};
#elif defined(__riscv)
// ebreak and, with compressed instructions (halfword boundaries), c.ebreak.
constexpr Breakpoint kBreakpoints[] = {instruction(4, 2, 0x00100073, 0xffffffff, std::endian::little),
                                       instruction(2, 2, 0x9002, 0xffff, std::endian::little)};
#elif defined(__mips__)
// BREAK with any code: gdb writes break 5, uprobes break 13.
constexpr Breakpoint kBreakpoints[] = {instruction(4, 4, 0x0000000d, 0xfc00003f, std::endian::native)};
#else
// An architecture whose breakpoint this does not know: none may differ.
constexpr Breakpoint kBreakpoints[] = {{0, 1, {}, {}}};
#endif

// A range of the program's addresses, [begin, end), before the load bias.
struct Span {
    std::uint64_t begin;
    std::uint64_t end;

    bool holds(std::uint64_t address) const { return begin <= address && address < end; }
    bool meets(const Span& other) const { return begin < other.end && other.begin < end; }
};

// The parts of the program that the dynamic loader or the program's own
// start writes after loading, outside a writable segment where a layout
// maps them in a read-only one: the RELRO region (the GOT, .data.rel.ro,
// .init_array and the like, relocated and only then made read-only) and the
// dynamic section (DT_DEBUG, and on some targets entries relocated in place).
// A program has one of each; spans past the room here are compared like
// read-only data, which can only refuse.
struct Unstable {
    Span spans[8];
    std::size_t count;

    const Span* holding(std::uint64_t address) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (spans[i].holds(address)) return &spans[i];
        }
        return nullptr;
    }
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
// first that differs (`n` if none does), eight at a time while they last.
// The memory is the program's own code and data, globals among them: an
// address sanitizer, which poisons the room between globals, must not take
// this read for one of a global.
__attribute__((no_sanitize("address"))) std::size_t equal_prefix(const unsigned char* file, const unsigned char* memory,
                                                                 std::size_t n) {
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, file + i, sizeof a);
        std::memcpy(&b, memory + i, sizeof b);
        if (a != b) break;
    }
    while (i < n && file[i] == memory[i]) ++i;
    return i;
}

__attribute__((no_sanitize("address"))) bool holds_breakpoint(const unsigned char* memory, const Breakpoint& b) {
    for (std::uint8_t i = 0; i < b.size; ++i) {
        if ((memory[i] & b.mask[i]) != b.value[i]) return false;
    }
    return b.size > 0;
}

// The end of the breakpoint instruction in memory that holds the byte at
// `address`, within `compared` and on private pages alone; 0 if none does.
std::uint64_t breakpoint_end(std::uint64_t address, const Span& compared, const Memory& memory, const PageMap& pages) {
    const std::uint64_t page = pages.page_size;
    const auto private_page = [&](std::uint64_t at) {
        return pages.kind(memory.at(page_down(at, page))) == PageKind::private_copy;
    };
    for (const Breakpoint& b : kBreakpoints) {
        if (b.size == 0) continue;
        // Each start on the boundary from which an instruction of this size
        // holds the byte: the latest, then one boundary back, and so on.
        const std::uint64_t latest = address - address % b.boundary;
        for (std::uint64_t back = 0; back <= latest && latest - back + b.size > address; back += b.boundary) {
            const std::uint64_t start = latest - back;
            const std::uint64_t last = start + b.size - 1;
            if (start < compared.begin || last >= compared.end || !private_page(start) || !private_page(last)) {
                continue;
            }
            if (holds_breakpoint(memory.at(start), b)) return last + 1;
        }
    }
    return 0;
}

// One loaded segment being compared: the addresses compared, and what
// writes there.
struct Segment {
    const ElfW(Phdr)* header;
    Span compared;
};

// The addresses of `load` compared with the image: its file bytes, and the
// rest of its first and last pages, which the kernel maps from the file too,
// where no other segment's pages meet that page (a later mapping would
// replace it) and the image holds them. Not past its file bytes where it has
// more in memory: the rest of that page is zeroed, not the file's.
Span compared_span(const ElfW(Phdr)& load, const ElfW(Phdr)* headers, std::size_t count, std::uint64_t length,
                   std::uint64_t page) {
    const std::uint64_t begin = load.p_vaddr;
    const std::uint64_t end = begin + load.p_filesz;
    Span span = {begin, end};
    if (load.p_filesz == 0) return span;
    const auto shared = [&](std::uint64_t at) {
        const Span this_page = {page_down(at, page), page_down(at, page) + page};
        for (std::size_t i = 0; i < count; ++i) {
            const ElfW(Phdr)& other = headers[i];
            if (&other == &load || other.p_type != PT_LOAD) continue;
            const Span pages = {page_down(other.p_vaddr, page), page_up(other.p_vaddr + other.p_memsz, page)};
            if (pages.meets(this_page)) return true;
        }
        return false;
    };
    const std::uint64_t head = begin - page_down(begin, page);
    if (head != 0 && head <= load.p_offset && !shared(begin)) {
        span.begin = begin - head;
    }
    if (load.p_memsz <= load.p_filesz && !shared(end - 1)) {
        // The image's last byte, at the address it would be mapped at.
        const std::uint64_t image_end = begin + (length - load.p_offset);
        const std::uint64_t page_end = page_up(end, page);
        span.end = page_end < image_end ? page_end : image_end;
    }
    return span;
}

// The image's bytes of `segment` equal to memory, but where a page's kind
// says the difference was written into the process's own copy. No refusal,
// or the offset of the first byte that differs.
Refusal compare_segment(const unsigned char* image, const Segment& segment, const Memory& memory,
                        const Unstable& unstable, const PageMap& pages) {
    const ElfW(Phdr)& load = *segment.header;
    const bool writable = (load.p_flags & PF_W) != 0;
    const bool code = (load.p_flags & PF_X) != 0;
    const std::uint64_t page = pages.page_size;
    const auto offset_of = [&](std::uint64_t address) { return load.p_offset + (address - load.p_vaddr); };
    std::uint64_t at = segment.compared.begin;
    const std::uint64_t end = segment.compared.end;
    while (at < end) {
        const std::uint64_t page_start = page_down(at, page);
        const std::uint64_t stop = page_start + page < end ? page_start + page : end;
        const auto n = static_cast<std::size_t>(stop - at);
        const std::size_t same = equal_prefix(image + offset_of(at), memory.at(at), n);
        if (same == n) {
            at = stop;
            continue;
        }
        const std::uint64_t differs = at + same;
        // What the program and its loader write, the writable segment and
        // the spans relocated: a write makes the process's own copy of the
        // page, which no file system can make; a page the page map still
        // calls the file's was not written, and must hold the file's bytes.
        // Where the page map cannot be had, what they wrote cannot be told
        // from what a file system served, and is not compared (the writable
        // part of the image is not vouched for: README's Limits).
        const Span* relocated = unstable.holding(differs);
        if ((writable || relocated != nullptr) && pages.kind(memory.at(page_start)) != PageKind::file) {
            at = writable || relocated->end > stop ? stop : relocated->end;
            continue;
        }
        // A debugger's or a uprobe's breakpoint, by each of its marks:
        // - in code, where a debugger sets it (it has no use for data);
        // - on a private copy of the page: ptrace's write and the kernel's
        //   uprobe both copy the page first, while whatever a file system
        //   serves lands in the page cache, whose pages the page map calls
        //   the file's (an unknown page is not taken for a private one:
        //   without the page map, code must equal the image);
        // - as this architecture's breakpoint instruction, on an instruction
        //   boundary, whole in what is compared and with every page it
        //   spans private: all that either writes, and a trap besides,
        //   which runs nothing of anyone's.
        const std::uint64_t past = code ? breakpoint_end(differs, segment.compared, memory, pages) : 0;
        if (past != 0) {
            at = past;
            continue;
        }
        return refuse("its byte at offset %llu differs", static_cast<unsigned long long>(offset_of(differs)));
    }
    return {};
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

Refusal compare_with_loaded_program(const unsigned char* image, std::size_t length, const ElfW(Phdr)* headers,
                                    std::size_t count, const PageMap& pages) {
    ElfW(Ehdr) elf;
    if (image == nullptr || length < sizeof elf) {
        return refuse("it is shorter than an ELF header");
    }
    std::memcpy(&elf, image, sizeof elf);
    if (!of_own_kind(elf) || elf.e_phentsize != sizeof(ElfW(Phdr))) {
        return refuse("it is not an ELF file of its kind");
    }
    if (headers == nullptr || elf.e_phnum != count) {
        return refuse("it has %u program headers, the program %zu", static_cast<unsigned>(elf.e_phnum), count);
    }
    const std::uint64_t table = std::uint64_t{count} * sizeof(ElfW(Phdr));
    if (!within(elf.e_phoff, table, length)) {
        return refuse("its program headers lie beyond its end");
    }
    // Once equal, the image's program headers are the memory's: from here on
    // every address comes from the headers the program was loaded by.
    if (std::memcmp(image + elf.e_phoff, headers, static_cast<std::size_t>(table)) != 0) {
        return refuse("its program headers differ");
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
        return refuse("its headers are not in a loaded segment");
    }
    const std::uint64_t table_address = table_load->p_vaddr + (elf.e_phoff - table_load->p_offset);
    if (phdr_entry != nullptr && (phdr_entry->p_offset != elf.e_phoff || phdr_entry->p_vaddr != table_address)) {
        return refuse("its header table is not where PT_PHDR says");
    }
    // A program of fixed addresses is loaded at them: no load bias.
    if (elf.e_type == ET_EXEC && reinterpret_cast<std::uintptr_t>(headers) != table_address) {
        return refuse("it is not loaded where its headers say");
    }
    const Memory memory = {reinterpret_cast<const unsigned char*>(headers), table_address};
    // Without PT_PHDR, in a static position-independent build, the bias rests
    // on the image's own e_phoff: a file made with equal bytes at another
    // offset could point the reads below at memory that is not mapped. The
    // process then dies of the fault and prints nothing, never another
    // file's digests.

    // The ELF header, exactly: no debugger writes there, even where the
    // segment that holds it is executable.
    if (std::memcmp(image, memory.at(header_load->p_vaddr - header_load->p_offset), sizeof elf) != 0) {
        return refuse("its ELF header differs");
    }

    // Text relocations would have the loader write into code too; the tool's
    // code is compiled position-independent, which needs none.
    const std::uint64_t page = pages.page_size;
    const Unstable unstable = unstable_spans(headers, count);
    for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Phdr)& h = headers[i];
        if (h.p_type != PT_LOAD) {
            continue;
        }
        // In the file, and its pages not past the top of the program's
        // addresses: on a 64-bit build the end would wrap below the start
        // and the segment pass uncompared, on a 32-bit one the bytes past
        // 4 GiB be sought at the bottom of memory.
        if (!within(h.p_offset, h.p_filesz, length) || !within(h.p_vaddr, h.p_memsz, kAddressTop - page) ||
            !within(h.p_vaddr, h.p_filesz, kAddressTop - page)) {
            return refuse("a loaded segment lies beyond its end");
        }
        const Segment segment = {&h, compared_span(h, headers, count, length, page)};
        if (Refusal refused = compare_segment(image, segment, memory, unstable, pages)) {
            return refused;
        }
    }
    return {};
}

bool has_the_programs_headers(int fd, const ElfW(Phdr)* headers, std::size_t count) {
    ElfW(Ehdr) elf;
    if (pread(fd, &elf, sizeof elf, 0) != static_cast<ssize_t>(sizeof elf)) return true;
    if (!of_own_kind(elf)) return false;  // not even of this build's kind: not what runs
    if (headers == nullptr || elf.e_phentsize != sizeof(ElfW(Phdr)) || elf.e_phnum != count) return false;
    // A few headers at a time, so that no table size the file gives sizes a
    // buffer.
    ElfW(Phdr) chunk[8];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = count - done < std::size(chunk) ? count - done : std::size(chunk);
        const auto at = static_cast<off_t>(elf.e_phoff + done * sizeof(ElfW(Phdr)));
        if (pread(fd, chunk, n * sizeof(ElfW(Phdr)), at) != static_cast<ssize_t>(n * sizeof(ElfW(Phdr)))) return true;
        if (std::memcmp(chunk, headers + done, n * sizeof(ElfW(Phdr))) != 0) return false;
        done += n;
    }
    return true;
}
