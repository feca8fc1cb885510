# Decides whether the test suite and the benchmarks are built, from
# TEST_HASH_BUILD_TESTS and TEST_HASH_BUILD_BENCHMARKS (AUTO, ON or OFF), and
# finds their libraries. Sets test_hash_tests and test_hash_benchmarks.
# What a part lacks is named with the Debian package that brings it, and
# with the one command that installs everything the suite needs.

# AUTO, ON or OFF, whichever way the setting was spelt.
function(test_hash_wanted setting result)
  string(TOUPPER "${setting}" upper)
  if(upper STREQUAL "AUTO")
    set(${result} AUTO PARENT_SCOPE)
  elseif(setting)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

# Sets ${result} to whether a part is built: not when it is wanted OFF, nor
# when AUTO and something it needs (the list `missing`) was not found; ON
# with something missing is an error. The packages that bring what is
# missing follow.
function(test_hash_decide part want missing result)
  if(want STREQUAL "OFF" OR NOT missing)
    if(want STREQUAL "OFF")
      set(${result} OFF PARENT_SCOPE)
    else()
      set(${result} ON PARENT_SCOPE)
    endif()
    return()
  endif()
  list(JOIN missing " and " what)
  list(JOIN ARGN " " packages)
  set(hint "tools/install-deps.sh installs all that the suite needs; Debian's packages: ${packages}")
  if(want STREQUAL "AUTO")
    message(STATUS "${part} left out: ${what} not found (${hint})")
    set(${result} OFF PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${part} asked for, but ${what} not found (${hint})")
  endif()
endfunction()

test_hash_wanted("${TEST_HASH_BUILD_TESTS}" test_hash_want_tests)
test_hash_wanted("${TEST_HASH_BUILD_BENCHMARKS}" test_hash_want_benchmarks)

# The suite runs the tool, which a parent's build may leave out.
if(NOT TEST_HASH_BUILD_TOOL AND NOT test_hash_want_tests STREQUAL "OFF")
  if(test_hash_want_tests STREQUAL "ON")
    message(FATAL_ERROR "Tests asked for, but TEST_HASH_BUILD_TOOL is OFF, and the suite runs the tool")
  endif()
  message(STATUS "Tests left out: TEST_HASH_BUILD_TOOL is OFF, and the suite runs the tool")
  set(test_hash_want_tests OFF)
endif()

# libcrypto: the tests' independent oracle and the benchmarks' peer. A cross
# build may lack it; its tests then compare against our one-shot digests,
# pinned by the published vectors.
if(NOT test_hash_want_tests STREQUAL "OFF" OR NOT test_hash_want_benchmarks STREQUAL "OFF" OR TEST_HASH_FUZZ)
  find_package(OpenSSL 3.0 QUIET COMPONENTS Crypto)
endif()

# The suite: GoogleTest, installed or built here from its sources, and
# libcrypto but in a cross build.
set(missing "")
set(packages "")
if(NOT test_hash_want_tests STREQUAL "OFF")
  if(TEST_HASH_GTEST_SOURCE)
    if(NOT EXISTS "${TEST_HASH_GTEST_SOURCE}/CMakeLists.txt")
      list(APPEND missing "GoogleTest sources in ${TEST_HASH_GTEST_SOURCE}")
      list(APPEND packages googletest)
    endif()
  else()
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      list(APPEND missing "GoogleTest")
      list(APPEND packages libgtest-dev)
    endif()
  endif()
  if(NOT OpenSSL_FOUND AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND missing "OpenSSL 3's libcrypto")
    list(APPEND packages libssl-dev)
  endif()
endif()
test_hash_decide("Tests" ${test_hash_want_tests} "${missing}" test_hash_tests ${packages})

set(missing "")
set(packages "")
if(NOT test_hash_want_benchmarks STREQUAL "OFF")
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND missing "Google Benchmark")
    list(APPEND packages libbenchmark-dev)
  endif()
  if(NOT OpenSSL_FOUND)
    list(APPEND missing "OpenSSL 3's libcrypto")
    list(APPEND packages libssl-dev)
  endif()
endif()
test_hash_decide("Benchmarks" ${test_hash_want_benchmarks} "${missing}" test_hash_benchmarks ${packages})

if(TEST_HASH_FUZZ AND NOT OpenSSL_FOUND)
  test_hash_decide("Fuzzers" ON "OpenSSL 3's libcrypto" unused libssl-dev)
endif()
