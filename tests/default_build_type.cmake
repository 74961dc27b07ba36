# Configures the project as the README's first command does, naming no build type, and fails
# unless the program would be compiled as an optimised Release build. Nothing is compiled.
#   cmake -D SOURCE=dir -D BINARY=dir -D GENERATOR=name -D CXX=compiler [-D TOOLCHAIN=file]
#         -P default_build_type.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/compile_commands.cmake")

file(REMOVE_RECURSE "${BINARY}")
# A build type from the environment would stand in for the project's own default.
unset(ENV{CMAKE_BUILD_TYPE})
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
          -D "CMAKE_CXX_COMPILER=${CXX}" -D "CMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
          -D CMAKE_EXPORT_COMPILE_COMMANDS=ON -D BUILD_TESTING=OFF
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure failed: ${result}")
endif()

file(STRINGS "${BINARY}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "=Release$")
  message(FATAL_ERROR "build type is not Release: '${build_type}'")
endif()

read_compile_commands("${BINARY}/compile_commands.json" default)
require_optimised("${default_program}")
message(STATUS "${build_type}: ${default_program}")
file(REMOVE_RECURSE "${BINARY}")
