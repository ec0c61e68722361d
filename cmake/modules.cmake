# Compiles the sources of a library a few at a time (KESTRO_UNITY_LIBS): the headers every file of
# a folder reads (nlohmann/json, the store, the services) are parsed, and their templates
# instantiated and optimised, once a batch instead of once a file. The files of a batch share one
# translation unit, so two file-local helpers of one name (in anonymous namespaces or static)
# collide there; give the helper a name of its file, or list the file in ALONE (paths relative to
# the calling CMakeLists.txt) to compile it on its own.
# BATCH overrides KESTRO_UNITY_LIB_BATCH for one library.
# Batches of a target are made even: CMake fills each batch to the size and leaves the rest in a
# last one, so 25 files in batches of 12 made a batch of one file that parsed every header again.
# The number of batches is the file count over the size, rounded to the nearest (at least one),
# and the files are spread evenly over them; no batch passes one and a half times the size.
function(kestro_even_batch out target nominal)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
  list(LENGTH sources count)
  math(EXPR count "${count} - ${ARGN}")
  math(EXPR batches "(${count} + ${nominal} / 2) / ${nominal}")
  if(batches LESS 1)
    set(batches 1)
  endif()
  math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  if(size LESS 1)
    set(size 1)
  endif()
  set(${out} ${size} PARENT_SCOPE)
endfunction()

function(kestro_unity target)
  cmake_parse_arguments(U "" "BATCH" "ALONE" ${ARGN})
  if(NOT KESTRO_UNITY_LIBS)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH ${KESTRO_UNITY_LIB_BATCH})
  endif()
  list(LENGTH U_ALONE alone)
  kestro_even_batch(size ${target} ${U_BATCH} ${alone})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  foreach(file IN LISTS U_ALONE)
    set_source_files_properties("${file}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# json and its shared code (cmake/json_once.h) are most of what every batch parses: the app's
# libraries read them from one precompiled header, made once by `owner` (the first library) and
# reused by the rest, which share its flags; the test programs likewise, with GoogleTest.
function(kestro_precompiled target owner)
  set_property(TARGET ${target} PROPERTY KESTRO_PCH ON)
  if(target STREQUAL owner)
    target_precompile_headers(${target} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/json_once.h" ${ARGN})
  else()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# One static library a folder: every .cpp in the folder belongs to it, so adding a file needs
# no edit here. PUBLIC names what its headers expose, PRIVATE what only its sources use; the
# library's layer is the folder's (cmake/layers.cmake), so a dependency that runs up or sideways
# stops the configure step (kestro_check_layer_links). ALONE names files of the folder compiled
# outside the batches, BATCH the files a batch holds (see kestro_unity).
function(kestro_module target dir)
  cmake_parse_arguments(M "" "BATCH" "PUBLIC;PRIVATE;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT sources)
    message(FATAL_ERROR "${target}: the folder ${dir} has no sources.")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${M_PUBLIC} PRIVATE ${M_PRIVATE})
  list(TRANSFORM M_ALONE PREPEND "${dir}/")
  kestro_unity(${target} BATCH ${M_BATCH} ALONE ${M_ALONE})
  kestro_precompiled(${target} app_data)
  get_filename_component(full "${dir}" ABSOLUTE)
  file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${full}")
  kestro_layer_of(layer "${relative}")
  kestro_layer(${target} ${layer})
endfunction()

# One test program a folder of tests: every *_test.cpp in it. ALONE names files of the folder
# that are compiled on their own, outside the batches (a file-local helper of theirs has the
# same name as one in another file).
function(kestro_tests name dir)
  cmake_parse_arguments(T "" "" "DEPS;ALONE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(test_${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  # Tests only drive the libraries, which stay optimised; compiling the tests themselves at -O0
  # halves their build time without changing what is tested.
  target_compile_options(test_${name} PRIVATE -O0 -g1)
  # Most of a test unit's time is parsing GoogleTest and the app's headers; compiling the test
  # files of a folder a few at a time parses them once for the batch.
  if(KESTRO_UNITY_TESTS)
    list(LENGTH T_ALONE alone)
    kestro_even_batch(size test_${name} ${KESTRO_UNITY_TEST_BATCH} ${alone})
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
    foreach(file IN LISTS T_ALONE)
      set_source_files_properties("${dir}/${file}" TARGET_DIRECTORY test_${name}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
  target_compile_definitions(test_${name} PRIVATE
    KESTRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KESTRO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  kestro_precompiled(test_${name} test_data <gtest/gtest.h>)
  add_test(NAME ${name} COMMAND test_${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "TZ=Africa/Harare" LABELS cpp)
  add_dependencies(cpp_tests test_${name})
endfunction()

# Every C++ test program (label "cpp"), built alone by `./kestro sanitize`.
add_custom_target(cpp_tests)
