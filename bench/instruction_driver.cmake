# The instruction driver: bench/lookup_instructions.cpp compiled around the program's source, a
# target of the build made from whatever the program is made from, so that the build tool remakes
# it whenever the program would be remade (a header anywhere, a library of the project, a
# generated file, a flag) and nothing else has to know how the program is built.
#
# The driver takes the program target's own settings as they stand once the program's folder has
# been read to its end: its compile options, definitions, features, include directories and other
# sources, its libraries and link options. On top of them it adds debug information (callgrind
# names each lookup's lines with it) and maps every folder out of what it compiles, so that the
# same program built in another checkout or build tree gives the same bytes: a measurement is
# known by them.
#
# This file serves two builds: this project's own (bench/CMakeLists.txt includes it), and every
# other revision that bench/instructions.py measures, which it is given as
# CMAKE_PROJECT_test_ro_vek_0001_INCLUDE so that each revision's program is built around this
# tree's harness and cases.
include_guard(GLOBAL)

# The program target's properties that make its code or its link, taken by the driver as they are
# (a property the program does not set is unset on the driver too, whatever the folder gives it).
macro(_instruction_driver_properties)
set(instruction_driver_properties
  COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS COMPILE_FEATURES INCLUDE_DIRECTORIES
  LINK_LIBRARIES LINK_OPTIONS LINK_DIRECTORIES LINK_FLAGS LINK_DEPENDS LINKER_LANGUAGE
  CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS POSITION_INDEPENDENT_CODE
  CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN PRECOMPILE_HEADERS
  INTERPROCEDURAL_OPTIMIZATION INTERPROCEDURAL_OPTIMIZATION_DEBUG
  INTERPROCEDURAL_OPTIMIZATION_RELEASE INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO
  INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL)
endmacro()

# instruction_driver(TARGET TREE [PROGRAM_DIR DIR] [FLAGS WORD...]): the driver TARGET, written to
# TREE/bench/driver (a folder of each configuration's own under a multi-config generator), around
# the program's source in DIR (default: the program's own folder), with the FLAGS after its own
# (-g0 takes the debug information away). Defined once the program's folder has been read,
# wherever this is called from. TREE/bench/instruction_driver.json (-CONFIG.json under a
# multi-config generator) tells bench/instructions.py where the driver is and what made it.
function(instruction_driver target tree)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "PROGRAM_DIR" "FLAGS")
  # The arguments are bracketed so that the call, run later, sees them as they are now.
  set(call "cmake_language(DEFER DIRECTORY [==[${PROJECT_SOURCE_DIR}]==] CALL _instruction_driver_define")
  foreach(word "${target}" "${tree}" "${arg_PROGRAM_DIR}" ${arg_FLAGS})
    string(APPEND call " [==[${word}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
endfunction()

function(_instruction_driver_define target tree program_dir)
  if(NOT TARGET test_ro_vek_0001)
    message(FATAL_ERROR "The instruction driver ${target} needs the program's target, test_ro_vek_0001, in "
      "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  # The harness is this file's neighbour, whichever tree's program it is built around.
  set(INSTRUCTION_HARNESS_DIR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(INSTRUCTION_HARNESS "${INSTRUCTION_HARNESS_DIR}/lookup_instructions.cpp")
  _instruction_driver_properties()
  get_target_property(program_folder test_ro_vek_0001 SOURCE_DIR)
  get_target_property(sources test_ro_vek_0001 SOURCES)
  if(NOT program_dir)
    set(program_dir "${program_folder}")
  endif()
  # The program's other sources, compiled into the driver as into the program; the program's own
  # is the harness's to include, with its main renamed.
  set(others "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "(^|/)test_ro_vek_0001\\.cpp$")
      list(APPEND others "${source}")
    endif()
  endforeach()
  add_executable(${target} "${INSTRUCTION_HARNESS}" ${others})
  foreach(property IN LISTS instruction_driver_properties)
    get_target_property(value test_ro_vek_0001 ${property})
    if(value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${target} PROPERTY ${property})
    else()
      set_property(TARGET ${target} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  # The program's folder first, so that the harness includes the program from DIR whatever the
  # program's own include directories hold; then the harness's own cases.
  target_include_directories(${target} BEFORE PRIVATE "${program_dir}")
  target_include_directories(${target} PRIVATE "${INSTRUCTION_HARNESS_DIR}")
  # Debug information, and every folder mapped out of it and out of the file names that the code
  # holds. The compilers try the last map first, so the longest folder comes last (a build tree
  # may lie inside the source tree); each map is spelt apart from the program's own, which the
  # build would otherwise fold into one and take as the first.
  set(folders "")
  foreach(folder IN ITEMS "${INSTRUCTION_HARNESS_DIR}/.." "${program_folder}" "${program_dir}" "${CMAKE_BINARY_DIR}")
    cmake_path(ABSOLUTE_PATH folder NORMALIZE)
    string(REGEX REPLACE "/$" "" folder "${folder}")
    string(LENGTH "${folder}" length)
    math(EXPR length "100000 + ${length}")
    list(APPEND folders "${length}|${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders COMPARE NATURAL)
  set(maps "")
  foreach(folder IN LISTS folders)
    string(REGEX REPLACE "^[0-9]+\\|" "" folder "${folder}")
    # The folder itself (a compile's directory), then what lies in it.
    list(APPEND maps "-fdebug-prefix-map=${folder}=." "-ffile-prefix-map=${folder}/=")
  endforeach()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-g ${maps}> ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME lookup_instructions
    RUNTIME_OUTPUT_DIRECTORY "${tree}/bench/driver"
    BUILD_RPATH_USE_ORIGIN ON
    EXPORT_COMPILE_COMMANDS ON
    UNITY_BUILD OFF)
  set(description "${tree}/bench/instruction_driver.json")
  set(multi false)
  if(CMAKE_CONFIGURATION_TYPES)
    set(description "${tree}/bench/instruction_driver-$<CONFIG>.json")
    set(multi true)
  endif()
  list(JOIN ARGN "\", \"" flags)
  if(ARGN)
    set(flags "\"${flags}\"")
  endif()
  file(GENERATE OUTPUT "${description}" CONTENT "{\"driver\": \"$<TARGET_FILE:${target}>\", \"target\": \"${target}\",
 \"build\": \"${CMAKE_BINARY_DIR}\", \"config\": \"$<CONFIG>\", \"multi_config\": ${multi},
 \"source\": \"${PROJECT_SOURCE_DIR}\", \"program\": \"${program_folder}/test_ro_vek_0001.cpp\",
 \"program_dir\": \"${program_dir}\", \"harness\": \"${INSTRUCTION_HARNESS}\", \"flags\": [${flags}]}
")
endfunction()
