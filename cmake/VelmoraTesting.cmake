include(GoogleTest)

# velmora_add_tests(<label> SOURCES <files...> LIBS <targets...>)
#
# Builds <label>_tests and registers every GoogleTest case with CTest, labelled
# <label>. Suites whose name contains "Slow" (they start servers or need
# seconds of real time) carry the label "slow" as well.
function(velmora_add_tests label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target ${label}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    VELMORA_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # The library label goes on the folder: a two-label list does not survive
  # the discovery script's argument passing.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${label})
  gtest_discover_tests(${target}
    TEST_FILTER "-*Slow*"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  gtest_discover_tests(${target}
    TEST_FILTER "*Slow*"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS slow TIMEOUT 300)
endfunction()

# velmora_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program, built in Release builds only.
function(velmora_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  # scripts/test.sh smoke-runs everything in this folder
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()
