# test_hash_digest_library(NAME CALLS FUNCTION... [SOURCES FILE...]
# [VARIANT V]): the library test_hash_NAME, known to this build and to
# consumers as test_hash::NAME, from SOURCES (by default src/NAME/NAME.cpp);
# static unless BUILD_SHARED_LIBS is on. CALLS are its public functions, the
# only global symbols it may define (its target's TEST_HASH_CALLS, which the
# symbol checks read). Where the libraries are installed
# (TEST_HASH_INSTALL_LIBRARIES) its other form is built too, from the same
# objects, and the install holds both.
#
# With VARIANT, the static library test_hash_NAME_V instead, for this
# build's tests alone: the SOURCES of that one variant of the module's code,
# built with TEST_HASH_VARIANT defined to "V", which makes the module use it
# where it would pick one by the CPU. It has no alias, header set or export
# of its own.
#
# Its public header NAME.h is staged into the build tree's include/NAME/, a
# folder that holds public headers only, so that a consumer includes
# "NAME/NAME.h" and can reach no internal header (NAME_internal.h, the tool's
# own headers). The same header set is what the install puts under include/.
# The module's own sources and the white-box tests see src/ itself, through
# test_hash::internal.
set(test_hash_include_dir ${PROJECT_BINARY_DIR}/include)

# A parent that takes the digests as a subproject and names no build type
# (single-config generators) would compile them without -O, at a tenth of
# their speed: they then get the Release build's -O2, unless the parent's
# own flags name an optimisation level, which stays the parent's choice.
get_property(test_hash_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(test_hash_default_optimisation "")
if(NOT test_hash_multi_config AND NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CXX_FLAGS MATCHES "(^| )-O")
  set(test_hash_default_optimisation -O2)
endif()

# The shared forms' one version node (cmake/digest_library.map).
set(test_hash_version_script ${CMAKE_CURRENT_LIST_DIR}/digest_library.map)

add_library(test_hash_internal INTERFACE)
add_library(test_hash::internal ALIAS test_hash_internal)
target_include_directories(test_hash_internal INTERFACE ${PROJECT_SOURCE_DIR}/src)

function(test_hash_digest_library name)
  cmake_parse_arguments(LIB "" "VARIANT" "SOURCES;CALLS" ${ARGN})
  if(NOT LIB_SOURCES)
    set(LIB_SOURCES ${name}.cpp)
  endif()
  if(LIB_VARIANT)
    set(target test_hash_${name}_${LIB_VARIANT})
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${LIB_SOURCES})
    target_compile_definitions(${target} PRIVATE TEST_HASH_VARIANT="${LIB_VARIANT}")
    target_compile_options(${target} PRIVATE ${test_hash_default_optimisation})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src PUBLIC ${test_hash_include_dir})
    target_link_libraries(${target} PRIVATE test_hash_warnings)
    return()
  endif()
  if(NOT LIB_CALLS)
    message(FATAL_ERROR "test_hash_digest_library(${name}): no CALLS, the library's public functions")
  endif()
  set(target test_hash_${name})
  # The code once, as objects, for each form of the library below. Hidden
  # by default, so that nothing but the public calls, which the public
  # header marks, leaves the library: a consumer's shared library built with
  # -fvisibility=hidden over the static form exports none of the internals,
  # and our shared form exports the public calls alone. A consumer may link
  # it into a shared library, hardened or not, hence PIC.
  add_library(${target}_objects OBJECT ${LIB_SOURCES})
  set_target_properties(${target}_objects PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # src/ first, so that the module's own sources read the header they sit
  # beside, not its copy.
  target_include_directories(${target}_objects PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target}_objects PRIVATE test_hash_warnings)
  target_compile_options(${target}_objects PRIVATE ${test_hash_default_optimisation})

  # The library consumers get: static, or shared where BUILD_SHARED_LIBS
  # asks. Its other form comes from the same objects: test_hash::NAME_static,
  # the static form, for what this build links it into (the tool, which is
  # installed alone, and the white-box tests, which call the hidden
  # internals; they reach the headers through test_hash::internal), and,
  # where the libraries are installed, the shared form too, so that one
  # install holds both (test_hash_digest_forms names them).
  add_library(${target} $<TARGET_OBJECTS:${target}_objects>)
  add_library(test_hash::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES TEST_HASH_CALLS "${LIB_CALLS}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    add_library(test_hash::${name}_static ALIAS ${target})
    if(TEST_HASH_INSTALL_LIBRARIES)
      add_library(${target}_shared SHARED $<TARGET_OBJECTS:${target}_objects>)
    endif()
  else()
    if(TEST_HASH_INSTALL_LIBRARIES)
      add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}_objects>)
    else()
      add_library(${target}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${target}_objects>)
    endif()
    add_library(test_hash::${name}_static ALIAS ${target}_static)
    add_dependencies(${target}_static ${target})
  endif()
  configure_file(${name}.h ${test_hash_include_dir}/${name}/${name}.h COPYONLY)
  test_hash_digest_forms(${name} static shared)
  foreach(form IN LISTS static shared)
    # One file name for both forms (libtest_hash_md5.a, libtest_hash_md5.so),
    # the same header set, and in the installed package test_hash::md5 the
    # shared form, test_hash::md5_static the static one.
    set_target_properties(${form} PROPERTIES OUTPUT_NAME ${target} LINKER_LANGUAGE CXX)
    target_sources(${form} PUBLIC FILE_SET HEADERS BASE_DIRS ${test_hash_include_dir}
      FILES ${test_hash_include_dir}/${name}/${name}.h)
  endforeach()
  set_target_properties(${static} PROPERTIES EXPORT_NAME ${name}_static)
  if(shared)
    # A SONAME of the major version (libtest_hash_md5.so.1), the public calls
    # in one version node, and of the system's libraries only those it uses.
    set_target_properties(${shared} PROPERTIES EXPORT_NAME ${name}
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} LINK_DEPENDS ${test_hash_version_script})
    target_link_options(${shared} PRIVATE LINKER:--version-script=${test_hash_version_script} LINKER:--as-needed)
  endif()
endfunction()

# test_hash_digest_forms(NAME STATIC_VAR SHARED_VAR): the targets of the
# digest library NAME's static form and of its shared form (empty where
# none is built).
function(test_hash_digest_forms name static_var shared_var)
  set(target test_hash_${name})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(${static_var} ${target} PARENT_SCOPE)
    if(TARGET ${target}_shared)
      set(${shared_var} ${target}_shared PARENT_SCOPE)
    else()
      set(${shared_var} "" PARENT_SCOPE)
    endif()
  else()
    set(${static_var} ${target}_static PARENT_SCOPE)
    set(${shared_var} ${target} PARENT_SCOPE)
  endif()
endfunction()
