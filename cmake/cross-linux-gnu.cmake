# The toolchain of every cross build, for Debian's g++-TRIPLE compilers. Its
# values come from the preset's cache variables (CMakePresets.json), one
# entry for each target:
#   TEST_HASH_TRIPLE        Debian's name for the target (s390x-linux-gnu)
#   CMAKE_SYSTEM_PROCESSOR  CMake's name for its processor
#   TEST_HASH_QEMU          the qemu-user program that runs its binaries
#   CMAKE_CROSSCOMPILING_EMULATOR  optional: how to run the test programs, when
#                           not under TEST_HASH_QEMU
# The cross libraries are the programs' root.
# try_compile's test projects read this file again and must see the same
# target; they get only the variables listed here (and the processor from
# the outer project, once this file has been read).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEST_HASH_TRIPLE TEST_HASH_QEMU)
list(REMOVE_DUPLICATES CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)
get_property(test_hash_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
set(test_hash_needed TEST_HASH_TRIPLE TEST_HASH_QEMU)
if(NOT test_hash_in_try_compile)
  list(APPEND test_hash_needed CMAKE_SYSTEM_PROCESSOR)
endif()
foreach(var IN LISTS test_hash_needed)
  if(NOT ${var})
    message(FATAL_ERROR "cross-linux-gnu.cmake: set ${var} (each cross preset in CMakePresets.json sets it)")
  endif()
endforeach()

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
