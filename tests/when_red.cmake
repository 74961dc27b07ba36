# What a red test means and what to do, from the table tests/when_red.txt.
#
# Included, it defines when_red_words() and add_explained_test(). Run as a script, it runs a
# test's command with the test's own output and, where the command fails, prints the test's row
# after that output:
#   cmake -D TEST=name [-D SKIP_RETURN_CODE=n] -P when_red.cmake -- command [argument...]
# A command that ends with SKIP_RETURN_CODE is reported as skipped (a script cannot end with a
# status of its own choosing): add_explained_test() has CTest read that line.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)  # as a script only: included, the project's policies stand
endif()


# when_red_words(TEST OUT): the row for TEST, the most specific first (canary.structure_check.x,
# then canary.structure_check.*, then canary.*), as two lines; a word that none names it.
function(when_red_words test out)
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/when_red.txt" table)
  set(name "${test}")
  set(family "${test}")
  while(TRUE)
    string(REPLACE "." "\\." pattern "${family}")
    string(REPLACE "*" "\\*" pattern "${pattern}")
    if("\n${table}" MATCHES "\n${pattern} \\| ([^\n]*) \\| ([^\n]*)")
      set(${out} "When ${family} is red: ${CMAKE_MATCH_1}\nWhat to do: ${CMAKE_MATCH_2}\n" PARENT_SCOPE)
      return()
    endif()
    if(NOT name MATCHES "^(.+)\\.[^.]+$")
      break()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(family "${name}.*")
  endwhile()
  set(${out} "No row of tests/when_red.txt names ${test}: add one, saying what its failure means.\n" PARENT_SCOPE)
endfunction()

# add_explained_test(NAME name COMMAND command... [SKIP_RETURN_CODE n]): add_test, the command
# run through this script, so that the test says at its failure what that means and what to do.
function(add_explained_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SKIP_RETURN_CODE" "COMMAND")
  set(skip "")
  if(DEFINED arg_SKIP_RETURN_CODE)
    set(skip -D SKIP_RETURN_CODE=${arg_SKIP_RETURN_CODE})
  endif()
  add_test(NAME ${arg_NAME}
    COMMAND ${CMAKE_COMMAND} -D TEST=${arg_NAME} ${skip} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE} -- ${arg_COMMAND})
  if(DEFINED arg_SKIP_RETURN_CODE)
    set_tests_properties(${arg_NAME} PROPERTIES
      SKIP_REGULAR_EXPRESSION "Skipped: the command ended with the status that means so")
  endif()
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
# The command is every argument after "--", each passed on as it came: as a bracket argument,
# whose text CMake reads as it stands (a semicolon, a bracket, a newline in it).
set(command "")
set(after FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(after)
    string(APPEND command " [==========[\n${CMAKE_ARGV${index}}]==========]")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after TRUE)
  endif()
endforeach()
cmake_language(EVAL CODE "execute_process(COMMAND ${command} RESULT_VARIABLE result)")
if(result STREQUAL "0")
  return()
elseif(DEFINED SKIP_RETURN_CODE AND result STREQUAL SKIP_RETURN_CODE)
  message("Skipped: the command ended with the status that means so, ${result}.")
  return()
endif()
when_red_words("${TEST}" words)
# The test fails through CMake's own error, which names this script; it goes on to print the row
# after it, so that the last thing a reader sees is what the failure means and what to do.
message(SEND_ERROR "${TEST} ended with '${result}'")
message("\n${words}")
