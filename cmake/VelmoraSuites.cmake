# Read by ctest for each test program (velmora_add_tests writes the caller):
# registers one test per GoogleTest suite, so the cases of a suite share one
# start of the program. A sanitized program costs about half a second of CPU
# to start and end, which per case was most of the suite's time.
#
# Set by the caller: binary, label, working_dir.
if(NOT EXISTS "${binary}")
  add_test([=[${label}:NOT_BUILT]=] [=[${binary}]=])
  return()
endif()

set(listed "${binary}.suites.cmake")
if(NOT EXISTS "${listed}" OR "${binary}" IS_NEWER_THAN "${listed}")
  execute_process(COMMAND "${binary}" --gtest_list_tests
    WORKING_DIRECTORY "${working_dir}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${binary} --gtest_list_tests failed (${result}):\n${errors}")
  endif()
  # Only the suite lines are used (they start in the first column); a case's
  # parameter may hold anything, so list separators are taken out first.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(tests "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      set(labels "${label}")
      if(suite MATCHES "Slow")
        string(APPEND labels ";slow")
      endif()
      string(APPEND tests
        "add_test([=[${label}:${suite}]=] [=[${binary}]=] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${label}:${suite}]=] PROPERTIES LABELS [=[${labels}]=] TIMEOUT 900"
        " WORKING_DIRECTORY [=[${working_dir}]=])\n")
    endif()
  endforeach()
  file(WRITE "${listed}" "${tests}")
endif()
include("${listed}")
