# Runs a canary, a command with a planted fault, and passes only when it ends as ENDS says (an
# exit status, or "Subprocess aborted") with output that matches every regular expression in
# EXPECT: the gate reported the fault in its own words. Any other end, a crash of the gate
# included, means the gate is off or broken; but where the output matches PREMISE_GONE, the
# program has changed under the canary, which then says so with PREMISE.
#   cmake "-DCOMMAND=program;args..." -DENDS=status "-DEXPECT=regex;..." [-DPREMISE_GONE=regex
#         -DPREMISE=text] -P expect_failure.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE result)
set(failures "")
if(NOT result STREQUAL ENDS)
  string(APPEND failures "ended with '${result}', expected '${ENDS}'\n")
endif()
# CMake wraps the lines of its own messages: a report may also match with its whitespace as one
# space.
string(REGEX REPLACE "[ \t\n]+" " " unwrapped "${output}")
foreach(pattern IN LISTS EXPECT)
  if(NOT output MATCHES "${pattern}" AND NOT unwrapped MATCHES "${pattern}")
    string(APPEND failures "no report matching: ${pattern}\n")
  endif()
endforeach()
if(failures AND PREMISE_GONE AND (output MATCHES "${PREMISE_GONE}" OR unwrapped MATCHES "${PREMISE_GONE}"))
  message(FATAL_ERROR "the canary's premise no longer holds: ${PREMISE}\n${failures}--- output:\n${output}")
elseif(failures)
  message(FATAL_ERROR "the planted fault was not reported as it must be: the gate is off or broken\n${failures}--- output:\n${output}")
endif()
message(STATUS "reported, as it must be:\n${output}")
