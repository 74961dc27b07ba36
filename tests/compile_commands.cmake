# Reading a build tree's compile_commands.json, for the tests of how a configuration compiles.

# Sets <prefix>_program to the command that compiles the program, and <prefix>_files and
# <prefix>_commands to every file compiled and its command, in the same order. With CONFIG, a
# multi-config build's commands are those of that configuration alone (each of its commands
# defines CMAKE_INTDIR).
function(read_compile_commands file prefix)
  set(config "${ARGV2}")
  file(READ "${file}" json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(files "")
  set(commands "")
  foreach(i RANGE ${last})
    string(JSON source GET "${json}" ${i} file)
    string(JSON command GET "${json}" ${i} command)
    if(config AND command MATCHES "-DCMAKE_INTDIR=" AND NOT command MATCHES "-DCMAKE_INTDIR=\\\\?\"${config}\\\\?\"")
      continue()
    endif()
    list(APPEND files "${source}")
    list(APPEND commands "${command}")
    if(source MATCHES "/test_ro_vek_0001\\.cpp$")
      set(${prefix}_program "${command}" PARENT_SCOPE)
    endif()
  endforeach()
  set(${prefix}_files "${files}" PARENT_SCOPE)
  set(${prefix}_commands "${commands}" PARENT_SCOPE)
endfunction()

# Sets VARIABLE to the fault, or to nothing where the command's last optimisation flag, the one the
# compiler obeys, is -O2 or -O3.
function(unoptimised command variable)
  string(REGEX MATCHALL " -O[0-9a-z]*" levels " ${command}")
  list(POP_BACK levels level)
  set(fault "")
  if(NOT level MATCHES "^ -O[23]$")
    set(fault "the program is not compiled optimised (last level '${level}'): ${command}")
  endif()
  set(${variable} "${fault}" PARENT_SCOPE)
endfunction()

# Fails unless the command is optimised, as `unoptimised` says.
function(require_optimised command)
  unoptimised("${command}" fault)
  if(fault)
    message(SEND_ERROR "${fault}")
  endif()
endfunction()
