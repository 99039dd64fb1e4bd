# The layering check run on a small tree whose includes are known: it must fail and name
# exactly the includes that go up (plain, relative and angle-bracket forms, and Qt outside
# app), and none of those that go down or stay in their layer.
# Run as: cmake -DCHECKER=<CheckLayers.cmake> -DFIXTURE=<tree> -P expect_violations.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECKER}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with includes that go up:\n${output}")
endif()

string(REGEX MATCHALL "layering: [^\n]* includes [^\n]*\\)" found "${output}")
set(expected
    "layering: platform/Up.h includes net/WSocket.h (platform may include only platform)"
    "layering: net/Up.cpp includes http/HttpProt.h (net may include only platform, net)"
    "layering: net/Up.cpp includes ../app/httptst1.h (net may include only platform, net)"
    "layering: http/Up.h includes app/Settings.h (http may include only platform, net, http)"
    "layering: http/Up.h includes QString (Qt belongs to app only)")
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n" found_lines "${found}")
  string(REPLACE ";" "\n" expected_lines "${expected}")
  message(FATAL_ERROR "expected:\n${expected_lines}\nreported:\n${found_lines}")
endif()
