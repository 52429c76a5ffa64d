# Cross-builds the libraries, the tool and the tests for Linux on 64-bit
# ARM (Debian: g++-aarch64-linux-gnu). qemu-aarch64 (Debian: qemu-user) runs
# the programs, with the cross compiler's libraries as the target's root: it
# is the cross-compiling emulator that CTest uses.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SQUEEZE_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${SQUEEZE_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SQUEEZE_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(SQUEEZE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SQUEEZE_QEMU} -L ${SQUEEZE_TARGET_ROOT})
endif()

# The target's root has no GoogleTest: find_package(GTest) builds it from
# its sources instead.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/googletest)
