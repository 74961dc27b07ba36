# Fails unless this build tree compiles the program optimised and, where WARNINGS_AS_ERRORS is
# on, every file of the project with -Werror and each of the warning flags that it promises.
#   cmake -D COMMANDS=compile_commands.json -D WARNINGS_AS_ERRORS=ON|OFF -P build_flags.cmake
cmake_minimum_required(VERSION 3.21)
include("${CMAKE_CURRENT_LIST_DIR}/compile_commands.cmake")

read_compile_commands("${COMMANDS}" build)
if(NOT DEFINED build_program)
  message(FATAL_ERROR "${COMMANDS} does not compile the program")
endif()
require_optimised("${build_program}")
message(STATUS "program: ${build_program}")

if(WARNINGS_AS_ERRORS)
  foreach(source command IN ZIP_LISTS build_files build_commands)
    foreach(flag -Werror -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
      if(NOT " ${command} " MATCHES " ${flag} ")
        message(SEND_ERROR "${source} is compiled without ${flag}: ${command}")
      endif()
    endforeach()
  endforeach()
  list(LENGTH build_files count)
  message(STATUS "${count} files, each with -Werror and the warning flags")
endif()
