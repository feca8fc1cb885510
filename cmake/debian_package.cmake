# The Debian packages of the tool and of the digest libraries: `cpack -G DEB`
# in the build tree. This file has three parts: included by the tool's
# CMakeLists.txt, it sets CPack up; run by cpack before the packages are
# made (CPACK_PRE_BUILD_SCRIPTS, with CPACK_TEMPORARY_DIRECTORY defined), it
# strips the libraries, gives the runtime packages their dependencies and
# takes out of the development package what they hold; run by cpack after
# the packages are made (CPACK_POST_BUILD_SCRIPTS, with CPACK_PACKAGE_FILES
# defined), it normalises their ar members.

if(NOT DEFINED CPACK_TEMPORARY_DIRECTORY)
  # One package for each install component: test-hash, the tool (the
  # component tool: its binary, manual page and documents); libtest-hash-dev,
  # the libraries' development files (the component dev,
  # cmake/digest_package.cmake); and for each digest's shared library a
  # runtime package named after its SONAME, as Debian names them
  # (libtest_hash_md5.so.1: libtest-hash-md5-1; a name that ends in a digit
  # takes a hyphen before the version), so that each library's SONAME may
  # change alone. Debian names allow no underscore. With SOURCE_DATE_EPOCH
  # set, CPack stamps every member with it, so two packagings of one build
  # are byte-identical.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGE_NAME test-hash)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  # Each package has its own synopsis, the first line of its description;
  # CPack would put this one before each of them.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEST_HASH_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

  set(CPACK_COMPONENTS_ALL tool)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME test-hash)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOL_DESCRIPTION "${PROJECT_DESCRIPTION}
test_hash reads the executable image of its own process through
/proc/PID/exe, computes its MD5 (RFC 1321) and SM3 (GB/T 32905-2016)
digests with digest modules of its own, and prints a short report. It then
repeats the SM3 line every five seconds until a signal ends it.

The digests equal those of md5sum and openssl dgst -sm3 over the installed
file, so a running copy can be checked against a rebuild from source.")

  # The libraries' packages, where the libraries have install rules.
  if(TEST_HASH_INSTALL_LIBRARIES)
    list(APPEND CPACK_COMPONENTS_ALL dev)
    set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${test_hash_dev_package})
    set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEV_DESCRIPTION "MD5 and SM3 digest libraries (development files)
Streaming MD5 (RFC 1321) and SM3 (GB/T 32905-2016) digests over context
records that the caller owns. The libraries allocate no memory, do no I/O
and keep no global state that changes.

This package holds the headers (md5/md5.h, sm3/sm3.h), the static
libraries, the links to the shared ones, the CMake package
(find_package(test_hash) gives test_hash::md5 and test_hash::sm3, the
shared forms, and test_hash::md5_static and test_hash::sm3_static) and the
pkg-config file test_hash.pc.")
    set(CPACK_DEBIAN_DEV_PACKAGE_MULTIARCH same)
    set(CPACK_COMPONENT_DEV_DEPENDS "")

    # Each runtime package's description: its synopsis, then what the
    # library does.
    set(test_hash_md5_description "MD5 (RFC 1321) message digest library
MD5Init, MD5Update and MD5Final compute an MD5 digest over a context
record that the caller owns. The library allocates no memory, does no I/O
and keeps no global state that changes.")
    set(test_hash_sm3_description "SM3 (GB/T 32905-2016) message digest library
sm3_init, sm3_update and sm3_finish compute an SM3 digest over a context
record that the caller owns, and sm3 does so over one buffer. The library
allocates no memory, does no I/O and keeps no global state that changes.
On x86-64 it picks its AVX-512, BMI2 or portable code when it is loaded.")
    foreach(digest IN LISTS test_hash_digests)
      test_hash_digest_forms(${digest} static shared)
      string(REPLACE _ - package libtest_hash_${digest})
      if(package MATCHES "[0-9]$")
        string(APPEND package -)
      endif()
      string(APPEND package ${PROJECT_VERSION_MAJOR})
      set(component ${digest}_runtime)
      string(TOUPPER ${component} upper)
      # The SONAME'd files of the shared library; its link, libtest_hash_md5.so,
      # stays with the development files.
      install(TARGETS ${shared}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT ${component} EXCLUDE_FROM_ALL)
      install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
      list(APPEND CPACK_COMPONENTS_ALL ${component})
      list(APPEND CPACK_COMPONENT_DEV_DEPENDS ${component})
      set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
      set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libs)
      # Its shlibs and symbols for dpkg-shlibdeps (the symbols' first versions
      # by hand: a package test compares the list with the library), and
      # ldconfig by dpkg's trigger. CPack would write explicit ldconfig calls
      # into the maintainer scripts of a package whose dependencies it
      # computes and that holds a library under /usr/lib, which Debian has
      # replaced by the trigger (lintian: maintscript-calls-ldconfig), so CPack
      # computes none here: the second part does, as CPack would.
      set(control ${PROJECT_BINARY_DIR}/packaging/${component})
      configure_file(${PROJECT_SOURCE_DIR}/packaging/${package}.symbols ${control}/symbols COPYONLY)
      file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
      file(WRITE ${control}/shlibs
        "libtest_hash_${digest} ${PROJECT_VERSION_MAJOR} ${package} (>= ${PROJECT_VERSION})\n")
      set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${control}/shlibs ${control}/symbols ${control}/triggers)
      set(CPACK_DEBIAN_${upper}_PACKAGE_SHLIBDEPS OFF)
      set(CPACK_DEBIAN_${upper}_PACKAGE_MULTIARCH same)
      set(CPACK_DEBIAN_${upper}_DESCRIPTION "${test_hash_${digest}_description}

This package holds the shared library; ${test_hash_dev_package} holds
what a program needs to build against it.")
    endforeach()
    install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${test_hash_dev_package}
      COMPONENT dev EXCLUDE_FROM_ALL)
  endif()

  # The package's directories as Debian wants them whatever the umask of the
  # user who runs cpack (a login's 002 would give 0775 directories, which
  # lintian rejects); the ar members' modes are the second part's.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Multi-Arch is a field of CPack's from CMake 3.31; before, it can only
  # ride on another field's value, on a line of its own.
  if(CMAKE_VERSION VERSION_LESS 3.31)
    foreach(component IN LISTS CPACK_COMPONENTS_ALL)
      string(TOUPPER ${component} upper)
      if(DEFINED CPACK_DEBIAN_${upper}_PACKAGE_MULTIARCH)
        set(CPACK_DEBIAN_${upper}_PACKAGE_PRIORITY
          "${CPACK_DEBIAN_PACKAGE_PRIORITY}\nMulti-Arch: ${CPACK_DEBIAN_${upper}_PACKAGE_MULTIARCH}")
      endif()
    endforeach()
  endif()
  set(CPACK_TEST_HASH_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
  include(CPack)
  return()
endif()

# cpack reads this file with no policy set: a quoted "dev" would be read as
# a variable (CMP0054), for one.
cmake_policy(VERSION 3.25)

# Before the packages are made, in the trees that cpack installed each
# component into. A generator without components (cpack -G TGZ) stages no
# such trees.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  set(dev_tree ${CPACK_TEMPORARY_DIRECTORY}/dev)
  if(NOT IS_DIRECTORY "${dev_tree}")
    return()
  endif()
  # The libraries stripped as Debian's dh_strip strips them: each of the
  # compiler's .comment and of a bare .note section, which CMake's stripping
  # install leaves (lintian: binary-has-unneeded-section,
  # static-library-has-unneeded-sections), and a static one of its debug
  # information too (a build with -g, as dh's), which that install leaves
  # whole.
  file(GLOB_RECURSE libraries LIST_DIRECTORIES false
    "${CPACK_TEMPORARY_DIRECTORY}/*/${CPACK_PACKAGING_INSTALL_PREFIX}/*.a"
    "${CPACK_TEMPORARY_DIRECTORY}/*/${CPACK_PACKAGING_INSTALL_PREFIX}/*.so.*")
  foreach(library IN LISTS libraries)
    if(IS_SYMLINK "${library}")
      continue()
    endif()
    set(how --remove-section=.comment --remove-section=.note)
    if(library MATCHES "\\.a$")
      list(APPEND how --strip-debug --enable-deterministic-archives)
    endif()
    execute_process(COMMAND "${CPACK_TEST_HASH_STRIP}" ${how} "${library}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${library}: strip failed (${failed})")
    endif()
  endforeach()
  # The runtime packages' dependencies, which CPack does not compute for
  # them (see the first part): dpkg-shlibdeps over their libraries, from a
  # folder with the empty debian/control it requires, as CPack runs it.
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  set(scratch ${CPACK_TEMPORARY_DIRECTORY}/shlibdeps)
  file(MAKE_DIRECTORY ${scratch}/debian)
  file(WRITE ${scratch}/debian/control "")
  foreach(component IN LISTS CPACK_COMPONENT_DEV_DEPENDS)
    string(TOUPPER ${component} upper)
    file(GLOB_RECURSE objects LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/${component}/*.so.*")
    list(FILTER objects EXCLUDE REGEX "\\.so\\.[0-9]+$")
    if(NOT dpkg_shlibdeps)
      message(WARNING "dpkg-shlibdeps not found (apt-get install dpkg-dev): the runtime packages get no Depends")
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${dpkg_shlibdeps} -O ${objects}
      WORKING_DIRECTORY ${scratch} OUTPUT_VARIABLE depends RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed OR NOT depends MATCHES "shlibs:Depends=([^\n]*)")
      message(FATAL_ERROR "dpkg-shlibdeps ${objects} failed: ${errors}")
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  endforeach()
  file(REMOVE_RECURSE ${scratch})
  # The dev component is what `cmake --install --component dev` puts into a
  # prefix: both forms of each library, the shared one whole, so that the
  # prefix is complete. In the Debian packages the shared library's own
  # files (libtest_hash_md5.so.1 and .so.1.0.0) are its runtime package's,
  # which the development package depends on: every file that a runtime
  # package holds leaves the dev component's tree.
  foreach(component IN LISTS CPACK_COMPONENT_DEV_DEPENDS)
    set(tree ${CPACK_TEMPORARY_DIRECTORY}/${component})
    if(NOT IS_DIRECTORY "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}")
      continue()
    endif()
    file(GLOB_RECURSE held LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}${CPACK_PACKAGING_INSTALL_PREFIX}/*")
    foreach(file IN LISTS held)
      file(REMOVE "${dev_tree}/${file}")
    endforeach()
  endforeach()
  return()
endif()

# CPack's DEB generator gives each ar member of the package (debian-binary,
# control.tar.gz, data.tar.gz) the mode of the file it wrote for it, so the
# members take the caller's umask: 100664 under a login's umask 002, 100644
# under root's 022. dpkg ignores these modes, but the two packages differ in
# those bytes, and a rebuild would reproduce a package only under the umask
# it was made with. Debian's strip-nondeterminism rewrites each member's
# header (mode 644, owner and group 0, the time given) and nothing else;
# its ar normaliser is off unless asked for. The time is SOURCE_DATE_EPOCH
# where set (string(TIMESTAMP) reads it), else now, as CPack stamped them.
# Other generators (cpack -G TGZ) make no ar archive: they neither run nor
# need it.
string(TIMESTAMP now "%s" UTC)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  find_program(strip_nondeterminism strip-nondeterminism)
  if(NOT strip_nondeterminism)
    message(FATAL_ERROR "strip-nondeterminism not found (apt-get install strip-nondeterminism): "
      "without it the .deb's member modes would follow the umask")
  endif()
  execute_process(
    COMMAND "${strip_nondeterminism}" --normalizers=+ar --type ar --timestamp ${now} "${package}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${package}: strip-nondeterminism failed (${failed})")
  endif()
endforeach()
