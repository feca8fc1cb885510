# 64-bit RISC-V (Debian's riscv64): its base set has no rotate instruction.
set(TEST_HASH_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TEST_HASH_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
