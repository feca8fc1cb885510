# test_hash_digest_library(NAME): the static library test_hash_NAME, known to
# this build and to consumers as test_hash::NAME, from src/NAME/NAME.cpp.
#
# Its public header NAME.h is staged into the build tree's include/NAME/, a
# folder that holds public headers only, so that a consumer includes
# "NAME/NAME.h" and can reach no internal header (NAME_internal.h, the tool's
# own headers). The same header set is what the install puts under include/.
# The module's own sources and the white-box tests see src/ itself, through
# test_hash::internal.
set(test_hash_include_dir ${PROJECT_BINARY_DIR}/include)

add_library(test_hash_internal INTERFACE)
add_library(test_hash::internal ALIAS test_hash_internal)
target_include_directories(test_hash_internal INTERFACE ${PROJECT_SOURCE_DIR}/src)

function(test_hash_digest_library name)
  set(target test_hash_${name})
  add_library(${target} STATIC ${name}.cpp)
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
