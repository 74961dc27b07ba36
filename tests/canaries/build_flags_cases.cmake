# Made-up build trees for the configuration checks' canaries: each is a sound tree of its
# CONFIGURATION with one fault, CHANGE, that build_flags.cmake must refuse in its own words,
# REFUSED_WITH. Included by CMakeLists.txt, which registers them, and by build_flags_case.cmake,
# which writes one and judges it; each defines build_flags_case().
#
#   CHANGE drop_file FILE | add_file FILE    the tree compiles without FILE, or with it too
#          without FLAG                      one file is compiled without FLAG
#          program_flags FLAGS               the program's code flags are FLAGS
#          compiler PATH | build_type TYPE   another compiler, or build type
#          warnings_as_errors OFF            the configuration does not make warnings errors
#          untidied FILE                     FILE is not compiled through clang-tidy
#          .clang-tidy TEXT                  the source tree's .clang-tidy holds TEXT
#          spaced DIR                        every file lies under /src/DIR, a path with a space
#          plain                             the plain build, compile commands exported
# A case ACCEPTED_WITH is a sound tree, with no fault, that the check must accept, saying so.

build_flags_case(no_program CONFIGURATION default CHANGE drop_file test_ro_vek_0001.cpp
  REFUSED_WITH "does not compile the program")
build_flags_case(not_optimised CONFIGURATION default CHANGE program_flags "-O3 -DNDEBUG -O0"
  REFUSED_WITH "the program is not compiled optimised \\(last level ' -O0'\\)")
build_flags_case(warnings_not_errors CONFIGURATION cxx20 CHANGE warnings_as_errors OFF
  REFUSED_WITH "the configuration 'cxx20' does not treat warnings as errors, as every preset promises")
foreach(flag -Werror -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  build_flags_case(without_${flag} CONFIGURATION default CHANGE without ${flag}
    REFUSED_WITH "lookup_instructions.cpp is compiled without ${flag}:")
endforeach()
foreach(configuration_compiler default|/usr/bin/clang++|g cxx20|/usr/bin/clang++|g
    clang|/usr/bin/g++|clang libcxx|/usr/bin/g++|clang sanitize|/usr/bin/clang++|g
    ndebug|/usr/bin/clang++|g arm64|/usr/bin/g++|aarch64-linux-gnu-g)
  string(REPLACE "|" ";" configuration_compiler "${configuration_compiler}")
  list(GET configuration_compiler 0 configuration)
  list(GET configuration_compiler 1 compiler)
  list(GET configuration_compiler 2 promised)
  build_flags_case(${configuration}_compiler CONFIGURATION ${configuration} CHANGE compiler ${compiler}
    REFUSED_WITH "is compiled without ${promised}\\+\\+ as its compiler")
endforeach()
build_flags_case(default_build_type CONFIGURATION default CHANGE build_type Debug
  REFUSED_WITH "the build type is 'Debug', not Release")
build_flags_case(default_not_O3 CONFIGURATION default CHANGE program_flags "-O2 -DNDEBUG"
  REFUSED_WITH "test_ro_vek_0001.cpp is compiled without -O3 -DNDEBUG")
build_flags_case(default_not_cxx17 CONFIGURATION default CHANGE program_flags "-O3 -DNDEBUG -std=gnu++20"
  REFUSED_WITH "test_ro_vek_0001.cpp is not compiled as C\\+\\+17")
build_flags_case(cxx20_not_cxx20 CONFIGURATION cxx20 CHANGE program_flags "-O3 -DNDEBUG"
  REFUSED_WITH "test_ro_vek_0001.cpp is compiled without C\\+\\+20")
build_flags_case(clang_untidied CONFIGURATION clang CHANGE untidied bench/lookup_benchmark.cpp
  REFUSED_WITH "lookup_benchmark.cpp is not compiled through clang-tidy")
build_flags_case(clang_untidied_under_ninja CONFIGURATION clang GENERATOR Ninja
  CHANGE untidied tests/internals_test.cpp
  REFUSED_WITH "internals_test.cpp is not compiled through clang-tidy")
build_flags_case(clang_tidy_findings_not_errors CONFIGURATION clang
  CHANGE .clang-tidy "WarningsAsErrors: ''"
  REFUSED_WITH "\\.clang-tidy does not make every finding an error")
build_flags_case(libcxx_without_libcxx CONFIGURATION libcxx CHANGE program_flags "-O3 -DNDEBUG"
  REFUSED_WITH "test_ro_vek_0001.cpp is compiled without -stdlib=libc\\+\\+")
foreach(flag -fsanitize=address,undefined -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS
    -D_GLIBCXX_SANITIZE_VECTOR)
  build_flags_case(sanitize_without_${flag} CONFIGURATION sanitize CHANGE without ${flag}
    REFUSED_WITH "lookup_instructions.cpp is compiled without ${flag}:")
endforeach()
build_flags_case(ndebug_build_type CONFIGURATION ndebug CHANGE build_type Release
  REFUSED_WITH "the build type is 'Release', not None")
build_flags_case(ndebug_more_flags CONFIGURATION ndebug CHANGE program_flags "-O3 -DNDEBUG -fno-plt"
  REFUSED_WITH "the program is compiled with '-O3 -DNDEBUG -fno-plt', not exactly -O3 -DNDEBUG")
build_flags_case(minimal_with_googletest CONFIGURATION minimal CHANGE add_file tests/internals_test.cpp
  REFUSED_WITH "internals_test.cpp is built, as if GoogleTest or Google Benchmark were here")
build_flags_case(minimal_with_benchmark CONFIGURATION minimal CHANGE add_file bench/lookup_benchmark.cpp
  REFUSED_WITH "lookup_benchmark.cpp is built, as if GoogleTest or Google Benchmark were here")
build_flags_case(arm64_for_the_host CONFIGURATION arm64 CHANGE compiler /usr/bin/aarch64-linux-gnu-g++
  REFUSED_WITH "the program is not built for aarch64: ELF machine 3e00")
build_flags_case(a_configuration_of_its_own CONFIGURATION theirs CHANGE compiler /usr/bin/g++
  REFUSED_WITH "nothing checks what the configuration 'theirs' promises: add it")

# Sound trees, each accepted: paths with a space, as Ninja escapes them and Makefiles quote
# them, and the plain build of the README's first command with compile commands exported.
build_flags_case(clang_path_with_a_space_under_ninja CONFIGURATION clang GENERATOR Ninja
  CHANGE spaced "with space" ACCEPTED_WITH "configuration clang: checked against what its row in the README promises")
build_flags_case(clang_path_with_a_space CONFIGURATION clang
  CHANGE spaced "with space" ACCEPTED_WITH "configuration clang: checked against what its row in the README promises")
build_flags_case(plain_build_exporting_compile_commands CONFIGURATION default CHANGE plain
  ACCEPTED_WITH "no configuration named: nothing more promised")
