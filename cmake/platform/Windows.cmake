# Windows (mingw-w64): one console power.exe with the C++ runtime linked in,
# hardened as far as that leaves its imports as they are, with a version
# resource; packed as a zip that holds it beside a README and the manual as
# text. Tested under wine.

## Hardening

# ASLR (at any address of 64 bits where the exe has them) and DEP, which
# mingw-w64 sets anyway, made explicit.
target_link_options(power_hardening INTERFACE LINKER:--dynamicbase LINKER:--nxcompat)
power_add_supported_options(power_hardening LINK LINKER:--high-entropy-va)
# Left out here, each tried on both CPUs with mingw-w64 10 and 12:
# -fstack-protector-strong: its __stack_chk_guard comes from GCC's libssp,
#   whose set-up of the guard calls CryptGenRandom: power.exe would import
#   ADVAPI32.dll too.
# -D_FORTIFY_SOURCE=3: mingw-w64 has no checked form of any call power makes,
#   so it would claim a hardening that power.exe does not get.
# -fstack-clash-protection: Windows code probes each page of a large frame
#   anyway (___chkstk_ms), and x86-64 GCC crashes writing the SEH unwind
#   data of its probes.
# -fcf-protection=full: Windows has no indirect branch tracking, and turns
#   its shadow stack on for an exe marked CETCOMPAT, which GNU ld (2.40 and
#   2.44) has no option to mark.

# Nor the time of the build, which the PE header holds otherwise.
target_link_options(power_build_options INTERFACE LINKER:--no-insert-timestamp)

## How power is linked

# mingw-w64 has every runtime as a static library.
if(NOT POWER_STATIC_RUNTIME STREQUAL "OFF")
  target_link_options(power_static_runtime INTERFACE -static)
endif()
string(COMPARE NOTEQUAL "${POWER_STATIC_RUNTIME}" OFF power_runtime_linked_in)
target_link_libraries(power PRIVATE power_static_runtime)

# The oldest Windows that power.exe loads on: the newest that brought one of
# the functions it imports, as packaging/windows/versions.txt has them. The
# runtime decides which those are, so they are read from a program linked
# from power's source as power is; the PE header and the zip's README then
# name that Windows, and the loader of an older one refuses power.exe with
# that message rather than with a missing function.
set(probe_link_options)
if(power_runtime_linked_in)
  set(probe_link_options -static)
endif()
try_compile(power_import_probe SOURCES ${PROJECT_SOURCE_DIR}/src/power.cpp
  CXX_STANDARD 20 LINK_OPTIONS ${probe_link_options}
  COPY_FILE ${PROJECT_BINARY_DIR}/import-probe.exe OUTPUT_VARIABLE probe_log)
if(NOT power_import_probe)
  message(FATAL_ERROR "power: cannot link a program to read its imports:\n${probe_log}")
endif()
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${PROJECT_BINARY_DIR}/import-probe.exe
  OUTPUT_VARIABLE probe_headers COMMAND_ERROR_IS_FATAL ANY)
# The one reader of versions.txt: the header test is handed what it needs.
file(STRINGS packaging/windows/versions.txt windows_versions REGEX "^[a-z]+ ")
string(REGEX MATCH "^[^-]+" cpu "${POWER_TARGET_TRIPLE}")
set(power_windows_functions)
foreach(line IN LISTS windows_versions)
  if(line MATCHES "^first ${cpu} (.*)")
    set(power_windows_first ${CMAKE_MATCH_1})
  elseif(line MATCHES "^function ([A-Za-z0-9_]+) (.*)")
    list(APPEND power_windows_functions ${CMAKE_MATCH_1}=${CMAKE_MATCH_2})
  elseif(line MATCHES "^name ([0-9.]+) (.*)")
    set(power_windows_name_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
set(power_windows_version ${power_windows_first})
foreach(entry IN LISTS power_windows_functions)
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 function)
  list(GET entry 1 version)
  # objdump -p's line of an imported function: its address, its ordinal
  # (binutils 2.44 and later), its hint and its name.
  if(version VERSION_GREATER power_windows_version AND probe_headers MATCHES
     "\n\t[0-9a-f]+[\t ]+(<none>[\t ]+)?[0-9a-f]+ +${function}\n")
    set(power_windows_version ${version})
  endif()
endforeach()
set(power_oldest_windows ${power_windows_name_${power_windows_version}})
string(REPLACE "." ";" version_parts ${power_windows_version})
list(GET version_parts 0 major)
list(GET version_parts 1 minor)
target_link_options(power PRIVATE
  LINKER:--major-os-version,${major} LINKER:--minor-os-version,${minor}
  LINKER:--major-subsystem-version,${major} LINKER:--minor-subsystem-version,${minor})

# The version resource that Explorer shows in Properties, made with windres.
# An object library of its own: windres takes none of the C++ options.
enable_language(RC)
file(STRINGS LICENSE power_copyright REGEX "^Copyright " LIMIT_COUNT 1)
configure_file(packaging/windows/power.rc.in power.rc @ONLY)
add_library(power_version_resource OBJECT ${PROJECT_BINARY_DIR}/power.rc)
target_link_libraries(power PRIVATE power_version_resource)

## Installed files

# One folder that a Windows user unzips and runs power.exe from, with a README
# of its own and the manual page as text. CRLF line ends: Notepad before
# Windows 10 shows no line break at a plain LF.
install(TARGETS power RUNTIME DESTINATION . COMPONENT program)
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PROJECT_BINARY_DIR}/power.1
  OUTPUT_VARIABLE power_manual COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT power.txt CONTENT "${power_manual}" @ONLY NEWLINE_STYLE CRLF)
configure_file(packaging/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/power.txt
  DESTINATION . COMPONENT documents)
install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT licence)

## Packages

# Linked without symbols rather than stripped when packed, so that the tests
# run the very file that ships.
target_link_options(power PRIVATE LINKER:--strip-all)
set(CPACK_GENERATOR ZIP)
# The names a Windows user looks for: 32- or 64-bit.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()

## Tests

# Under wine (tests/wine, the toolchain's emulator), in a prefix of this
# build's own, never the user's: made before the tests run, and removed after
# them, as it holds over a gigabyte.
set(power_test_environment WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix)
set(power_test_setup ${PROJECT_SOURCE_DIR}/tests/wine --start)
set(power_test_cleanup ${PROJECT_SOURCE_DIR}/tests/wine --remove)
# wine has none of the toolchain's DLLs.
target_link_libraries(power_test_options INTERFACE power_static_runtime)

# What the version resource must hold; and what versions.txt says, to hold
# the PE header's Windows to the exe's imports.
list(JOIN power_windows_functions " " functions)
set(power_header_test_options --version ${PROJECT_VERSION}
  --description ${PROJECT_DESCRIPTION} --licence ${PROJECT_SOURCE_DIR}/LICENSE
  --windows-first ${power_windows_first} "--windows-functions=${functions}")
