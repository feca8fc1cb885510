# The Debian package of the tool: `cpack -G DEB` in the build tree. This file
# has two parts: included by the tool's CMakeLists.txt, it sets CPack up;
# run by cpack after the package is made (CPACK_POST_BUILD_SCRIPTS names this
# file, and cpack defines CPACK_PACKAGE_FILES), it normalises the package's
# ar members.

if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Debian names allow no underscore, hence test-hash. With SOURCE_DATE_EPOCH
  # set, CPack stamps every member with it, so two packagings of one build
  # are byte-identical.
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME test-hash)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION "test_hash reads the executable image of its own process through
/proc/PID/exe, computes its MD5 (RFC 1321) and SM3 (GB/T 32905-2016)
digests with digest modules of its own, and prints a short report. It then
repeats the SM3 line every five seconds until a signal ends it.

The digests equal those of md5sum and openssl dgst -sm3 over the installed
file, so a running copy can be checked against a rebuild from source.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEST_HASH_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The package's directories as Debian wants them whatever the umask of the
  # user who runs cpack (a login's 002 would give 0775 directories, which
  # lintian rejects); the ar members' modes are the second part's.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
  include(CPack)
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
