# Linux programs for another CPU, built with Debian's cross compilers
# (g++-<triple>). The preset passes in
#   POWER_TARGET_TRIPLE  the GNU triple, e.g. aarch64-linux-gnu
#   POWER_EMULATOR       what runs the target's programs here, e.g. qemu-aarch64;
#                        empty where this CPU runs them itself (i386 on amd64)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${POWER_TARGET_TRIPLE}")
set(CMAKE_C_COMPILER ${POWER_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${POWER_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${POWER_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(POWER_EMULATOR)
  # -L: the test programs that are linked dynamically find the target's
  # libraries there.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${POWER_EMULATOR} -L /usr/${POWER_TARGET_TRIPLE})
endif()
# The checks of compiler flags configure projects of their own with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POWER_TARGET_TRIPLE POWER_EMULATOR)
