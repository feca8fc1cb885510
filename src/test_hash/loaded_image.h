// Whether the bytes read as the process's image are the program it runs, by
// the parts of the program that its memory holds unchanged.
#ifndef TEST_HASH_LOADED_IMAGE_H
#define TEST_HASH_LOADED_IMAGE_H

#include <link.h>

#include <cstddef>

// 0 when the ELF image's header, its program header table and its
// read-only, non-executable loaded segments equal this process's memory,
// whose program headers are the `count` at `headers` (AT_PHDR and AT_PHNUM
// of the auxiliary vector). Otherwise ENOEXEC, with one line's reason,
// without a newline, in `reason`.
//
// Executable segments are not compared: a debugger's breakpoints and the
// kernel's uprobes write into the running code, and the report must stay
// right under them. Where the linker puts the read-only data in the
// executable segment too (one read-only executable segment, as s390x's
// linker does by default), only the ELF header and the program header table
// are compared.
//
// Every offset the image gives is checked against `length` before it is
// read. Memory is read only where the program headers, once found equal to
// the image's, say the program was loaded.
int compare_with_loaded_program(const unsigned char* image, std::size_t length, const ElfW(Phdr)* headers,
                                std::size_t count, char* reason, std::size_t size);

#endif
