# Windows console programs, built with Debian's mingw-w64 cross compilers and
# run under wine. The preset passes in POWER_TARGET_TRIPLE: i686-w64-mingw32
# (32-bit) or x86_64-w64-mingw32 (64-bit).
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${POWER_TARGET_TRIPLE}")

# The posix thread model: GoogleTest needs std::mutex, which the win32 one lacks.
set(CMAKE_C_COMPILER ${POWER_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POWER_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${POWER_TARGET_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${POWER_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine, which picks its 32- or 64-bit loader from the executable, as the tests
# run it.
cmake_path(SET CMAKE_CROSSCOMPILING_EMULATOR NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../../tests/wine)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POWER_TARGET_TRIPLE)
