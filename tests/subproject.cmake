# Configures a parent project that adds this one by add_subdirectory and by FetchContent, and
# fails unless the parent's CTest holds the guard as one test, run alone and labelled timing,
# and the parent's build compiles the program and nothing else of this project's.
#   cmake -D SOURCE=dir -D BINARY=dir -D GENERATOR=name -D CXX=compiler -D CTEST=ctest
#         [-D TOOLCHAIN=file] [-D PARENT=dir] -P subproject.cmake
# PARENT is the parent project, by default tests/parent of this project's own source.
cmake_minimum_required(VERSION 3.21)
if(NOT DEFINED PARENT)
  set(PARENT "${CMAKE_CURRENT_LIST_DIR}/parent")
endif()
set(guard test_ro_vek_0001.hash_index_speedup)
foreach(way add_subdirectory FetchContent)
  set(binary "${BINARY}/${way}")
  file(REMOVE_RECURSE "${binary}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${PARENT}" -B "${binary}" -G "${GENERATOR}"
            -D "CMAKE_CXX_COMPILER=${CXX}" -D "CMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
            -D "GUARD_SOURCE=${SOURCE}" -D "WAY=${way}" -D CMAKE_EXPORT_COMPILE_COMMANDS=ON
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${way}: the parent project does not configure:\n${output}")
  endif()
  execute_process(COMMAND "${CTEST}" --test-dir "${binary}" --show-only=json-v1
    OUTPUT_VARIABLE tests RESULT_VARIABLE result)
  string(JSON count ERROR_VARIABLE error LENGTH "${tests}" tests)
  if(NOT result EQUAL 0 OR error OR NOT count EQUAL 1)
    message(FATAL_ERROR "${way}: the parent's tests are not the guard alone:\n${tests}")
  endif()
  string(JSON name GET "${tests}" tests 0 name)
  string(JSON properties GET "${tests}" tests 0 properties)
  string(REGEX REPLACE "[ \n\t]" "" properties "${properties}")
  if(NOT name STREQUAL guard OR NOT properties MATCHES "\"name\":\"LABELS\",\"value\":\\[\"timing\"\\]"
     OR NOT properties MATCHES "\"name\":\"RUN_SERIAL\",\"value\":true")
    message(FATAL_ERROR "${way}: the parent's test is not ${guard}, alone and labelled timing:\n${tests}")
  endif()
  file(READ "${binary}/compile_commands.json" commands)
  string(JSON count LENGTH "${commands}")
  string(JSON file GET "${commands}" 0 file)
  if(NOT count EQUAL 1 OR NOT file MATCHES "/test_ro_vek_0001\\.cpp$")
    message(FATAL_ERROR "${way}: the parent builds more than the program:\n${commands}")
  endif()
  message(STATUS "${way}: the parent holds ${guard}, alone and labelled timing, and builds the program only")
  file(REMOVE_RECURSE "${binary}")
endforeach()
