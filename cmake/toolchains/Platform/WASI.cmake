# WASI, which CMake 3.25 does not know yet: programs are single WebAssembly
# modules, linked statically (WASI has no shared libraries).
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
