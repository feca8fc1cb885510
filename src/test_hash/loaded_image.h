// Whether the bytes read as the process's image are the program it runs, by
// the parts of the program that its memory holds.
#ifndef TEST_HASH_LOADED_IMAGE_H
#define TEST_HASH_LOADED_IMAGE_H

#include <link.h>

#include <cstddef>
#include <cstdint>

#include "test_hash/refusal.h"

// What a page of the process's memory is.
enum class PageKind : std::uint8_t {
    // Not to be had: no page map, or the page is not there.
    unknown,
    // The file's own page, as the file system gave it to the page cache.
    file,
    // The process's private copy, made when the page was first written:
    // by the loader, the program, a debugger or a uprobe.
    private_copy,
};

// Where the comparison learns what kind each page of memory is, and the
// size of a page: `kind_of(source, page)` gives the kind of the page that
// starts at `page`. A plain record (no virtual call), so that the tool links
// nothing of the C++ runtime.
struct PageMap {
    std::size_t page_size;
    PageKind (*kind_of)(const void* source, const unsigned char* page);
    const void* source;

    PageKind kind(const unsigned char* page) const { return kind_of(source, page); }
};

// No refusal when the ELF image (`length` bytes) equals this process's
// memory, whose program headers are the `count` at `headers` (AT_PHDR and
// AT_PHNUM of the auxiliary vector): its ELF header and program header
// table exactly, and every loaded segment, code included, to the ends of the
// pages it is mapped on (bounded by the image's length) where no other
// segment shares the page. Otherwise ENOEXEC with the offset of the first
// byte that differs.
//
// A byte may differ only where the process itself, its loader or a
// debugger wrote into its memory, which leaves a private copy of the page
// (`pages` tells), and a file system cannot: anywhere in a writable segment
// and in the parts that the loader relocates (RELRO, the dynamic section),
// and in code only where memory holds this architecture's breakpoint
// instruction. Where `pages` knows nothing, code and read-only data must
// equal the image, and the writable parts are not compared.
//
// Every offset the image gives is checked against `length` before it is
// read. Memory is read only where the program headers, once found equal to
// the image's, say the program was loaded.
Refusal compare_with_loaded_program(const unsigned char* image, std::size_t length, const ElfW(Phdr)* headers,
                                    std::size_t count, const PageMap& pages);

// Whether the ELF file open for reading at `fd` has the program's ELF header
// and program header table (as compare_with_loaded_program finds them), so
// that it is the program in memory and not a program that loaded it. A file
// that cannot be read counts as the program, which can only refuse.
bool has_the_programs_headers(int fd, const ElfW(Phdr)* headers, std::size_t count);

#endif
