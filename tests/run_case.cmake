# Runs the program once as the case CASE of process_cases.cmake (or of the file CASES) and fails
# unless its standard output, standard error and way of ending are what the case expects.
#   cmake -D CASE=name -D PROGRAM=path [-D <shim>=path ...] [-D CASES=file]
#         [-D "EMULATOR=command line"] -P run_case.cmake
# Under an emulator (qemu-aarch64 and its options, for a cross build) the preload is handed to
# the emulated program, not to the emulator, which passes the program its environment.
cmake_minimum_required(VERSION 3.25)
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
if(NOT DEFINED CASES)
  set(CASES "${CMAKE_CURRENT_LIST_DIR}/process_cases.cmake")
endif()

function(process_case name)
  if(NOT name STREQUAL CASE)
    return()
  endif()
  # REJECTED_WITH belongs to the canaries' cases, for their tests: the runner doesn't read it.
  cmake_parse_arguments(PARSE_ARGV 1 arg "TIMED;MEASURED"
    "PRELOAD;STDOUT;STDOUT_MATCHES;STDERR;ENDS;MAP_US_AT_LEAST;REJECTED_WITH" "ENV")
  set(variables ${arg_ENV})
  if(arg_PRELOAD)
    # The shim by its bare file name, found through LD_LIBRARY_PATH: the loader splits
    # LD_PRELOAD at spaces, and the build tree's path may hold one.
    get_filename_component(shim_directory "${${arg_PRELOAD}}" DIRECTORY)
    get_filename_component(shim_file "${${arg_PRELOAD}}" NAME)
    set(library_path "${shim_directory}")
    if(NOT "$ENV{LD_LIBRARY_PATH}" STREQUAL "")
      string(APPEND library_path ":$ENV{LD_LIBRARY_PATH}")
    endif()
    list(APPEND variables "LD_PRELOAD=${shim_file}" "LD_LIBRARY_PATH=${library_path}"
      # A sanitizer runtime loaded as a dependency of the program would refuse to start behind it.
      "ASAN_OPTIONS=$ENV{ASAN_OPTIONS}:verify_asan_link_order=0")
  endif()
  set(command "${PROGRAM}")
  foreach(assignment IN LISTS variables)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${assignment}")
    set(variable "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(EMULATOR AND variable MATCHES "^LD_(PRELOAD|LIBRARY_PATH)$")
      # The host's loader would preload it into the emulator itself.
      set(command -E "${assignment}" ${command})
    else()
      set(ENV{${variable}} "${value}")
    endif()
  endforeach()

  execute_process(COMMAND ${EMULATOR} ${command}
    OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE result)
  # The emulator adds its own notice of the program's fatal signal; the program wrote none.
  if(EMULATOR)
    string(REGEX REPLACE "(^|\n)qemu: uncaught target signal [0-9]+ \\([A-Za-z ]+\\) - core dumped\n$"
      "\\1" stderr "${stderr}")
  endif()

  set(failures "")
  if(DEFINED arg_STDOUT_MATCHES)
    if(NOT stdout MATCHES "${arg_STDOUT_MATCHES}")
      string(APPEND failures "stdout does not match: ${arg_STDOUT_MATCHES}\n")
    endif()
  elseif(NOT stdout STREQUAL "${arg_STDOUT}")
    string(APPEND failures "stdout differs; expected:\n${arg_STDOUT}\n")
  endif()
  if(NOT stderr STREQUAL "${arg_STDERR}")
    string(APPEND failures "stderr differs; expected:\n${arg_STDERR}\n")
    # The same report but for its line: the check moved, and its line is part of the interface.
    set(report_line "test_ro_vek_0001\\.cpp:([0-9]+):")
    string(REGEX REPLACE "${report_line}" "test_ro_vek_0001.cpp:LINE:" got_unlined "${stderr}")
    string(REGEX REPLACE "${report_line}" "test_ro_vek_0001.cpp:LINE:" expected_unlined "${arg_STDERR}")
    if(got_unlined STREQUAL expected_unlined)
      string(REGEX MATCH "${report_line}" _ "${arg_STDERR}")
      set(expected_at "${CMAKE_MATCH_1}")
      string(REGEX MATCH "${report_line}" _ "${stderr}")
      string(APPEND failures "the check moved from line ${expected_at} to line ${CMAKE_MATCH_1} of "
        "test_ro_vek_0001.cpp: the lines of the checks are part of the program's interface, which "
        "every assertion report shows (README.md, 'Exit status and assertion reports', and "
        "tests/reports.cmake)\n")
    endif()
  endif()
  if(arg_ENDS STREQUAL "SIGABRT")
    set(expected_result "Subprocess aborted")
  else()
    set(expected_result "${arg_ENDS}")
  endif()
  if(NOT result STREQUAL expected_result)
    string(APPEND failures "ended with '${result}', expected '${expected_result}'\n")
  endif()

  # Load only makes a span longer: a span shorter than the work it must hold is lost work.
  if(DEFINED arg_MAP_US_AT_LEAST)
    string(REGEX MATCH "  map=([0-9]+) us" _ "${stdout}")
    if(NOT CMAKE_MATCH_1 GREATER_EQUAL arg_MAP_US_AT_LEAST)
      string(APPEND failures "the index's span is under ${arg_MAP_US_AT_LEAST} us\n")
    endif()
  endif()

  if(failures)
    message(FATAL_ERROR "case ${name}:\n${failures}--- stdout:\n${stdout}--- stderr:\n${stderr}")
  endif()
  message(STATUS "case ${name}: ${stdout}")
  # CTest keeps these with the test's result in Test.xml, for a dashboard to chart.
  if(arg_MEASURED)
    string(REGEX MATCH "linear=([0-9]+) us  map=([0-9]+) us  ratio=([0-9.]+)x" _ "${stdout}")
    set(measurement "<CTestMeasurement type=\"numeric/double\" name=")
    message(STATUS "${measurement}\"linear_us\">${CMAKE_MATCH_1}</CTestMeasurement>"
                   "${measurement}\"map_us\">${CMAKE_MATCH_2}</CTestMeasurement>"
                   "${measurement}\"ratio\">${CMAKE_MATCH_3}</CTestMeasurement>")
  endif()
  set(case_found TRUE PARENT_SCOPE)
endfunction()

include("${CASES}")
if(NOT case_found)
  message(FATAL_ERROR "no case named '${CASE}'")
endif()
