# Run by cpack after it has made the package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's DEB generator gives each ar member of the package (debian-binary,
# control.tar.gz, data.tar.gz) the mode of the file it wrote for it, so the
# members took the caller's umask: 100664 under a login's umask 002, 100644
# under root's 022. dpkg ignores these modes, but the two packages differ in
# those bytes, and a rebuild reproduces a package only under the umask it
# was made with. The mode field of each member's header, eight ASCII bytes
# at a fixed place, is set here to what umask 022 gives; nothing else in the
# file changes. A CMake script cannot set its own process's umask, and it
# cannot write the NUL bytes of compressed data, so dd writes the field in
# place.
set(wanted "100644  ")
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode" "${wanted}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  # Each member: a 60-byte header (name 16, time 12, owner 6, group 6,
  # mode 8, size 10, "`\n"), then its data, padded to an even length.
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(LENGTH "${header}" length)
    if(NOT length EQUAL 60 OR NOT header MATCHES "`\n$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT mode STREQUAL wanted)
      math(EXPR at "${offset} + 40")
      execute_process(
        COMMAND dd "if=${CPACK_TOPLEVEL_DIRECTORY}/ar-mode" "of=${package}" bs=1 seek=${at} conv=notrunc status=none
        RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "${package}: dd could not write the mode at byte ${at}")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
file(REMOVE "${CPACK_TOPLEVEL_DIRECTORY}/ar-mode")
