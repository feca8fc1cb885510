# The digest libraries as an installed package, as CMake's importing and
# exporting guide lays one out:
#   cmake --install build --component dev --prefix PREFIX
# installs, for each digest NAME of test_hash_digests, both forms of its
# library from the one build: lib/libtest_hash_NAME.a and the shared
# lib/libtest_hash_NAME.so.1.0.0 with its links (.so.1, the SONAME; .so,
# the link a build finds), its header include/NAME/NAME.h, then
# lib/cmake/test_hash/ (find_package(test_hash) with the targets
# test_hash::NAME, the shared form, and test_hash::NAME_static, the static
# one; a component for each digest), lib/pkgconfig/test_hash.pc and the
# copyright file, share/doc/libtest-hash-dev/copyright, as the Debian
# package of these files has it. lib is CMAKE_INSTALL_LIBDIR, on Debian
# lib/x86_64-linux-gnu (below). Every path in them is relative to the file that
# names it, so the prefix may move. EXCLUDE_FROM_ALL keeps them out of a
# plain `cmake --install`, which holds the tool alone; the Debian packages
# are cmake/debian_package.cmake's.
# Debian's multiarch folder (lib/x86_64-linux-gnu) for every prefix, not
# only /usr as GNUInstallDirs would, so that the Debian packages, made for
# /usr from a build configured for /usr/local, hold the libraries where
# Debian keeps them. A parent's build keeps its own choice.
if(PROJECT_IS_TOP_LEVEL AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(test_hash_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/test_hash)
# The Debian name of the package of these files (Debian names take no
# underscore), whose folder under share/doc holds their copyright file.
set(test_hash_dev_package libtest-hash-dev)

foreach(digest IN LISTS test_hash_digests)
  test_hash_digest_forms(${digest} static shared)
  install(TARGETS ${static} ${shared} EXPORT test_hash_targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev EXCLUDE_FROM_ALL
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev EXCLUDE_FROM_ALL
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev EXCLUDE_FROM_ALL
    # The targets file declares the header set only to CMake 3.23 and later;
    # the include folder, given here too, reaches every CMake that reads the
    # package (Debian 11's 3.18, Meson's cmake method).
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(EXPORT test_hash_targets NAMESPACE test_hash:: FILE test_hashTargets.cmake
  DESTINATION ${test_hash_cmake_dir} COMPONENT dev EXCLUDE_FROM_ALL)

# The components the Config file knows, as a pattern and for its message.
list(JOIN test_hash_digests "|" test_hash_components_pattern)
list(JOIN test_hash_digests ", " test_hash_components_text)
configure_package_config_file(cmake/test_hashConfig.cmake.in ${PROJECT_BINARY_DIR}/package/test_hashConfig.cmake
  INSTALL_DESTINATION ${test_hash_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/test_hashConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/test_hashConfig.cmake
              ${PROJECT_BINARY_DIR}/package/test_hashConfigVersion.cmake
  DESTINATION ${test_hash_cmake_dir} COMPONENT dev EXCLUDE_FROM_ALL)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${test_hash_dev_package} COMPONENT dev EXCLUDE_FROM_ALL)

# pkg-config finds the prefix from where the .pc file lies (${pcfiledir}).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix for a movable pkg-config file")
endif()
file(RELATIVE_PATH test_hash_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" test_hash_pc_to_prefix "${test_hash_pc_to_prefix}")
list(TRANSFORM test_hash_digests PREPEND -ltest_hash_ OUTPUT_VARIABLE test_hash_pc_libs)
list(JOIN test_hash_pc_libs " " test_hash_pc_libs)
configure_file(cmake/test_hash.pc.in ${PROJECT_BINARY_DIR}/package/test_hash.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/test_hash.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev EXCLUDE_FROM_ALL)
