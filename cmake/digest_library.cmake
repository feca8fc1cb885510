# test_hash_digest_library(NAME [SOURCES FILE...] [VARIANT V]): the static
# library test_hash_NAME, known to this build and to consumers as
# test_hash::NAME, from SOURCES (by default src/NAME/NAME.cpp).
#
# With VARIANT, the library test_hash_NAME_V instead, for this build's tests
# alone: the same sources, built with TEST_HASH_VARIANT_V (V in upper case)
# defined, which makes the module use that one variant of its code where it
# would pick one by the CPU. It has no alias, header set or export of its own.
#
# Its public header NAME.h is staged into the build tree's include/NAME/, a
# folder that holds public headers only, so that a consumer includes
# "NAME/NAME.h" and can reach no internal header (NAME_internal.h, the tool's
# test_hash.h). The same header set is what the install puts under include/.
# The module's own sources and the white-box tests see src/ itself, through
# test_hash::internal.
set(test_hash_include_dir ${PROJECT_BINARY_DIR}/include)

add_library(test_hash_internal INTERFACE)
add_library(test_hash::internal ALIAS test_hash_internal)
target_include_directories(test_hash_internal INTERFACE ${PROJECT_SOURCE_DIR}/src)

function(test_hash_digest_library name)
  cmake_parse_arguments(LIB "" "VARIANT" "SOURCES" ${ARGN})
  if(NOT LIB_SOURCES)
    set(LIB_SOURCES ${name}.cpp)
  endif()
  if(LIB_VARIANT)
    set(target test_hash_${name}_${LIB_VARIANT})
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${LIB_SOURCES})
    string(TOUPPER ${LIB_VARIANT} variant)
    target_compile_definitions(${target} PRIVATE TEST_HASH_VARIANT_${variant})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src PUBLIC ${test_hash_include_dir})
    target_link_libraries(${target} PRIVATE test_hash_warnings)
    return()
  endif()
  set(target test_hash_${name})
  add_library(${target} STATIC ${LIB_SOURCES})
  add_library(test_hash::${name} ALIAS ${target})
  # A consumer may link it into a shared library, hardened or not.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  # src/ first, so that the module's own sources read the header they sit
  # beside, not its copy.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  configure_file(${name}.h ${test_hash_include_dir}/${name}/${name}.h COPYONLY)
  target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${test_hash_include_dir}
    FILES ${test_hash_include_dir}/${name}/${name}.h)
  # The warning flags are this build's, never a consumer's: a static
  # library's private links are exported (as link-only), hence the wrapper.
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:test_hash_warnings>)
endfunction()
