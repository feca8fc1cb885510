// An ELF file's headers as the tests read them from its bytes, each offset
// checked against the file's end: its program headers, its interpreter and
// its sections by name. This build's class and byte order (ElfW) only.
#ifndef TEST_HASH_TESTS_ELF_H
#define TEST_HASH_TESTS_ELF_H

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::span<const std::uint8_t>;

// Whether `count` bytes from `offset` lie within `file`.
inline bool holds(Bytes file, std::uint64_t offset, std::uint64_t count) {
    return offset <= file.size() && count <= file.size() - offset;
}

inline std::optional<ElfW(Ehdr)> elf_header(Bytes file) {
    ElfW(Ehdr) elf;
    if (!holds(file, 0, sizeof elf)) return std::nullopt;
    std::memcpy(&elf, file.data(), sizeof elf);
    if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    return elf;
}

// The program headers, or none if the table does not fit in the file.
inline std::vector<ElfW(Phdr)> program_headers(Bytes file) {
    const std::optional<ElfW(Ehdr)> elf = elf_header(file);
    if (!elf || elf->e_phentsize != sizeof(ElfW(Phdr)) ||
        !holds(file, elf->e_phoff, std::uint64_t{elf->e_phnum} * sizeof(ElfW(Phdr)))) {
        return {};
    }
    std::vector<ElfW(Phdr)> headers(elf->e_phnum);
    std::memcpy(headers.data(), file.data() + elf->e_phoff, headers.size() * sizeof(ElfW(Phdr)));
    return headers;
}

// The interpreter that the PT_INTERP header names, or "" if none.
inline std::string interpreter(Bytes file) {
    for (const ElfW(Phdr)& h : program_headers(file)) {
        if (h.p_type == PT_INTERP && h.p_filesz > 0 && holds(file, h.p_offset, h.p_filesz)) {
            return std::string(reinterpret_cast<const char*>(file.data() + h.p_offset), h.p_filesz - 1);  // no NUL
        }
    }
    return "";
}

struct Section {
    std::uint64_t offset;  // in the file
    std::uint64_t size;
    std::uint64_t address;
    std::uint64_t flags;  // SHF_*
};

// The section called `name` that has bytes in the file, or nothing.
inline std::optional<Section> section_named(Bytes file, const std::string& name) {
    const std::optional<ElfW(Ehdr)> elf = elf_header(file);
    if (!elf || elf->e_shentsize != sizeof(ElfW(Shdr)) ||
        !holds(file, elf->e_shoff, std::uint64_t{elf->e_shnum} * sizeof(ElfW(Shdr))) ||
        elf->e_shstrndx >= elf->e_shnum) {
        return std::nullopt;
    }
    std::vector<ElfW(Shdr)> sections(elf->e_shnum);
    std::memcpy(sections.data(), file.data() + elf->e_shoff, sections.size() * sizeof(ElfW(Shdr)));
    const ElfW(Shdr)& names = sections[elf->e_shstrndx];
    if (!holds(file, names.sh_offset, names.sh_size)) return std::nullopt;
    const std::string table(reinterpret_cast<const char*>(file.data() + names.sh_offset), names.sh_size);
    for (const ElfW(Shdr)& s : sections) {
        if (s.sh_name >= table.size() || table.c_str() + s.sh_name != name) continue;
        if (s.sh_type == SHT_NOBITS || !holds(file, s.sh_offset, s.sh_size)) return std::nullopt;
        return Section{s.sh_offset, s.sh_size, s.sh_addr, s.sh_flags};
    }
    return std::nullopt;
}

}  // namespace testing_support

#endif
