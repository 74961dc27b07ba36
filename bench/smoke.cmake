# Runs the companion briefly and fails unless every case ran without error and reported a time,
# and each workload case its time per lookup. The case names are what people filter on.
#   cmake -D BENCHMARK=path -P smoke.cmake
cmake_minimum_required(VERSION 3.21)

set(expected "")
foreach(lookup linear_lookup map_lookup)
  foreach(position 1 136 272 407 544 545)
    list(APPEND expected ${lookup}/position:${position})
  endforeach()
  list(APPEND expected ${lookup}/workload)
endforeach()

execute_process(COMMAND "${BENCHMARK}" --benchmark_min_time=0.01 --benchmark_format=json
  OUTPUT_VARIABLE json ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lookup_benchmark ended with '${result}':\n${errors}")
endif()

set(reported "")
string(JSON count LENGTH "${json}" benchmarks)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" benchmarks ${i} name)
  string(JSON error ERROR_VARIABLE no_error GET "${json}" benchmarks ${i} error_message)
  string(JSON time GET "${json}" benchmarks ${i} real_time)
  string(JSON per_lookup ERROR_VARIABLE no_counter GET "${json}" benchmarks ${i} per_lookup)
  if(NOT no_error)
    message(SEND_ERROR "${name}: ${error}")
  elseif(NOT time GREATER 0)
    message(SEND_ERROR "${name}: no time reported")
  elseif(name MATCHES "/workload$" AND (no_counter OR NOT per_lookup GREATER 0))
    message(SEND_ERROR "${name}: no time per lookup reported")
  else()
    list(APPEND reported ${name})
    message(STATUS "${name}: ${time}")
  endif()
endforeach()

foreach(name IN LISTS expected)
  if(NOT name IN_LIST reported)
    message(SEND_ERROR "${name}: did not run")
  endif()
endforeach()
