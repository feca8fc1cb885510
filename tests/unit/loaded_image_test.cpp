// compare_with_loaded_program: the file read against the program in memory.
// First this test program's own image against its own memory, with the
// kernel's page map, each change placed by the section headers (which the
// comparison never reads), then a small made-up program whose memory is a
// second buffer and whose page map is a table, for the bounds of what is
// compared, which pages may differ and how, and damaged headers.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/elf.h"
#include "support/temp_dir.h"
#include "support/whole_file.h"
#include "test_hash/loaded_image.h"
#include "test_hash/own_image.h"
#include "test_hash/proc_handle.h"

namespace {

Refusal compare(const std::vector<std::uint8_t>& image, std::size_t length, const ElfW(Phdr)* headers,
                std::size_t count, const PageMap& pages) {
    // Exactly `length` bytes of their own, so that a read past the end is
    // one past a heap block (AddressSanitizer, memcheck).
    const std::vector<std::uint8_t> exact(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    return compare_with_loaded_program(exact.data(), exact.size(), headers, count, pages);
}

std::string offset_differs(std::uint64_t at) {
    return "not the running program: its byte at offset " + std::to_string(at) + " differs";
}

// ---- This program's own image.

const ElfW(Phdr)* own_headers() { return std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR)); }

// The file this process runs: /proc/self/exe, but by the name it was started
// under where the dynamic loader started it (the i686 tests on an x86-64
// host), since /proc/self/exe then names the loader.
std::vector<std::uint8_t> own_file() {
    if (started_through_loader(own_headers(), getauxval(AT_PHNUM), getauxval(AT_BASE))) {
        return testing_support::read_whole_file(program_invocation_name);
    }
    return testing_support::read_whole_file("/proc/self/exe");
}

// This process's page map as the tool gets it: through the checked /proc,
// once the file the kernel executed is known to be the program (else, under
// valgrind or qemu-user, none).
struct OwnPageMap {
    ProcessPageMap pages;
    Executed executed = Executed::by_the_kernel;
    Refusal refused;

    OwnPageMap() {
        ProcHandle proc;
        refused = proc.open("/proc");
        const int exe = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (!refused) {
            refused = proc.check_image(getpid(), exe, own_headers(), getauxval(AT_PHNUM), &executed, &pages);
        }
        if (exe >= 0) close(exe);
    }
};

Refusal compare_own(const std::vector<std::uint8_t>& image) {
    static const OwnPageMap own;
    EXPECT_FALSE(own.refused) << own.refused.reason();
    return compare(image, image.size(), own_headers(), getauxval(AT_PHNUM), own.pages.map());
}

TEST(LoadedImage, ThisProgramsOwnImageMatchesItsMemory) {
    const std::vector<std::uint8_t> file = own_file();
    ASSERT_FALSE(file.empty());
    const Refusal refused = compare_own(file);
    EXPECT_FALSE(refused) << refused.reason();
}

// Whether the file's byte at `offset` is also mapped, as the file has it, on
// the last page of a segment that nobody writes, past that segment's own
// bytes (where the writable segment's first bytes follow the read-only
// data in the file, as in a 32-bit x86 build).
bool on_a_read_only_last_page(const std::vector<std::uint8_t>& file, std::uint64_t offset) {
    const std::uint64_t page = getauxval(AT_PAGESZ);
    const std::vector<ElfW(Phdr)> headers = testing_support::program_headers(file);
    for (const ElfW(Phdr)& h : headers) {
        if (h.p_type != PT_LOAD || (h.p_flags & PF_W) != 0 || h.p_memsz > h.p_filesz) continue;
        const std::uint64_t end = h.p_offset + h.p_filesz;
        if (offset < end || offset >= (end + page - 1) / page * page) continue;
        // Not where another segment maps that page of addresses.
        const std::uint64_t last_page = (h.p_vaddr + h.p_filesz - 1) / page * page;
        bool shared = false;
        for (const ElfW(Phdr)& o : headers) {
            shared = shared || (&o != &h && o.p_type == PT_LOAD && o.p_vaddr / page * page < last_page + page &&
                                o.p_vaddr + o.p_memsz > last_page);
        }
        if (!shared) return true;
    }
    return false;
}

// One byte changed in the middle of a section of this program's file: every
// section that is loaded and that neither the loader nor the program writes
// is compared, code too (here no debugger has written into it); what the
// loader writes is not, but where a read-only segment's last page maps it
// unrelocated, and what is never mapped cannot be.
TEST(LoadedImage, AChangedByteIsRefusedWhereMemoryHoldsItUnchanged) {
    const std::vector<std::uint8_t> file = own_file();
    ASSERT_FALSE(file.empty());
    const struct {
        const char* section;
        bool compared;
        const char* why;
    } cases[] = {
        {".rodata", true, "constant data"},
        {".eh_frame", true, "unwind tables"},
        {".dynsym", true, "the dynamic symbols, in the first segment with the headers"},
        {".text", true, "code"},
        {".got", false, "relocated by the loader, then made read-only (RELRO)"},
        {".data.rel.ro", false, "relocated by the loader, then made read-only (RELRO)"},
        {".dynamic", false, "written by the loader (DT_DEBUG)"},
        {".comment", false, "never mapped: no self-check sees it"},
    };
    int compared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + ": " + c.why);
        const std::optional<testing_support::Section> section = testing_support::section_named(file, c.section);
        if (!section || section->size == 0) continue;  // not in this build (a static one has no .dynsym)
        const auto at = static_cast<std::size_t>(section->offset + section->size / 2);
        std::vector<std::uint8_t> changed = file;
        changed[at] ^= 0xff;
        const Refusal refused = compare_own(changed);
        if (c.compared || on_a_read_only_last_page(file, at)) {
            compared += c.compared ? 1 : 0;
            EXPECT_EQ(refused.error(), ENOEXEC);
            EXPECT_EQ(std::string(refused.reason()), offset_differs(at));
        } else {
            EXPECT_FALSE(refused) << refused.reason();
        }
    }
    // Each compared section is in every build: code and data alike, on
    // every architecture, whichever segment the linker puts them in.
    EXPECT_EQ(compared, 4);
}

// The rest of each loaded segment's last page, past its file bytes, is
// mapped from the file too and compared: the padding after the code, and on
// a read-only segment's last page the file's bytes of the writable segment
// that follows (RELRO's, unrelocated there). Where a segment has more bytes
// in memory than in the file, the rest of its page is zeroed, not the
// file's; the made-up program below shows that, and a page shared.
TEST(LoadedImage, EachSegmentIsComparedToTheEndOfItsLastPage) {
    const std::vector<std::uint8_t> file = own_file();
    const std::vector<ElfW(Phdr)> headers = testing_support::program_headers(file);
    ASSERT_FALSE(headers.empty());
    const std::uint64_t page = getauxval(AT_PAGESZ);
    int tails = 0;
    for (const ElfW(Phdr)& h : headers) {
        // A writable segment's last page is the program's to write.
        if (h.p_type != PT_LOAD || h.p_filesz == 0 || h.p_memsz > h.p_filesz || (h.p_flags & PF_W) != 0) continue;
        const std::uint64_t end = h.p_vaddr + h.p_filesz;
        const std::uint64_t page_end = (end + page - 1) / page * page;
        const std::uint64_t after = h.p_offset + h.p_filesz;  // the first byte past its file bytes
        if (page_end == end || after >= file.size()) continue;
        bool shared = false;
        for (const ElfW(Phdr)& o : headers) {
            shared = shared || (&o != &h && o.p_type == PT_LOAD && o.p_vaddr / page * page < page_end &&
                                o.p_vaddr + o.p_memsz > page_end - page);
        }
        if (shared) continue;  // mapped there is the other segment's page
        SCOPED_TRACE("the segment at offset " + std::to_string(h.p_offset) + ", the byte after it at " +
                     std::to_string(after));
        std::vector<std::uint8_t> changed = file;
        changed[static_cast<std::size_t>(after)] ^= 0x5a;
        const Refusal refused = compare_own(changed);
        ++tails;
        EXPECT_EQ(refused.error(), ENOEXEC);
        EXPECT_EQ(std::string(refused.reason()), offset_differs(after));
    }
    // Every build has a read-only or executable segment that ends inside
    // its page with nothing after it there.
    EXPECT_GE(tails, 1);
}

// The ELF header and the program header table hold no code, in whatever
// segment they lie, and are always compared.
TEST(LoadedImage, AChangedHeaderIsRefused) {
    const std::vector<std::uint8_t> file = own_file();
    const std::optional<ElfW(Ehdr)> parsed = testing_support::elf_header(file);
    ASSERT_TRUE(parsed.has_value());
    // value_or, not ->: clang-tidy 19 does not see the assertion above as a check.
    const ElfW(Ehdr) header = parsed.value_or(ElfW(Ehdr){});
    const ElfW(Ehdr)* const elf = &header;
    const struct {
        const char* name;
        std::size_t at;
        const char* reason;
    } cases[] = {
        {"ELF header's ABI version", EI_ABIVERSION, "not the running program: its ELF header differs"},
        {"ELF header's section count", offsetof(ElfW(Ehdr), e_shnum),
         "not the running program: its ELF header differs"},
        {"the first program header's type", elf->e_phoff + offsetof(ElfW(Phdr), p_type),
         "not the running program: its program headers differ"},
        {"the program header table's last byte", elf->e_phoff + elf->e_phnum * sizeof(ElfW(Phdr)) - 1,
         "not the running program: its program headers differ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> changed = file;
        changed[c.at] ^= 0x01;
        const Refusal refused = compare_own(changed);
        EXPECT_EQ(refused.error(), ENOEXEC);
        EXPECT_EQ(std::string(refused.reason()), c.reason);
    }
}

// ---- A made-up program: its file, its memory as a second buffer, and a
// table for its page map, with pages of 0x100 bytes.
//
// offset  segment                 inside it
// 0x000   R    (headers, data)    data from 0x1d0, RELRO at 0x200-0x27f, DYNAMIC at 0x300-0x33f
// 0x400   R X  (code)
// 0x500   RW   (data)
// 0x600   R    (more data)
constexpr std::size_t kSize = 0x700;
constexpr std::size_t kPage = 0x100;
constexpr std::size_t kPhoff = sizeof(ElfW(Ehdr));
enum : std::uint8_t { kPhdr, kHeadersLoad, kCodeLoad, kDataLoad, kRodataLoad, kRelro, kDynamic, kCount };

// Every page the file's, but those the table names. A comparison of a
// program of a few pages that asks for more kinds than kAskedAtMost runs in
// a loop: it is stopped here, since it would never return.
class PageTable {
public:
    static constexpr std::size_t kAskedAtMost = 10000;

    PageTable(const unsigned char* memory, std::map<std::size_t, PageKind> kinds)
        : memory_(memory), kinds_(std::move(kinds)) {}
    PageKind kind(const unsigned char* page) const {
        const auto at = static_cast<std::size_t>(page - memory_);
        if (++asked_ > kAskedAtMost) {
            std::fprintf(stderr, "the comparison asked for a page's kind %zu times, the last at %zu: a loop\n", asked_,
                         at);
            std::abort();
        }
        EXPECT_EQ(at % kPage, 0U) << "not the start of a page";
        const auto found = kinds_.find(at);
        return found == kinds_.end() ? PageKind::file : found->second;
    }
    PageMap map() const {
        return {kPage,
                [](const void* table, const unsigned char* page) {
                    return static_cast<const PageTable*>(table)->kind(page);
                },
                this};
    }

private:
    const unsigned char* memory_;
    std::map<std::size_t, PageKind> kinds_;
    mutable std::size_t asked_ = 0;
};

struct Program {
    std::vector<std::uint8_t> memory;
    std::vector<std::uint8_t> image;
    std::size_t length = kSize;
    std::size_t count = kCount;
    std::size_t phoff = kPhoff;
    bool no_headers = false;
    // Where a page's kind is other than the file's: by its offset.
    std::map<std::size_t, PageKind> pages;

    const ElfW(Phdr)* headers() const {
        return no_headers ? nullptr : reinterpret_cast<const ElfW(Phdr)*>(memory.data() + phoff);
    }
    ElfW(Ehdr)& elf(std::vector<std::uint8_t>& bytes) { return *reinterpret_cast<ElfW(Ehdr)*>(bytes.data()); }
    ElfW(Phdr)& header(std::vector<std::uint8_t>& bytes, std::size_t i) {
        return reinterpret_cast<ElfW(Phdr)*>(bytes.data() + phoff)[i];
    }
    // A header changed alike in the file and in memory, as a program loaded
    // from such a file would have it.
    void change_both(std::size_t i, const std::function<void(ElfW(Phdr)&)>& change) {
        change(header(memory, i));
        change(header(image, i));
    }
};

struct MadeUpHeader {
    ElfW(Word) type;
    ElfW(Word) flags;
    std::uint64_t offset;
    std::uint64_t bytes;  // in the file and in memory alike
};

// A program of `size` bytes whose memory is its file, with its headers at
// `phoff` and each segment at its offset plus `shift` in the program's
// addresses: of `type` ET_DYN, a position-independent program loaded at the
// memory buffer, less `shift`; or ET_EXEC, whose addresses are the buffer's
// own.
Program laid_out(std::size_t size, std::size_t phoff, const std::vector<MadeUpHeader>& headers, std::uint64_t shift,
                 ElfW(Half) type = ET_DYN) {
    Program p;
    p.length = size;
    p.count = headers.size();
    p.phoff = phoff;
    p.memory.resize(size);
    for (std::size_t i = 0; i < size; ++i) p.memory[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ElfW(Ehdr) elf = {};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    elf.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_type = type;
    elf.e_version = EV_CURRENT;
    elf.e_phoff = static_cast<ElfW(Off)>(phoff);
    elf.e_ehsize = sizeof elf;
    elf.e_phentsize = sizeof(ElfW(Phdr));
    elf.e_phnum = static_cast<ElfW(Half)>(headers.size());
    std::memcpy(p.memory.data(), &elf, sizeof elf);
    const std::uint64_t base = shift + (type == ET_EXEC ? std::bit_cast<std::uintptr_t>(p.memory.data()) : 0);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        ElfW(Phdr)& h = p.header(p.memory, i);
        h = {};
        h.p_type = headers[i].type;
        h.p_flags = headers[i].flags;
        h.p_offset = static_cast<ElfW(Off)>(headers[i].offset);
        h.p_vaddr = h.p_paddr = static_cast<ElfW(Addr)>(base + headers[i].offset);
        h.p_filesz = h.p_memsz = static_cast<decltype(h.p_filesz)>(headers[i].bytes);
        h.p_align = kPage;
    }
    p.image = p.memory;
    return p;
}

// `type` ET_DYN, loaded at the memory buffer; or ET_EXEC, whose addresses
// are the buffer's own; without PT_PHDR (as a static build has none) when
// `with_phdr` is false. The headers in the order of their names above.
Program made_up_program(ElfW(Half) type = ET_DYN, bool with_phdr = true) {
    return laid_out(
        kSize, kPhoff,
        {{static_cast<ElfW(Word)>(with_phdr ? PT_PHDR : PT_NULL), PF_R, kPhoff, kCount * sizeof(ElfW(Phdr))},
         {PT_LOAD, PF_R, 0, 0x400},
         {PT_LOAD, PF_R | PF_X, 0x400, 0x100},
         {PT_LOAD, PF_R | PF_W, 0x500, 0x100},
         {PT_LOAD, PF_R, 0x600, 0x100},
         {PT_GNU_RELRO, PF_R, 0x200, 0x80},
         {PT_DYNAMIC, PF_R, 0x300, 0x40}},
        0, type);
}

Refusal compare(const Program& p) {
    const PageTable pages(p.memory.data(), p.pages);
    return compare(p.image, p.length, p.headers(), p.count, pages.map());
}

TEST(LoadedImage, AMadeUpProgramMatchesItsMemoryHoweverItIsLinked) {
    const struct {
        const char* name;
        ElfW(Half) type;
        bool with_phdr;
    } cases[] = {
        {"position-independent, dynamically linked", ET_DYN, true},
        {"position-independent, static (no PT_PHDR)", ET_DYN, false},
        {"fixed addresses, dynamically linked", ET_EXEC, true},
        {"fixed addresses, static", ET_EXEC, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Refusal refused = compare(made_up_program(c.type, c.with_phdr));
        EXPECT_FALSE(refused) << refused.reason();
    }
}

// What gdb writes as a breakpoint on this architecture, in memory order, and
// the instruction boundary that code keeps (where it has one).
struct GdbBreakpoint {
    std::vector<std::uint8_t> bytes;
    std::size_t boundary;
};

GdbBreakpoint gdb_breakpoint() {
    [[maybe_unused]] const bool little = std::endian::native == std::endian::little;
#if defined(__x86_64__) || defined(__i386__)
    return {{0xcc}, 1};
#elif defined(__aarch64__)
    return {{0x00, 0x00, 0x20, 0xd4}, 4};  // brk #0
#elif defined(__arm__)
    return {{0xf0, 0x01, 0xf0, 0xe7}, 4};  // the Arm state's undefined 0xe7f001f0
#elif defined(__powerpc__)
    return {
        little ? std::vector<std::uint8_t>{0x08, 0x00, 0xe0, 0x7f} : std::vector<std::uint8_t>{0x7f, 0xe0, 0x00, 0x08},
        4};  // trap
#elif defined(__s390__)
    return {{0x00, 0x01}, 2};
#elif defined(__riscv)
    return {{0x73, 0x00, 0x10, 0x00}, 2};  // ebreak, on the compressed code's halfword boundary
#elif defined(__mips__)
    return {
        little ? std::vector<std::uint8_t>{0x0d, 0x00, 0x05, 0x00} : std::vector<std::uint8_t>{0x00, 0x05, 0x00, 0x0d},
        4};  // break 5
#else
    return {{}, 1};
#endif
}

// One change to the made-up program's memory or file, and the page map's
// word on the pages it is in: whether the file read may still pass for it.
// A difference is let through only where the process's own copy of a page
// holds it, in a writable segment or the loader's RELRO and DYNAMIC, or as
// a breakpoint instruction in code.
TEST(LoadedImage, ADifferenceIsLetThroughOnlyWhereADebuggerOrTheLoaderWrote) {
    const GdbBreakpoint breakpoint = gdb_breakpoint();
    if (breakpoint.bytes.empty()) GTEST_SKIP() << "no breakpoint known for this architecture";
    const auto write = [](std::size_t at, const std::vector<std::uint8_t>& bytes) {
        return [at, bytes](Program& p) {
            std::copy(bytes.begin(), bytes.end(), p.memory.begin() + static_cast<std::ptrdiff_t>(at));
        };
    };
    const auto flip = [](std::size_t at) { return [at](Program& p) { p.memory[at] ^= 0x80; }; };
    const std::size_t code = 0x410;
    const std::size_t misaligned = code + 1;
    const struct {
        const char* name;
        std::function<void(Program&)> change;
        std::size_t page;
        PageKind kind;
        std::optional<std::size_t> refused_at;
    } cases[] = {
        {"a breakpoint in code, on a private page", write(code, breakpoint.bytes), 0x400, PageKind::private_copy,
         std::nullopt},
        {"a breakpoint in code's first bytes", write(0x400, breakpoint.bytes), 0x400, PageKind::private_copy,
         std::nullopt},
        {"a breakpoint in code's last bytes", write(0x500 - breakpoint.bytes.size(), breakpoint.bytes), 0x400,
         PageKind::private_copy, std::nullopt},
        // A file system that serves the breakpoint's bytes serves them to
        // the page cache.
        {"a breakpoint in code, on the file's page", write(code, breakpoint.bytes), 0x400, PageKind::file, code},
        {"a breakpoint in code, on a page of unknown kind", write(code, breakpoint.bytes), 0x400, PageKind::unknown,
         code},
        {"another byte in code, on a private page", flip(code), 0x400, PageKind::private_copy, code},
        {"a breakpoint in read-only data, on a private page", write(0x1e0, breakpoint.bytes), 0x100,
         PageKind::private_copy, 0x1e0},
        {"a write in the writable segment, on a private page", flip(0x540), 0x500, PageKind::private_copy,
         std::nullopt},
        {"a write in the writable segment, on the file's page", flip(0x540), 0x500, PageKind::file, 0x540},
        {"a write in the writable segment, on a page of unknown kind", flip(0x540), 0x500, PageKind::unknown,
         std::nullopt},
        {"a relocation in RELRO, on a private page", flip(0x240), 0x200, PageKind::private_copy, std::nullopt},
        {"a relocation in RELRO, on the file's page", flip(0x240), 0x200, PageKind::file, 0x240},
        {"a relocation in RELRO, on a page of unknown kind", flip(0x240), 0x200, PageKind::unknown, std::nullopt},
        // The rest of the page after RELRO is read-only data.
        {"a write after RELRO on its private page", flip(0x2a0), 0x200, PageKind::private_copy, 0x2a0},
        {"DYNAMIC written, on a private page", flip(0x310), 0x300, PageKind::private_copy, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p = made_up_program();
        c.change(p);
        p.pages[c.page] = c.kind;
        const Refusal refused = compare(p);
        if (c.refused_at) {
            EXPECT_EQ(refused.error(), ENOEXEC);
            EXPECT_EQ(std::string(refused.reason()), offset_differs(*c.refused_at));
        } else {
            EXPECT_FALSE(refused) << refused.reason();
        }
    }
    // Off the instruction boundary, where the architecture has one, it is
    // no instruction: the bytes before it differ.
    if (breakpoint.boundary > 1) {
        Program p = made_up_program();
        write(misaligned, breakpoint.bytes)(p);
        p.pages[0x400] = PageKind::private_copy;
        const Refusal refused = compare(p);
        EXPECT_EQ(std::string(refused.reason()), offset_differs(misaligned)) << "a breakpoint off its boundary";
    }
}

// A breakpoint whose page is private, in a segment whose next page is the
// file's: spanning both, it is refused, since only one of them was written.
// Only riscv64's can span two pages (a four-byte ebreak on the compressed
// code's halfword boundary); every other breakpoint lies within its
// instruction's alignment, so within one page.
#if defined(__riscv)
TEST(LoadedImage, ABreakpointAcrossTwoPagesNeedsBothPrivate) {
    const GdbBreakpoint breakpoint = gdb_breakpoint();
    ASSERT_GT(breakpoint.bytes.size(), breakpoint.boundary);
    Program p = made_up_program();
    p.change_both(kCodeLoad, [](ElfW(Phdr)& h) { h.p_filesz = h.p_memsz = 0x200; });
    p.change_both(kDataLoad, [](ElfW(Phdr)& h) { h.p_type = PT_NULL; });
    const std::size_t at = 0x500 - breakpoint.boundary;
    std::copy(breakpoint.bytes.begin(), breakpoint.bytes.end(), p.memory.begin() + static_cast<std::ptrdiff_t>(at));
    p.pages[0x400] = PageKind::private_copy;
    EXPECT_EQ(std::string(compare(p).reason()), offset_differs(at));
    p.pages[0x500] = PageKind::private_copy;
    const Refusal both = compare(p);
    EXPECT_FALSE(both) << both.reason();
}
#endif

// One byte of the file changed, at each edge of what is compared, with the
// segments laid out as each case says: to the end of each segment's last
// page, bounded by the file's end, and not into a page that another segment
// maps, nor past the bytes a segment has in the file where it has more in
// memory.
TEST(LoadedImage, AMadeUpProgramIsComparedToTheEndsOfItsPages) {
    const auto shorter = [](std::size_t i, std::uint64_t filesz) {
        return [i, filesz](Program& p) {
            p.change_both(
                i, [filesz](ElfW(Phdr)& h) { h.p_filesz = h.p_memsz = static_cast<decltype(h.p_filesz)>(filesz); });
        };
    };
    // Segment `i` moved to `offset`, `bytes` long.
    const auto placed = [](std::size_t i, std::uint64_t offset, std::uint64_t bytes) {
        return [i, offset, bytes](Program& p) {
            p.change_both(i, [offset, bytes](ElfW(Phdr)& h) {
                h.p_vaddr = h.p_paddr = h.p_offset = static_cast<ElfW(Off)>(offset);
                h.p_filesz = h.p_memsz = static_cast<decltype(h.p_filesz)>(bytes);
            });
        };
    };
    const auto then = [](const auto& first, const auto& second) {
        return [first, second](Program& p) {
            first(p);
            second(p);
        };
    };
    const auto none = [](Program&) {};
    const struct {
        std::function<void(Program&)> layout;
        std::size_t at;
        bool compared;
        const char* where;
    } cases[] = {
        {none, 0x1e0, true, "read-only data, after the program headers"},
        {none, 0x1ff, true, "the last byte before RELRO"},
        {none, 0x280, true, "the first byte after RELRO"},
        {none, 0x340, true, "the first byte after DYNAMIC"},
        {none, 0x3ff, true, "the headers' segment's last byte"},
        {none, 0x400, true, "code's first byte"},
        {none, 0x4ff, true, "code's last byte"},
        {none, 0x600, true, "the second read-only segment's first byte"},
        {none, 0x6ff, true, "the second read-only segment's last byte"},
        {shorter(kCodeLoad, 0xc0), 0x4c0, true, "code's padding, past its file bytes on its last page"},
        {shorter(kCodeLoad, 0xc0), 0x4ff, true, "the last byte of code's last page"},
        {shorter(kRodataLoad, 0x40), 0x6ff, true, "the last read-only segment's last page, to the file's end"},
        {[shorter](Program& p) {
             shorter(kCodeLoad, 0xc0)(p);
             p.change_both(kCodeLoad, [](ElfW(Phdr)& h) { h.p_memsz = 0xe0; });
         },
         0x4c0, false, "code's last page past its file bytes, where memory has more: zeroed"},
        {then(shorter(kCodeLoad, 0xc0), placed(kDataLoad, 0x4e0, 0x120)), 0x4d0, false,
         "code's last page, which the writable segment maps too"},
        {placed(kRodataLoad, 0x620, 0xe0), 0x610, true,
         "the first page of a segment that starts inside it, before its file bytes"},
        {then(shorter(kDataLoad, 0x10), placed(kRodataLoad, 0x520, 0x1e0)), 0x518, false,
         "between two segments on one page: neither's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Program p = made_up_program();
        c.layout(p);
        const Refusal before = compare(p);
        ASSERT_FALSE(before) << before.reason();
        p.image[c.at] ^= 0x80;
        const Refusal refused = compare(p);
        if (c.compared) {
            EXPECT_EQ(refused.error(), ENOEXEC);
            EXPECT_EQ(std::string(refused.reason()), offset_differs(c.at));
        } else {
            EXPECT_FALSE(refused) << refused.reason();
        }
    }
    // Cut at a segment's file bytes, the image is refused for that, not read
    // past: the tail of the last page is bounded by the file's end (the
    // exact-sized buffer would show a read past it).
    Program p = made_up_program();
    shorter(kRodataLoad, 0x40)(p);
    p.length = 0x640;
    const Refusal cut = compare(p);
    EXPECT_FALSE(cut) << cut.reason();
}

// A damaged or truncated file, or headers that do not fit it, is refused
// with a reason, and nothing is read past either buffer's end.
TEST(LoadedImage, DamagedHeadersAreRefusedWithoutAReadPastTheEnd) {
    constexpr std::uint64_t kTable = kCount * sizeof(ElfW(Phdr));
    constexpr auto kFar = ~std::uint64_t{0} - 8;  // an offset that overflows when anything is added
    const struct {
        const char* name;
        std::function<void(Program&)> damage;
        const char* reason;
    } cases[] = {
        {"empty", [](Program& p) { p.length = 0; }, "it is shorter than an ELF header"},
        {"cut in its ELF header", [](Program& p) { p.length = sizeof(ElfW(Ehdr)) - 1; },
         "it is shorter than an ELF header"},
        {"no ELF magic", [](Program& p) { p.image[EI_MAG1] = 'e'; }, "it is not an ELF file of its kind"},
        {"the other class", [](Program& p) { p.image[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; },
         "it is not an ELF file of its kind"},
        {"the other byte order",
         [](Program& p) { p.image[EI_DATA] = p.image[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; },
         "it is not an ELF file of its kind"},
        {"another program header size", [](Program& p) { --p.elf(p.image).e_phentsize; },
         "it is not an ELF file of its kind"},
        {"one program header more", [](Program& p) { ++p.elf(p.image).e_phnum; },
         "it has 8 program headers, the program 7"},
        {"no program headers in memory",
         [](Program& p) {
             p.no_headers = true;
             p.count = 0;
         },
         "it has 7 program headers, the program 0"},
        {"program headers past its end",
         [](Program& p) { p.elf(p.image).e_phoff = static_cast<ElfW(Off)>(kSize - kTable + 1); },
         "its program headers lie beyond its end"},
        {"program headers at an offset that overflows",
         [](Program& p) { p.elf(p.image).e_phoff = static_cast<ElfW(Off)>(kFar); },
         "its program headers lie beyond its end"},
        {"cut in its program headers", [](Program& p) { p.length = kPhoff + kTable - 1; },
         "its program headers lie beyond its end"},
        {"program headers other than memory's", [](Program& p) { p.header(p.image, kCodeLoad).p_flags ^= PF_W; },
         "its program headers differ"},
        {"cut in its headers' segment", [](Program& p) { p.length = 0x3ff; }, "a loaded segment lies beyond its end"},
        {"cut in its last segment", [](Program& p) { p.length = kSize - 1; }, "a loaded segment lies beyond its end"},
        {"a segment's size past its end",
         [](Program& p) { p.change_both(kRodataLoad, [](ElfW(Phdr)& h) { h.p_filesz = kSize - 0x600 + 1; }); },
         "a loaded segment lies beyond its end"},
        {"a segment's size that overflows",
         [](Program& p) {
             p.change_both(kRodataLoad, [](ElfW(Phdr)& h) { h.p_filesz = static_cast<decltype(h.p_filesz)>(kFar); });
         },
         "a loaded segment lies beyond its end"},
        {"a segment's offset that overflows",
         [](Program& p) {
             p.change_both(kRodataLoad, [](ElfW(Phdr)& h) { h.p_offset = static_cast<ElfW(Off)>(kFar); });
         },
         "a loaded segment lies beyond its end"},
        {"a segment's addresses past the top",
         [](Program& p) { p.change_both(kRodataLoad, [](ElfW(Phdr)& h) { h.p_vaddr = ~ElfW(Addr){0} - 0x80; }); },
         "a loaded segment lies beyond its end"},
        {"headers outside every loaded segment",
         [](Program& p) { p.change_both(kHeadersLoad, [](ElfW(Phdr)& h) { h.p_filesz = kPhoff; }); },
         "its headers are not in a loaded segment"},
        {"PT_PHDR elsewhere than the table",
         [](Program& p) { p.change_both(kPhdr, [](ElfW(Phdr)& h) { h.p_offset += 8; }); },
         "its header table is not where PT_PHDR says"},
        {"a fixed-address program loaded elsewhere", [](Program& p) { p.elf(p.image).e_type = ET_EXEC; },
         "it is not loaded where its headers say"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p = made_up_program();
        c.damage(p);
        const Refusal refused = compare(p);
        EXPECT_EQ(refused.error(), ENOEXEC);
        EXPECT_EQ(std::string(refused.reason()), std::string("not the running program: ") + c.reason);
    }
}

// ---- Made-up header tables laid out otherwise than a linker lays out
// today's build (laid_out, above).

// A program whose table is the last thing in its file and memory (a read
// past it is one past each buffer's end: AddressSanitizer, memcheck), in a
// PT_LOAD at a nonzero offset that ends with it, whose addresses are not
// its offsets; and whose ELF header is a PT_LOAD of its own, exactly that
// size. Code at 0x100-0x3ff, read-only data from 0x400.
constexpr std::size_t kLastSize = 0x800;
constexpr std::uint64_t kShift = 0x10000;
enum : std::uint8_t { kLastElfHeader, kLastCode, kLastTable, kLastPhdr, kLastCount };

Program table_last(bool with_phdr) {
    constexpr std::size_t table = kLastCount * sizeof(ElfW(Phdr));
    constexpr std::size_t phoff = kLastSize - table;
    return laid_out(
        kLastSize, phoff,
        {{PT_LOAD, PF_R, 0, sizeof(ElfW(Ehdr))},
         {PT_LOAD, PF_R | PF_X, 0x100, 0x300},
         {PT_LOAD, PF_R, 0x400, kLastSize - 0x400},
         {with_phdr ? static_cast<ElfW(Word)>(PT_PHDR) : static_cast<ElfW(Word)>(PT_NULL), PF_R, phoff, table}},
        kShift);
}

// Each layout as it is, and with one byte of its file other than memory
// holds it: the first reported, the second refused at that byte.
TEST(LoadedImage, HeaderTablesLaidOutOtherwiseAreComparedWhole) {
    const struct {
        const char* name;
        std::function<Program()> make;
        std::size_t changed;
    } cases[] = {
        {"the table last, in a PT_LOAD of its own at a nonzero offset", [] { return table_last(true); }, 0x410},
        {"the same without PT_PHDR, as a static build", [] { return table_last(false); }, 0x410},
        {"the same, a byte past the ELF header on its page", [] { return table_last(true); }, 0x80},
        {"the same, a byte of code", [] { return table_last(true); }, 0x3ff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p = c.make();
        const Refusal right = compare(p);
        EXPECT_FALSE(right) << right.reason();
        p.image[c.changed] ^= 0x80;
        const Refusal wrong = compare(p);
        EXPECT_EQ(wrong.error(), ENOEXEC);
        EXPECT_EQ(std::string(wrong.reason()), offset_differs(c.changed));
    }
    // A byte short, the segment that holds either header holds it no more.
    for (const std::size_t i : {kLastElfHeader, kLastTable}) {
        SCOPED_TRACE(i == kLastElfHeader ? "the ELF header's PT_LOAD a byte short"
                                         : "the table's PT_LOAD a byte short");
        Program p = table_last(true);
        p.change_both(i, [](ElfW(Phdr)& h) { h.p_filesz = h.p_memsz = h.p_filesz - 1; });
        EXPECT_EQ(std::string(compare(p).reason()), "not the running program: its headers are not in a loaded segment");
    }
}

// The spans that the loader writes (RELRO, DYNAMIC), in the made-up
// program's page of them made private: one empty lets nothing through,
// where an address it would hold were it one byte long is read-only data;
// of more than there is room for, those past the room are compared like
// read-only data, which can only refuse.
TEST(LoadedImage, LoaderWrittenSpansEmptyOrManyLetThroughOnlyWhatTheyHold) {
    const auto empty = [](std::size_t i) {
        return [i] {
            Program p = made_up_program();
            p.change_both(i, [](ElfW(Phdr)& h) { h.p_filesz = h.p_memsz = 0; });
            return p;
        };
    };
    // Nine spans of 0x10 bytes at 0x400-0x48f, in the first segment.
    const auto nine = [] {
        std::vector<MadeUpHeader> headers = {
            {PT_LOAD, PF_R, 0, 0x500}, {PT_LOAD, PF_R | PF_X, 0x500, 0x100}, {PT_LOAD, PF_R | PF_W, 0x600, 0x100}};
        for (std::uint64_t i = 0; i < 9; ++i) {
            headers.push_back({i % 2 == 0 ? static_cast<ElfW(Word)>(PT_GNU_RELRO) : static_cast<ElfW(Word)>(PT_DYNAMIC),
                               PF_R, 0x400 + 0x10 * i, 0x10});
        }
        return laid_out(0x700, kPhoff, headers, 0);
    };
    const struct {
        const char* name;
        std::function<Program()> make;
        std::size_t written;
        bool refused;
    } cases[] = {
        {"an empty RELRO", empty(kRelro), 0x200, true},
        {"an empty DYNAMIC", empty(kDynamic), 0x300, true},
        {"the first of nine spans", nine, 0x400, false},
        {"the eighth of nine spans", nine, 0x47f, false},
        {"the ninth of nine spans, past the room", nine, 0x480, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p = c.make();
        const Refusal as_loaded = compare(p);
        EXPECT_FALSE(as_loaded) << as_loaded.reason();
        p.memory[c.written] ^= 0x80;
        p.pages[c.written / kPage * kPage] = PageKind::private_copy;
        const Refusal refused = compare(p);
        if (c.refused) {
            EXPECT_EQ(std::string(refused.reason()), offset_differs(c.written));
        } else {
            EXPECT_FALSE(refused) << refused.reason();
        }
    }
}

// Whether a file open for reading is the program by its headers: how a
// program that runs this one (valgrind's tool, qemu-user) is told from the
// file the kernel executed for it.
TEST(LoadedImage, OnlyTheProgramsOwnFileHasItsHeaders) {
    const auto opened = [](const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    testing_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("text")) << std::string(4096, 't');
    const std::string own = started_through_loader(own_headers(), getauxval(AT_PHNUM), getauxval(AT_BASE))
                                ? std::string(program_invocation_name)
                                : "/proc/self/exe";
    const struct {
        const char* name;
        int fd;
        bool has;
    } cases[] = {
        {"this program's file", opened(own), true},
        {"another program", opened("/bin/sh"), false},
        {"not an ELF file", opened(dir.file("text")), false},
        // Nothing to read cannot show another program: the caller refuses.
        {"nothing to read", opened("/dev/null"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.fd, 0);
        EXPECT_EQ(has_the_programs_headers(c.fd, own_headers(), getauxval(AT_PHNUM)), c.has);
        close(c.fd);
    }
}

}  // namespace
