# WebAssembly command modules for WASI (preview 1), built with Debian's clang,
# wasi-libc and libc++ for wasm32, and run here under node.
#
# The system is named WASI, not Generic, so that the build and the tests can
# tell it apart; Platform/WASI.cmake beside this file tells CMake what it is.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Only WASI's headers: clang's own list for wasm32-wasi goes on to this
# machine's /usr/local/include and /usr/include, where a header that WASI
# lacks would be found instead of failing (and --sysroot=/usr puts the host's
# libc++ before wasm32's). From a config file, because the flags go to every
# link as well, where clang would warn of them as unused.
set(CMAKE_C_FLAGS_INIT "--config ${CMAKE_CURRENT_LIST_DIR}/wasm32-wasi.cfg")
# No exceptions: WASI's libc++ is built without them (clang 14 has only an
# experimental form of them for wasm32).
set(CMAKE_CXX_FLAGS_INIT
  "${CMAKE_C_FLAGS_INIT} -isystem /usr/include/wasm32-wasi/c++/v1 -fno-exceptions")

# Modules run under node's WASI through packaging/wasi/power.js, which is also
# the npm package's launcher.
find_program(POWER_NODE NAMES node nodejs REQUIRED)
cmake_path(SET power_wasi_launcher NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../../packaging/wasi/power.js)
set(CMAKE_CROSSCOMPILING_EMULATOR ${POWER_NODE} ${power_wasi_launcher})
