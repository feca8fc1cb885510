# The digest libraries as an installed package, as CMake's importing and
# exporting guide lays one out:
#   cmake --install build --component dev --prefix PREFIX
# installs, for each digest NAME of the list (md5, sm3), lib/libtest_hash_NAME.a
# (or its shared form, libtest_hash_NAME.so and its links) and
# include/NAME/NAME.h; lib/cmake/test_hash/ (find_package(test_hash), the
# targets test_hash::NAME, a component NAME each), lib/pkgconfig/test_hash.pc
# and the licence, share/doc/test_hash/LICENSE.
# Every path in them is relative to the file that names it, so the prefix
# may move. EXCLUDE_FROM_ALL keeps them out of a plain `cmake --install`
# and of the .deb, which hold the tool alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(test_hash_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/test_hash)

list(TRANSFORM test_hash_digests PREPEND test_hash_ OUTPUT_VARIABLE test_hash_digest_libraries)
install(TARGETS ${test_hash_digest_libraries} EXPORT test_hash_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev EXCLUDE_FROM_ALL
  # The shared form (BUILD_SHARED_LIBS), with its links: libtest_hash_md5.so,
  # the link a build finds, to .so.1, the SONAME, to .so.1.0.0.
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev EXCLUDE_FROM_ALL
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev EXCLUDE_FROM_ALL
  # The targets file declares the header set only to CMake 3.23 and later;
  # the include folder, given here too, reaches every CMake that reads the
  # package (Debian 11's 3.18, Meson's cmake method).
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

# Where CMake's own GNUInstallDirs puts a project's documents
# (share/doc/PROJECT), as Debian's -dev packages carry a copyright file each.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev EXCLUDE_FROM_ALL)

# pkg-config finds the prefix from where the .pc file lies (${pcfiledir}).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative to the prefix for a movable pkg-config file")
endif()
file(RELATIVE_PATH test_hash_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" test_hash_pc_to_prefix "${test_hash_pc_to_prefix}")
list(TRANSFORM test_hash_digest_libraries PREPEND -l OUTPUT_VARIABLE test_hash_pc_libs)
list(JOIN test_hash_pc_libs " " test_hash_pc_libs)
configure_file(cmake/test_hash.pc.in ${PROJECT_BINARY_DIR}/package/test_hash.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/test_hash.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev EXCLUDE_FROM_ALL)
