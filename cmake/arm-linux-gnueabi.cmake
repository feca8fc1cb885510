# 32-bit Arm, soft-float calling convention (Debian's armel, ARMv5TE).
set(TEST_HASH_TRIPLE arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TEST_HASH_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
