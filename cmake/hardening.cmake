# What Debian's build flags give every program it packages, for the
# executables of ours that users run.
#   power_hardening       compiled and linked hardened (ELF: a PIE; Windows:
#                         ASLR and DEP, which mingw-w64 sets anyway, made explicit)
#   power_static_runtime  the C and C++ runtimes linked in: on ELF systems a
#                         static PIE, still loaded at a random address
add_library(power_hardening INTERFACE)
add_library(power_static_runtime INTERFACE)

if(WIN32)
  target_link_options(power_hardening INTERFACE LINKER:--dynamicbase LINKER:--nxcompat)
  target_link_options(power_static_runtime INTERFACE -static)
else()
  target_compile_options(power_hardening INTERFACE
    -fPIE -fstack-protector-strong -fcf-protection
    # Fortified calls need the optimizer; at -O0 glibc only warns.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  target_link_options(power_hardening INTERFACE
    -pie LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack
    # A static PIE relocates itself at start-up: packed relocations make that
    # a fraction of the work.
    LINKER:-z,pack-relative-relocs)
  # Leaving out the parts of the runtime that are never called also leaves out
  # their relocations.
  target_link_options(power_static_runtime INTERFACE -static-pie LINKER:--gc-sections)
endif()
