// compare_with_loaded_program: the file read against the program in memory.
// First this test program's own image against its own memory, each change
// placed by the section headers (which the comparison never reads), then a
// small made-up program whose memory is a second buffer, for the bounds of
// what is compared and for damaged headers.
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/elf.h"
#include "support/whole_file.h"
#include "test_hash/loaded_image.h"
#include "test_hash/own_image.h"

namespace {

struct Said {
    int error;
    std::string reason;
};

Said compare(const std::vector<std::uint8_t>& image, std::size_t length, const ElfW(Phdr)* headers, std::size_t count) {
    // Exactly `length` bytes of their own, so that a read past the end is
    // one past a heap block (AddressSanitizer, memcheck).
    const std::vector<std::uint8_t> exact(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    char reason[160] = {};
    const int error = compare_with_loaded_program(exact.data(), exact.size(), headers, count, reason, sizeof reason);
    return {error, reason};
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

Said compare_own(const std::vector<std::uint8_t>& image) {
    return compare(image, image.size(), own_headers(), getauxval(AT_PHNUM));
}

// The loaded segment whose file bytes hold `offset`, if any.
std::optional<ElfW(Phdr)> load_holding(const std::vector<std::uint8_t>& file, std::uint64_t offset) {
    for (const ElfW(Phdr)& h : testing_support::program_headers(file)) {
        if (h.p_type == PT_LOAD && h.p_offset <= offset && offset - h.p_offset < h.p_filesz) return h;
    }
    return std::nullopt;
}

TEST(LoadedImage, ThisProgramsOwnImageMatchesItsMemory) {
    const std::vector<std::uint8_t> file = own_file();
    ASSERT_FALSE(file.empty());
    const Said said = compare_own(file);
    EXPECT_EQ(said.error, 0) << said.reason;
}

// One byte changed in the middle of a section of this program's file: the
// sections that the loader maps unchanged and no code is in are compared;
// code, where breakpoints and uprobes write, and what the loader or the
// program writes are not.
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
        {".text", false, "code: a debugger's breakpoint or a uprobe writes there"},
        {".got", false, "relocated by the loader, then made read-only (RELRO)"},
        {".data.rel.ro", false, "relocated by the loader, then made read-only (RELRO)"},
        {".dynamic", false, "written by the loader (DT_DEBUG)"},
        {".data", false, "written by the program"},
    };
    int compared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + ": " + c.why);
        const std::optional<testing_support::Section> section = testing_support::section_named(file, c.section);
        if (!section || section->size == 0) continue;  // not in this build (a static one has no .dynsym)
        const auto at = static_cast<std::size_t>(section->offset + section->size / 2);
        const std::optional<ElfW(Phdr)> held = load_holding(file, at);
        ASSERT_TRUE(held.has_value()) << "no loaded segment holds offset " << at;
        const ElfW(Phdr) segment = held.value_or(ElfW(Phdr){});
        const ElfW(Phdr)* const load = &segment;
        std::vector<std::uint8_t> changed = file;
        changed[at] ^= 0xff;
        const Said said = compare_own(changed);
        if (c.compared && (load->p_flags & PF_X) != 0) {
            // Where the linker puts read-only data in the executable segment
            // (s390x, and every target whose linker does not separate code),
            // only the headers are compared there.
            EXPECT_EQ(said.error, 0) << said.reason;
            continue;
        }
        if (c.compared) {
            ++compared;
            EXPECT_EQ(said.error, ENOEXEC);
            EXPECT_EQ(said.reason, "not the running program: its byte at offset " + std::to_string(at) + " differs");
        } else {
            EXPECT_EQ(said.error, 0) << said.reason;
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    // The x86 linkers' default layout gives read-only data segments of
    // their own: each of the compared sections is there.
    EXPECT_EQ(compared, 3);
#endif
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
        const Said said = compare_own(changed);
        EXPECT_EQ(said.error, ENOEXEC);
        EXPECT_EQ(said.reason, c.reason);
    }
}

// ---- A made-up program: its file, and its memory as a second buffer.
//
// offset  segment                 inside it
// 0x000   R    (headers, data)    data from 0x1d0, RELRO at 0x200-0x27f, DYNAMIC at 0x300-0x33f
// 0x400   R X  (code)
// 0x500   RW   (data)
// 0x600   R    (more data)
constexpr std::size_t kSize = 0x700;
constexpr std::size_t kPhoff = sizeof(ElfW(Ehdr));
enum : std::uint8_t { kPhdr, kHeadersLoad, kCodeLoad, kDataLoad, kRodataLoad, kRelro, kDynamic, kCount };

struct Program {
    std::vector<std::uint8_t> memory;
    std::vector<std::uint8_t> image;
    std::size_t length = kSize;
    std::size_t count = kCount;
    bool no_headers = false;

    const ElfW(Phdr)* headers() const {
        return no_headers ? nullptr : reinterpret_cast<const ElfW(Phdr)*>(memory.data() + kPhoff);
    }
    ElfW(Ehdr)& elf(std::vector<std::uint8_t>& bytes) { return *reinterpret_cast<ElfW(Ehdr)*>(bytes.data()); }
    ElfW(Phdr)& header(std::vector<std::uint8_t>& bytes, std::size_t i) {
        return reinterpret_cast<ElfW(Phdr)*>(bytes.data() + kPhoff)[i];
    }
    // A header changed alike in the file and in memory, as a program loaded
    // from such a file would have it.
    void change_both(std::size_t i, const std::function<void(ElfW(Phdr)&)>& change) {
        change(header(memory, i));
        change(header(image, i));
    }
};

// `type` ET_DYN, loaded at the memory buffer; or ET_EXEC, whose addresses
// are the buffer's own; without PT_PHDR (as a static build has none) when
// `with_phdr` is false.
Program made_up_program(ElfW(Half) type = ET_DYN, bool with_phdr = true) {
    Program p;
    p.memory.resize(kSize);
    for (std::size_t i = 0; i < kSize; ++i) p.memory[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::uint64_t base = type == ET_EXEC ? std::bit_cast<std::uintptr_t>(p.memory.data()) : 0;
    ElfW(Ehdr) elf = {};
    std::memcpy(elf.e_ident, ELFMAG, SELFMAG);
    elf.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    elf.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    elf.e_ident[EI_VERSION] = EV_CURRENT;
    elf.e_type = type;
    elf.e_version = EV_CURRENT;
    elf.e_phoff = kPhoff;
    elf.e_ehsize = sizeof elf;
    elf.e_phentsize = sizeof(ElfW(Phdr));
    elf.e_phnum = kCount;
    std::memcpy(p.memory.data(), &elf, sizeof elf);
    const auto set = [&](std::size_t i, ElfW(Word) htype, ElfW(Word) flags, std::uint64_t offset, std::uint64_t bytes) {
        ElfW(Phdr)& h = p.header(p.memory, i);
        h = {};
        h.p_type = htype;
        h.p_flags = flags;
        h.p_offset = static_cast<ElfW(Off)>(offset);
        h.p_vaddr = h.p_paddr = static_cast<ElfW(Addr)>(base + offset);
        h.p_filesz = h.p_memsz = static_cast<decltype(h.p_filesz)>(bytes);
        h.p_align = 1;
    };
    set(kPhdr, with_phdr ? PT_PHDR : PT_NULL, PF_R, kPhoff, kCount * sizeof(ElfW(Phdr)));
    set(kHeadersLoad, PT_LOAD, PF_R, 0, 0x400);
    set(kCodeLoad, PT_LOAD, PF_R | PF_X, 0x400, 0x100);
    set(kDataLoad, PT_LOAD, PF_R | PF_W, 0x500, 0x100);
    set(kRodataLoad, PT_LOAD, PF_R, 0x600, 0x100);
    set(kRelro, PT_GNU_RELRO, PF_R, 0x200, 0x80);
    set(kDynamic, PT_DYNAMIC, PF_R, 0x300, 0x40);
    p.image = p.memory;
    return p;
}

Said compare(const Program& p) { return compare(p.image, p.length, p.headers(), p.count); }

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
        const Said said = compare(made_up_program(c.type, c.with_phdr));
        EXPECT_EQ(said.error, 0) << said.reason;
    }
}

// One byte of the file changed, at each edge of what is compared.
TEST(LoadedImage, AMadeUpProgramsChangedByteIsRefusedWhereItIsCompared) {
    const struct {
        std::size_t at;
        bool compared;
        const char* where;
    } cases[] = {
        {0x1e0, true, "read-only data, after the program headers"},
        {0x1ff, true, "the last byte before RELRO"},
        {0x200, false, "RELRO's first byte"},
        {0x27f, false, "RELRO's last byte"},
        {0x280, true, "the first byte after RELRO"},
        {0x2ff, true, "the last byte before DYNAMIC"},
        {0x300, false, "DYNAMIC's first byte"},
        {0x33f, false, "DYNAMIC's last byte"},
        {0x340, true, "the first byte after DYNAMIC"},
        {0x3ff, true, "the headers' segment's last byte"},
        {0x400, false, "code's first byte"},
        {0x4ff, false, "code's last byte"},
        {0x500, false, "writable data"},
        {0x600, true, "the second read-only segment's first byte"},
        {0x6ff, true, "the second read-only segment's last byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        Program p = made_up_program();
        p.image[c.at] ^= 0x80;
        const Said said = compare(p);
        if (c.compared) {
            EXPECT_EQ(said.error, ENOEXEC);
            EXPECT_EQ(said.reason, "not the running program: its byte at offset " + std::to_string(c.at) + " differs");
        } else {
            EXPECT_EQ(said.error, 0) << said.reason;
        }
    }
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
        const Said said = compare(p);
        EXPECT_EQ(said.error, ENOEXEC);
        EXPECT_EQ(said.reason, std::string("not the running program: ") + c.reason);
    }
}

// The reason is cut to the room given, and none is written where there is
// no room; the refusal stands either way.
TEST(LoadedImage, TheReasonFitsTheRoomGiven) {
    Program p = made_up_program();
    p.image[0x1e0] ^= 1;
    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(compare_with_loaded_program(p.image.data(), p.length, p.headers(), p.count, small, sizeof small),
              ENOEXEC);
    EXPECT_STREQ(small, "not the");
    EXPECT_EQ(compare_with_loaded_program(p.image.data(), p.length, p.headers(), p.count, nullptr, 0), ENOEXEC);
}

}  // namespace
