# The OpenSSF hardening guide's compiler and linker options, for the
# executables of ours that users run, as far as each target takes them: every
# option that not all targets know is tried first and left out where it fails.
#   power_hardening       compiled and linked hardened
#   power_static_runtime  the C and C++ runtimes linked in
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

add_library(power_hardening INTERFACE)
add_library(power_static_runtime INTERFACE)

# Adds to target's usage each of the options that this target's compiler
# (COMPILE) or linker (LINK) takes without a complaint.
function(power_add_supported_options target kind)
  foreach(option IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "POWER_${kind}_TAKES_${option}" supported)
    if(kind STREQUAL "COMPILE")
      # clang only warns of an option for another CPU, as unused. The program
      # has a function the options instrument and is linked: wasi-libc, for
      # one, has no __stack_chk_fail for the stack protector's checks to call.
      set(CMAKE_REQUIRED_FLAGS -Werror)
      set(CMAKE_REQUIRED_DEFINITIONS ${option})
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

set(power_fatal_link_warnings)
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  set(power_fatal_link_warnings LINKER:--fatal-warnings)
endif()

# Windows keeps only the checked containers (see its part below).
if(NOT WIN32)
  power_add_supported_options(power_hardening COMPILE
    -fstack-protector-strong -fstack-clash-protection
    -fcf-protection=full         # x86: shadow stack and indirect branch tracking
    -mbranch-protection=standard # arm64: pointer authentication and BTI
  )
endif()
target_compile_definitions(power_hardening INTERFACE
  # Checked standard containers and strings (libstdc++).
  _GLIBCXX_ASSERTIONS)
# Fortified calls need the optimizer: at -O0 they stay the plain ones.
# wasi-libc has none; Windows: see below.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "WASI" AND NOT WIN32)
  target_compile_options(power_hardening INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3>)
endif()

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  target_link_options(power_hardening INTERFACE
    LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
  # A PIE relocates itself at start-up: packed relocations make that a
  # fraction of the work, where the linker can pack them (x86, ppc64).
  power_add_supported_options(power_hardening LINK LINKER:-z,pack-relative-relocs)
  # Leaving out the parts of the runtime that are never called also leaves
  # out their relocations.
  power_add_supported_options(power_static_runtime LINK LINKER:--gc-sections)

  # A static PIE needs the C library's start files for one (glibc has them
  # for amd64, arm64 and i386). Elsewhere the runtime linked in is worth more
  # than a random address for the program's own image.
  check_linker_flag(CXX -static-pie POWER_LINK_TAKES_STATIC_PIE)
  if(POWER_LINK_TAKES_STATIC_PIE OR NOT POWER_STATIC_RUNTIME)
    target_compile_options(power_hardening INTERFACE -fPIE)
    # -static-pie is a PIE already (clang warns of a -pie beside it).
    target_link_options(power_hardening INTERFACE
      $<$<NOT:$<BOOL:${POWER_STATIC_RUNTIME}>>:-pie>)
    target_link_options(power_static_runtime INTERFACE -static-pie)
  else()
    target_link_options(power_static_runtime INTERFACE -static)
  endif()
elseif(WIN32)
  # ASLR (at any address of 64 bits where the exe has them) and DEP, which
  # mingw-w64 sets anyway, made explicit.
  target_link_options(power_hardening INTERFACE LINKER:--dynamicbase LINKER:--nxcompat)
  power_add_supported_options(power_hardening LINK LINKER:--high-entropy-va)
  target_link_options(power_static_runtime INTERFACE -static)
  # Left out here, each tried on both CPUs with mingw-w64 10 and GCC 12:
  # -fstack-protector-strong, _FORTIFY_SOURCE: their __stack_chk_guard and
  #   __chk_fail come from GCC's libssp, whose set-up of the guard calls
  #   CryptGenRandom: power.exe would import ADVAPI32.dll too.
  # -fstack-clash-protection: Windows code probes each page of a large frame
  #   anyway (___chkstk_ms), and x86-64 GCC crashes writing the SEH unwind
  #   data of its probes.
  # -fcf-protection=full: Windows has no indirect branch tracking, and turns
  #   its shadow stack on for an exe marked CETCOMPAT, which GNU ld 2.40
  #   cannot mark.
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # Nothing to add. A WebAssembly module's code, call stack and imports lie
  # outside the memory that the program can write, and a call through a
  # pointer is checked against the callee's type: what the ELF options above
  # are for is the machine's own. WASI has no shared libraries, so the module
  # holds its runtime whatever POWER_STATIC_RUNTIME says.
endif()
