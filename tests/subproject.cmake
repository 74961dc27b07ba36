# Configures a parent project that adds this one by add_subdirectory and by FetchContent, each
# with no build type, Debug and RelWithDebInfo, and fails unless: the parent's CTest holds the
# guard as one test, run alone and labelled timing; the parent's build compiles the program and
# nothing else of this project's, from the place that way puts it; the program is compiled
# optimised whatever the parent's build type; and the parent's own program keeps the parent's
# flags. Nothing is compiled. The first parent with a fault stops the check, each of its faults
# named.
#   cmake -D SOURCE=dir -D BINARY=dir -D GENERATOR=name -D CXX=compiler -D CTEST=ctest
#         [-D TOOLCHAIN=file] [-D PARENT=dir] -P subproject.cmake
# PARENT is the parent project, by default tests/parent of this project's own source.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/compile_commands.cmake")
if(NOT DEFINED PARENT)
  set(PARENT "${CMAKE_CURRENT_LIST_DIR}/parent")
endif()
set(guard test_ro_vek_0001.hash_index_speedup)
# Where each way builds the added project, inside the parent's tree.
set(add_subdirectory_place "/guard")
set(FetchContent_place "/_deps/test_ro_vek_0001-build")
foreach(way add_subdirectory FetchContent)
  # Every build type a parent may have: none and Debug, which do not optimise, and the three
  # that do, each with its own level, which must stand.
  foreach(type none Debug Release RelWithDebInfo MinSizeRel)
    set(case "${way}, build type ${type}")
    set(faults "")
    set(binary "${BINARY}/${way}")
    file(REMOVE_RECURSE "${binary}")
    if(type STREQUAL "none")
      set(build_type "")
    else()
      set(build_type "${type}")
    endif()
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -S "${PARENT}" -B "${binary}" -G "${GENERATOR}"
              -D "CMAKE_CXX_COMPILER=${CXX}" -D "CMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
              -D "GUARD_SOURCE=${SOURCE}" -D "WAY=${way}" -D CMAKE_EXPORT_COMPILE_COMMANDS=ON
              -D "CMAKE_BUILD_TYPE=${build_type}"
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${case}: the parent project does not configure:\n${output}")
    endif()
    execute_process(COMMAND "${CTEST}" --test-dir "${binary}" --show-only=json-v1
      OUTPUT_VARIABLE tests RESULT_VARIABLE result)
    string(JSON count ERROR_VARIABLE error LENGTH "${tests}" tests)
    if(NOT result EQUAL 0 OR error OR NOT count EQUAL 1)
      message(FATAL_ERROR "${case}: the parent's tests are not the guard alone:\n${tests}")
    endif()
    string(JSON name GET "${tests}" tests 0 name)
    string(JSON properties GET "${tests}" tests 0 properties)
    string(REGEX REPLACE "[ \n\t]" "" properties "${properties}")
    if(NOT name STREQUAL guard OR NOT properties MATCHES "\"name\":\"LABELS\",\"value\":\\[\"timing\"\\]"
       OR NOT properties MATCHES "\"name\":\"RUN_SERIAL\",\"value\":true")
      message(FATAL_ERROR "${case}: the parent's test is not ${guard}, alone and labelled timing:\n${tests}")
    endif()

    set(ours 0)
    set(tool "")
    file(READ "${binary}/compile_commands.json" json)
    string(JSON entries LENGTH "${json}")
    math(EXPR last "${entries} - 1")
    foreach(i RANGE ${last})
      string(JSON file GET "${json}" ${i} file)
      string(JSON directory GET "${json}" ${i} directory)
      string(JSON command GET "${json}" ${i} command)
      if(file MATCHES "/parent_tool\\.cpp$")
        set(tool "${command}")
      elseif(file MATCHES "/test_ro_vek_0001\\.cpp$")
        math(EXPR ours "${ours} + 1")
        # Where its object goes: Makefiles compile in the directory's own tree, Ninja at the top.
        string(REGEX MATCH " -o ([^ ]+)" object " ${command}")
        set(program_directory "${directory}/${CMAKE_MATCH_1}")
        set(parent_program "${command}")
      else()
        math(EXPR ours "${ours} + 2")
      endif()
    endforeach()
    if(NOT ours EQUAL 1)
      message(FATAL_ERROR "${case}: the parent builds more than the program:\n${json}")
    endif()
    # Each way is seen to have run: it builds the program in a place of its own.
    if(NOT program_directory MATCHES "${${way}_place}/")
      message(FATAL_ERROR "${case}: the program is not built where ${way} puts it (${${way}_place}): ${program_directory}")
    endif()
    set(level_Release -O3)
    set(level_RelWithDebInfo -O2)
    set(level_MinSizeRel -Os)
    if(DEFINED level_${type})
      # The parent optimises: its own level stands, and no other is added.
      string(REGEX MATCHALL " -O[0-9a-z]*" levels " ${parent_program}")
      list(REMOVE_DUPLICATES levels)
      if(NOT levels STREQUAL " ${level_${type}}")
        list(APPEND faults "${case}: the parent's optimised flags (${level_${type}}) do not stand alone: ${parent_program}")
      endif()
    else()
      unoptimised("${parent_program}" fault)
      list(APPEND faults ${fault})
      if(" ${tool} " MATCHES " -O[1-3s]? ")
        list(APPEND faults "${case}: the parent's own program is optimised too: ${tool}")
      endif()
    endif()
    if(faults)
      list(JOIN faults "\n" faults)
      message(FATAL_ERROR "${faults}")
    endif()
    message(STATUS "${case}: the parent holds ${guard}, alone and labelled timing, and builds the "
                   "program only, optimised, its own program as it says")
    file(REMOVE_RECURSE "${binary}")
  endforeach()
endforeach()
