# WASI: one WebAssembly command module, with no names or debug information,
# packed as a tarball and as an npm package that hold it beside the launcher
# that runs it under node, a README and the manual page. Tested under node.

## Hardening

# A WebAssembly module's code, call stack and imports lie outside the memory
# that the program can write, and a call through a pointer is checked against
# the callee's type: what the stack protector, CET and the like are for on
# other platforms is the machine's own. But the stack of C and C++ frames
# lies in that memory, with no guard page: it goes first, below the data, so
# that a frame that runs past its end leaves the memory and traps instead of
# writing over the data.
target_link_options(power_hardening INTERFACE LINKER:--stack-first)

## How power is linked

# Programs are named .wasm, as the runtimes and the packages know them. Set
# here, not only in the toolchain's platform file: a CMake with a WASI
# platform file of its own reads that one instead, and it names no suffix.
# The name of every program is settled when the build files are written, from
# what this directory says by then.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)

# Statically, whatever POWER_STATIC_RUNTIME says: WASI has no shared libraries.
set(power_runtime_linked_in TRUE)
# Debian's wasi-libc brings its debug information and names (a 1.3 MB module
# instead of 0.2 MB). The module is linked without them rather than stripped
# when packed, so that the tests run the very file that ships.
target_link_options(power PRIVATE LINKER:--strip-all)

## Installed files

# One folder, the same in the tarball and the npm package: the module, the
# launcher that runs it under node, their README, the licence and the manual
# page (which npm installs as such).
install(TARGETS power RUNTIME DESTINATION . COMPONENT program)
install(PROGRAMS packaging/wasi/power.js DESTINATION . COMPONENT program)
configure_file(packaging/wasi/README.md.in README-wasi.md @ONLY)
set(power_package_readme ${PROJECT_BINARY_DIR}/README-wasi.md)
install(FILES ${PROJECT_BINARY_DIR}/README-wasi.md DESTINATION . RENAME README.md
  COMPONENT documents)
install(FILES ${PROJECT_BINARY_DIR}/power.1 DESTINATION . COMPONENT documents)
install(FILES LICENSE DESTINATION . COMPONENT licence)
# The npm package's own description of it.
configure_file(packaging/wasi/package.json.in package.json @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package.json DESTINATION . COMPONENT npm EXCLUDE_FROM_ALL)

## Packages

# The npm package is CPack's External generator: the same files and
# package.json, packed by npm (cmake/wasi_npm_pack.cmake).
set(CPACK_GENERATOR TGZ External)
set(CPACK_SYSTEM_NAME wasi)
find_program(POWER_NPM npm)
set(CPACK_POWER_NPM ${POWER_NPM})
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/wasi_npm_pack.cmake)

## Tests

# wasi-libc calls main, which clang names __main_argc_argv there when it takes
# arguments, through a weak reference where it is new enough to let a program
# go without one. A weak reference pulls nothing out of an archive: GoogleTest's
# main would be left out, and the call would trap. Asked for, it is linked in.
target_link_options(power_test_options INTERFACE LINKER:--undefined=__main_argc_argv)

# GoogleTest as WASI has it: no threads, no dup() to capture output with, and
# no exceptions in its libc++ (which GoogleTest's own flags turn on).
set(power_googletest_settings gtest_disable_pthreads)
set(power_googletest_definitions GTEST_HAS_STREAM_REDIRECTION=0 _WASI_EMULATED_SIGNAL)
set(power_googletest_options -fno-exceptions)
# Newer GoogleTest includes <csignal>, which wasi-libc offers only as an
# emulation, asked for with _WASI_EMULATED_SIGNAL and linked as a library.
set(power_googletest_link_options -lwasi-emulated-signal)
set(power_header_test_options)
