# In the AddressSanitizer test build a test program's own sources are not
# optimised: optimising their batches of GoogleTest's templates took as long
# again as compiling them, about a fifth of a build from scratch, and saved no
# time in a run of every test. The code under test, the test support (its
# servers) and the programs the tests start stay at the build's -O1.
function(velmora_test_sources_unoptimised target)
  if(VELMORA_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  endif()
endfunction()

# GoogleTest and GoogleMock are parsed once, into a header that every test
# program's sources reuse.
function(velmora_add_test_pch)
  if(TARGET velmora_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/velmora_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(velmora_test_pch OBJECT ${source})
  # The test programs are position-dependent (below); the header must be built
  # with the same code model as the sources that take it.
  set_target_properties(velmora_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  # A header that ccache handed back was refused by the compiler ("not used
  # because ..."), so the header itself is always compiled afresh.
  set_target_properties(velmora_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "")
  target_link_libraries(velmora_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  target_precompile_headers(velmora_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # Built as the sources that take it are, or the compiler refuses it.
  velmora_test_sources_unoptimised(velmora_test_pch)
endfunction()

# velmora_add_tests(<label> SOURCES <files...> LIBS <targets...>)
#
# Builds <label>_tests and registers each of its GoogleTest suites with CTest as
# "<label>:<suite>", labelled <label>. Suites whose name contains "Slow" (they
# start servers or need seconds of real time) carry the label "slow" as well.
function(velmora_add_tests label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target ${label}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  velmora_add_test_pch()
  target_precompile_headers(${target} REUSE_FROM velmora_test_pch)
  # Every suite starts the program anew; a position-dependent program needs
  # none of the hundreds of thousands of relocations that the sanitizers'
  # tables would cost each start.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_options(${target} PRIVATE -no-pie)
  # Test sources are compiled a few at a time: the templates they share
  # (GoogleTest's assertions, the containers, the fixtures) are then generated
  # once per batch instead of once per file, which under the sanitizers was
  # most of the build. So a name a test file keeps to itself (in its anonymous
  # namespace) must not be used by another test file of the same library, nor
  # by a test header it includes: a clash either fails to compile or, worse,
  # picks the other file's helper.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A batch includes its sources like headers, and GCC then warns about every
  # fixture whose members use the file's anonymous namespace.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  velmora_test_sources_unoptimised(${target})
  target_compile_definitions(${target} PRIVATE
    VELMORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # ctest lists the program's suites when it runs (cmake/VelmoraSuites.cmake).
  set(caller ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_caller.cmake)
  file(GENERATE OUTPUT ${caller} CONTENT
"set(binary [=[$<TARGET_FILE:${target}>]=])
set(label [=[${label}]=])
set(working_dir [=[${CMAKE_CURRENT_BINARY_DIR}]=])
include([=[${PROJECT_SOURCE_DIR}/cmake/VelmoraSuites.cmake]=])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${caller})
endfunction()

# velmora_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program: measured in Release builds (scripts/build-release.sh);
# the test build smoke-runs it.
function(velmora_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  # scripts/test.sh smoke-runs everything in this folder
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()
