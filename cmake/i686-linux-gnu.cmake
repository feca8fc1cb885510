# 32-bit x86: long, size_t and pointers are 32 bits. The x86-64 kernel runs
# its programs natively, through the cross loader; the test programs go that
# way, since under qemu-i386 a forked child can hang.
set(TEST_HASH_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TEST_HASH_QEMU qemu-i386)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
