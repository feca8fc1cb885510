# 64-bit MIPS, little-endian, n64 ABI (Debian's mips64el).
set(TEST_HASH_TRIPLE mips64el-linux-gnuabi64)
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(TEST_HASH_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
