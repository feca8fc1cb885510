# Shared by the cross toolchain files beside it, each of which sets
# TEST_HASH_TRIPLE (Debian's name for the target), CMAKE_SYSTEM_PROCESSOR
# and TEST_HASH_QEMU (the qemu-user program that runs its binaries), and may
# set CMAKE_CROSSCOMPILING_EMULATOR to run the tests some other way. The
# compilers are Debian's g++-TRIPLE; the cross libraries are the programs'
# root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TEST_HASH_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TEST_HASH_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TEST_HASH_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# test_hash itself always runs under qemu: started through its loader, its
# /proc/PID/exe would be the loader.
set(TEST_HASH_IMAGE_RUNNER ${TEST_HASH_QEMU} -L /usr/${TEST_HASH_TRIPLE})
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TEST_HASH_IMAGE_RUNNER})
endif()
