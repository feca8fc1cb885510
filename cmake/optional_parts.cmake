# Decides whether the test suite and the benchmarks are built, from
# TEST_HASH_BUILD_TESTS and TEST_HASH_BUILD_BENCHMARKS (AUTO, ON or OFF), and
# finds their libraries. Sets test_hash_tests and test_hash_benchmarks.
# What a part lacks is named with the Debian package that brings it, as
# `apt-get install NAME` (a test holds each such name to the catalogue of
# tools/install-deps.sh), and with that script, which installs everything
# the suite needs.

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
# when AUTO and something it needs (the list `missing`, each with the
# package that brings it) was not found; ON with something missing is an
# error.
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
  set(hint "tools/install-deps.sh installs all that the suite needs")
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
set(test_hash_no_libcrypto "OpenSSL 3's libcrypto (apt-get install libssl-dev)")

# The suite: GoogleTest, installed or built here from its sources, and
# libcrypto but in a cross build.
set(missing "")
if(NOT test_hash_want_tests STREQUAL "OFF")
  if(TEST_HASH_GTEST_SOURCE)
    # libgtest-dev brings the sources, /usr/src/googletest.
    if(NOT EXISTS "${TEST_HASH_GTEST_SOURCE}/CMakeLists.txt")
      list(APPEND missing "GoogleTest sources in ${TEST_HASH_GTEST_SOURCE} (apt-get install libgtest-dev)")
    endif()
  else()
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      list(APPEND missing "GoogleTest (apt-get install libgtest-dev)")
    endif()
  endif()
  if(NOT OpenSSL_FOUND AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND missing "${test_hash_no_libcrypto}")
  endif()
endif()
test_hash_decide("Tests" ${test_hash_want_tests} "${missing}" test_hash_tests)

set(missing "")
if(NOT test_hash_want_benchmarks STREQUAL "OFF")
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND missing "Google Benchmark (apt-get install libbenchmark-dev)")
  endif()
  if(NOT OpenSSL_FOUND)
    list(APPEND missing "${test_hash_no_libcrypto}")
  endif()
endif()
test_hash_decide("Benchmarks" ${test_hash_want_benchmarks} "${missing}" test_hash_benchmarks)

if(TEST_HASH_FUZZ AND NOT OpenSSL_FOUND)
  test_hash_decide("Fuzzers" ON "${test_hash_no_libcrypto}" unused)
endif()

# The benchmark's other peers, each optional: libgcrypt, Botan 2 and
# Crypto++, found through pkg-config. Each one found is measured beside ours;
# the ones missing are named in one line, since a table without them is
# still a comparison with libcrypto.
set(test_hash_bench_peers "")
if(test_hash_benchmarks)
  find_package(PkgConfig QUIET)
  set(left_out "")
  foreach(peer "libgcrypt|libgcrypt|LIBGCRYPT|apt-get install libgcrypt20-dev"
               "Botan 2|botan-2|BOTAN|apt-get install libbotan-2-dev"
               "Crypto++|libcrypto++|CRYPTOPP|apt-get install libcrypto++-dev")
    string(REPLACE "|" ";" fields "${peer}")
    list(GET fields 0 name)
    list(GET fields 1 module)
    list(GET fields 2 id)
    list(GET fields 3 package)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(test_hash_peer_${id} QUIET IMPORTED_TARGET ${module})
    endif()
    if(TARGET PkgConfig::test_hash_peer_${id})
      # Botan's pkg-config file adds -fstack-protector, which would undo the
      # hardened build's -fstack-protector-strong: a peer brings its headers
      # and libraries, never flags for our code.
      set_property(TARGET PkgConfig::test_hash_peer_${id} PROPERTY INTERFACE_COMPILE_OPTIONS "")
      list(APPEND test_hash_bench_peers ${id})
    else()
      list(APPEND left_out "${name} (${package})")
    endif()
  endforeach()
  if(left_out)
    if(NOT PKG_CONFIG_FOUND)
      set(why "pkg-config not found (apt-get install pkgconf)")
    else()
      set(why "not found")
    endif()
    list(JOIN left_out ", " what)
    message(STATUS "Benchmark peers left out: ${what}: ${why} (tools/install-deps.sh ci installs them)")
  endif()
endif()
