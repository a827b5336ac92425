# Hardening for the executables of ours that users run, after the OpenSSF
# guide's compiler and linker options, as far as each target takes them. The
# platform's file (cmake/platform/) fills these with what its targets take:
#   power_hardening       compiled and linked hardened
#   power_static_runtime  the C and C++ runtimes linked in
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

add_library(power_hardening INTERFACE)
add_library(power_static_runtime INTERFACE)
# Checked standard containers and strings (libstdc++; other libraries ignore it).
target_compile_definitions(power_hardening INTERFACE _GLIBCXX_ASSERTIONS)

# Linker options that make a warning fail a check (set by the platform's file).
set(power_fatal_link_warnings)

# Adds to target's usage each of the options that this target's compiler
# (COMPILE) or linker (LINK) takes without a complaint.
function(power_add_supported_options target kind)
  foreach(option IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "POWER_${kind}_TAKES_${option}" supported)
    if(kind STREQUAL "COMPILE")
      # clang only warns of an option for another CPU, as unused. The program
      # has a function the options instrument and is linked: wasi-libc, for
      # one, has no __stack_chk_fail for the stack protector's checks to call.
      set(CMAKE_REQUIRED_FLAGS "-Werror ${option}")
      check_cxx_source_compiles([[
        #include <cstdio>
        int main(int, char** argv) {
          char copy[64];
          std::snprintf(copy, sizeof copy, "%s", argv[0]);
          return std::puts(copy);
        }]] ${supported})
      if(${supported})
        target_compile_options(${target} INTERFACE ${option})
      endif()
    else()
      # A linker that only warns, e.g. of an option it ignores on this CPU,
      # counts as not taking it.
      check_linker_flag(CXX "${power_fatal_link_warnings};${option}" ${supported})
      if(${supported})
        target_link_options(${target} INTERFACE ${option})
      endif()
    endif()
  endforeach()
endfunction()

# What the optimizer may assume of undefined behaviour, taken back on every
# target: no variable left uninitialised, wrapping arithmetic, null pointer
# checks kept (address 0 is memory like any other in WebAssembly), no type-
# based aliasing, and arrays only as large as declared. Where a compiler
# refuses one (older compilers lack -fstrict-flex-arrays, and clang before 16
# wants more words for the first), it is left out.
power_add_supported_options(power_hardening COMPILE
  -ftrivial-auto-var-init=zero -fno-strict-overflow -fno-delete-null-pointer-checks
  -fno-strict-aliasing -fstrict-flex-arrays=3)
