# The project's options, one place for all of them.

# The suite and the benchmarks: AUTO builds each when its libraries are found
# and says in one line what was left out; ON requires them, so that a run that
# asked for the suite can never end with no tests; OFF leaves them out. A
# project that includes this one as a subproject gets neither by default.
if(PROJECT_IS_TOP_LEVEL)
  set(test_hash_part_default AUTO)
else()
  set(test_hash_part_default OFF)
endif()
set(TEST_HASH_BUILD_TESTS ${test_hash_part_default} CACHE STRING
  "Build the test suite (AUTO: when GoogleTest and libcrypto are found; ON: require them; OFF)")
set_property(CACHE TEST_HASH_BUILD_TESTS PROPERTY STRINGS AUTO ON OFF)
set(TEST_HASH_BUILD_BENCHMARKS ${test_hash_part_default} CACHE STRING
  "Build the benchmarks (AUTO: when Google Benchmark and libcrypto are found; ON: require them; OFF)")
set_property(CACHE TEST_HASH_BUILD_BENCHMARKS PROPERTY STRINGS AUTO ON OFF)

# The tool and the install rules of the libraries: what the project is built
# for on its own, and what a parent's build of the digest libraries would
# not expect (a second `all`, `cmake --install` putting our files beside its
# own).
option(TEST_HASH_BUILD_TOOL "Build the test_hash tool, its manual page and changelog, with their install rules"
  ${PROJECT_IS_TOP_LEVEL})
option(TEST_HASH_INSTALL_LIBRARIES
  "Install rules of the digest libraries, their headers, CMake package and pkg-config file (component dev)"
  ${PROJECT_IS_TOP_LEVEL})

set(TEST_HASH_GTEST_SOURCE "" CACHE PATH
  "Build GoogleTest from this source tree instead of finding it (a cross build: /usr/src/googletest)")

option(TEST_HASH_WERROR "Treat compiler warnings as errors" OFF)
option(TEST_HASH_HARDEN "Compile and link with the distribution's hardening flags" ON)
# Off builds only the portable SM3_CF, so that a test run can cover the code
# that CPUs without BMI2 get.
option(TEST_HASH_MULTIVERSION "Also build SM3_CF for BMI2 and AVX-512 and pick one at load time (x86-64, glibc)" ON)
option(TEST_HASH_FUZZ "Build the libFuzzer targets in fuzz/ (clang), with the whole tree instrumented" OFF)
set(TEST_HASH_SANITIZE "" CACHE STRING
  "Sanitizers for every target, library code included (e.g. address,undefined)")

set(TEST_HASH_MAINTAINER "test_hash maintainers <maintainers@test-hash.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
