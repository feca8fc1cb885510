# 32-bit MIPS, little-endian (Debian's mipsel).
set(TEST_HASH_TRIPLE mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(TEST_HASH_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
