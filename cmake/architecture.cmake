# The build's target system, decided here once for every CMakeLists.txt:
#
#   TARGET_ARCH                    x86-64, armhf (the Pi's 32-bit system) or
#                                  arm64 (its 64-bit one)
#   TARGET_CODE_FLAGS              the instruction set of the Pi's code: the
#                                  libraries, and any program that builds one
#                                  of their modules in for the board's traps
#   TARGET_DRIVER_COMPILE_OPTIONS  what else the libraries need on it
#   TARGET_DRIVER_LINK_OPTIONS
#
# A native build on a Pi names its processor arm* or aarch64 as well.
set(TARGET_CODE_FLAGS)
set(TARGET_DRIVER_COMPILE_OPTIONS)
set(TARGET_DRIVER_LINK_OPTIONS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(TARGET_ARCH armhf)
  # ARMv6, VFPv2, hard-float, ARM state (PI_TARGET_FLAGS, from the armhf
  # toolchain file). Debian's armhf start files are Thumb-2 and would raise
  # the library to ARMv7.
  set(TARGET_CODE_FLAGS ${PI_TARGET_FLAGS})
  set(TARGET_DRIVER_LINK_OPTIONS -nostartfiles)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(TARGET_ARCH arm64)
  # GCC calls libgcc's __aarch64_* helpers for atomics unless told to inline
  # them; the libraries link without libgcc.
  set(TARGET_DRIVER_COMPILE_OPTIONS -mno-outline-atomics)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(TARGET_ARCH x86-64)
else()
  message(FATAL_ERROR "No build for the processor '${CMAKE_SYSTEM_PROCESSOR}': the simulated board "
                      "decodes x86-64, armhf and arm64 code only (see cmake/*-toolchain.cmake)")
endif()
