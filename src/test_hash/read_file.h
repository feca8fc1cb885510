// The tool's whole-file reader.
#ifndef TEST_HASH_READ_FILE_H
#define TEST_HASH_READ_FILE_H

#include <cstdint>
#include <cstdio>

// Reads the whole file at `path` into a new malloc'd block of (measured
// size + 1) bytes, the data followed by one NUL byte, and sets *length to the
// number of bytes actually read (a file that reads short at its end, or
// measures 0 as /proc files do, just gives a smaller length).
// Returns null, leaving *length untouched, allocating nothing and with errno
// set, when the file cannot be opened, its size cannot be measured (EOVERFLOW
// where long is 32 bits and the file holds 2^31 bytes or more), the block
// cannot be allocated, it holds 2^31 - 1 bytes or more (EFBIG: length + 1
// must fit in 32 bits), or a seek or read fails: a read error is never taken
// for the end of the file.
char* read_file(const char* path, std::int32_t* length);

// read_file's reading, of a stream open for reading at its start, which it
// leaves open: for a caller that must look at the very descriptor read.
// Returns null with errno set, leaving *length untouched and allocating
// nothing, where read_file would after its open; a seek or read of the
// stream's that fails without setting errno gives EIO.
char* read_stream(std::FILE* stream, std::int32_t* length);

#endif
