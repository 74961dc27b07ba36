# Cross build for arm64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu). The tests
# run the program under user-mode emulation (qemu-aarch64 from qemu-user), which finds the
# target's C and C++ libraries in the cross compiler's system root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(target_root /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${target_root})

# Libraries and packages come from the target's root only: the host's GoogleTest, Google
# Benchmark and valgrind headers are for the host. Programs, such as valgrind, are the host's.
set(CMAKE_FIND_ROOT_PATH ${target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
