# Linux and every other Unix-like system: power with its C and C++ runtimes
# linked in where the host has their static libraries, hardened, installed
# under bin/ with its manual page; packed as a tarball, and on Linux as a .deb
# and an .rpm.

## Hardening

power_add_supported_options(power_hardening COMPILE
  -fstack-protector-strong -fstack-clash-protection
  # x86: landing pads (endbr) at branch targets, and code fit for a shadow
  # stack. The CPU enforces both (CET) only in an executable marked for them,
  # which the linker marks only where every object linked in is marked: the
  # C library's start files too.
  -fcf-protection=full
  # arm64: return addresses signed (PAC) and landing pads (BTI); marked, and
  # so enforced, likewise.
  -mbranch-protection=standard
)
# Fortified calls need the optimizer: at -O0 they stay the plain ones.
target_compile_options(power_hardening INTERFACE
  $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3>)

if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  set(power_fatal_link_warnings LINKER:--fatal-warnings)
  target_link_options(power_hardening INTERFACE
    LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
  # Where power is linked dynamically: only the libraries it calls, each one
  # named by power itself, not reached through another. (-z nodlopen is left
  # out: only a shared library can be kept from dlopen(), and the linker
  # drops the flag from an executable.)
  power_add_supported_options(power_hardening LINK
    LINKER:--as-needed LINKER:--no-copy-dt-needed-entries)
  # A PIE relocates itself at start-up: packed relocations make that a
  # fraction of the work, where the linker packs them.
  power_add_supported_options(power_hardening LINK LINKER:-z,pack-relative-relocs)
endif()

## How power is linked

# With its runtimes in: a static PIE where the C library has the start files
# for one; elsewhere a plain static executable, as one self-contained file is
# worth more than a random address for its image. Where the host has no
# static C and C++ libraries, dynamically, unless POWER_STATIC_RUNTIME is ON.
function(power_check_links_with option result)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${option})
  check_cxx_source_compiles([[
    #include <iostream>
    int main() { std::cout << 1; }]] ${result})
endfunction()
power_check_links_with(-static-pie POWER_LINK_TAKES_STATIC_PIE)
power_check_links_with(-static POWER_LINK_TAKES_STATIC)
set(power_no_static_runtime "power: the C and C++ runtimes cannot be linked in here, as \
their static libraries are missing (Fedora and RHEL: glibc-static and libstdc++-static; \
openSUSE: glibc-devel-static)")
if(POWER_STATIC_RUNTIME STREQUAL "OFF" OR POWER_SANITIZERS)
  set(power_link_mode dynamic)
elseif(POWER_LINK_TAKES_STATIC_PIE)
  set(power_link_mode static-pie)
elseif(POWER_LINK_TAKES_STATIC)
  set(power_link_mode static)
elseif(POWER_STATIC_RUNTIME STREQUAL "ON")
  message(FATAL_ERROR "${power_no_static_runtime}.")
else()
  message(NOTICE "${power_no_static_runtime}: building it dynamically linked.")
  set(power_link_mode dynamic)
endif()

if(NOT power_link_mode STREQUAL "dynamic" AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  # Leaving out the parts of the runtimes that are never called also leaves
  # out their relocations.
  power_add_supported_options(power_static_runtime LINK LINKER:--gc-sections)
endif()
if(power_link_mode STREQUAL "static")
  target_link_options(power_static_runtime INTERFACE -static)
else()
  target_compile_options(power_hardening INTERFACE -fPIE)
  if(power_link_mode STREQUAL "static-pie")
    target_link_options(power_static_runtime INTERFACE -static-pie)
  else()
    # -static-pie is a PIE already (clang warns of a -pie beside it).
    power_add_supported_options(power_hardening LINK -pie)
  endif()
endif()
string(COMPARE NOTEQUAL ${power_link_mode} dynamic power_runtime_linked_in)
target_link_libraries(power PRIVATE power_static_runtime)

## Installed files

include(GNUInstallDirs)
install(TARGETS power RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The manual page and Debian's changelog, compressed with gzip -n: no name or
# time stamp inside, so the same page gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed)
foreach(source ${PROJECT_BINARY_DIR}/power.1 ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
  cmake_path(GET source FILENAME name)
  set(output ${PROJECT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${name}")
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/power)
install(FILES ${PROJECT_BINARY_DIR}/power.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT documents)
install(FILES README.md DESTINATION ${doc_dir} COMPONENT documents)
install(FILES LICENSE DESTINATION ${doc_dir} COMPONENT licence)

# What lintian is to know of the link mode: it takes a static PIE (ELF type
# DYN) for a shared library that lacks the libraries it links against, and a
# plain static executable for a mistake. Both are on purpose.
set(power_lintian_overrides "")
if(power_link_mode STREQUAL "static-pie")
  set(power_lintian_overrides "power: shared-library-lacks-prerequisites [usr/bin/power]")
elseif(power_link_mode STREQUAL "static")
  set(power_lintian_overrides "power: statically-linked-binary [usr/bin/power]")
endif()
configure_file(packaging/debian/lintian-overrides.in lintian-overrides @ONLY)
# Debian's forms of the licence and the history, and the overrides: the .deb alone.
install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME power
  COMPONENT debian EXCLUDE_FROM_ALL)

## Packages

set(CPACK_GENERATOR TGZ)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND CPACK_GENERATOR DEB)
endif()
set(CPACK_STRIP_FILES ON)

# Packages for each CPU are named by Debian's name for it, so that one does
# not overwrite another: the .deb's Architecture and the tarball's name.
# dpkg-architecture gives it, from the GNU triple that the compiler names.
set(POWER_DEBIAN_ARCH "" CACHE STRING
  "Debian's name of the target CPU (default: dpkg-architecture's, for the compiler's target)")
if(POWER_PACKAGES AND NOT POWER_DEBIAN_ARCH)
  find_program(DPKG_ARCHITECTURE dpkg-architecture)
  if(NOT DPKG_ARCHITECTURE)
    message(FATAL_ERROR "power: the packages are named by Debian's name of the CPU, which "
      "dpkg-architecture gives, and it is missing: install dpkg-dev, or give the name with "
      "-DPOWER_DEBIAN_ARCH=<name>, or leave the packages out with -DPOWER_PACKAGES=OFF.")
  endif()
  set(compiler ${CMAKE_CXX_COMPILER})
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND compiler --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  execute_process(COMMAND ${compiler} -dumpmachine
    OUTPUT_VARIABLE triple OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Quiet: it warns that the triple is not that of the host's compiler.
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${triple} -q DEB_HOST_ARCH
    OUTPUT_VARIABLE POWER_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${POWER_DEBIAN_ARCH})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${POWER_DEBIAN_ARCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)

# The .rpm's changelog, from Debian's entries as dpkg-parsechangelog reads them: each one's
# day, maintainer and version-release, then its items as rpm writes them ("- " before each,
# their other lines under it; rpm takes a blank line for the end of an entry). A host with
# no dpkg-parsechangelog (one that names its CPU with POWER_DEBIAN_ARCH) gives the .rpm an
# empty changelog.
set(rpm_changelog "")
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(POWER_PACKAGES AND DPKG_PARSECHANGELOG)
  function(power_changelog_field offset field variable)
    execute_process(COMMAND ${DPKG_PARSECHANGELOG}
        -l ${PROJECT_SOURCE_DIR}/packaging/debian/changelog --offset ${offset} --count 1 -S ${field}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${variable} "${value}" PARENT_SCOPE)
  endfunction()
  set(offset 0)
  power_changelog_field(${offset} Version version)
  while(NOT version STREQUAL "")
    foreach(field Date Maintainer Changes)
      power_changelog_field(${offset} ${field} ${field})
    endforeach()
    # Tue, 22 Dec 2026 ... -> Tue Dec 22 2026
    string(REGEX REPLACE "^([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) .*"
      "\\1 \\3 \\2 \\4" day "${Date}")
    # The changes: under their heading line, with a "." for each blank line, and indented by
    # two.
    string(STRIP "${Changes}" items)
    string(FIND "${items}" "\n" end)
    if(end EQUAL -1)
      set(items "")
    else()
      string(SUBSTRING "${items}" ${end} -1 items)
    endif()
    while(items MATCHES "\n\\.\n")
      string(REPLACE "\n.\n" "\n" items "${items}")
    endwhile()
    string(REPLACE "\n  * " "\n- " items "${items}")
    string(REPLACE "\n  " "\n" items "${items}")
    string(APPEND rpm_changelog "* ${day} ${Maintainer} - ${version}-1${items}\n\n")
    math(EXPR offset "${offset} + 1")
    power_changelog_field(${offset} Version version)
  endwhile()
endif()
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

## Tests

set(power_header_test_options)
