# 32-bit Arm, hard-float calling convention (Debian's armhf, ARMv7).
set(TEST_HASH_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TEST_HASH_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
