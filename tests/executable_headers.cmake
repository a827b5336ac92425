cmake_minimum_required(VERSION 3.25)
# Fails unless EXECUTABLE, as its headers describe it, is what we ship: loads no
# shared library but the operating system's own, and is hardened.
#   ELF: a static PIE (type DYN, PIE flag, no NEEDED entry), GNU_RELRO with
#        BIND_NOW, a stack that is not executable, and main checks its stack.
#   Windows: a console program with ASLR and DEP that imports only the
#        system DLLs named below.
#   cmake -DOBJDUMP=... -DEXECUTABLE=... [-DWINDOWS=ON] -P executable_headers.cmake
function(read_headers variable)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} ${EXECUTABLE}
    OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${ARGN} ${EXECUTABLE} failed: ${status}")
  endif()
  set(${variable} "${output}" PARENT_SCOPE)
endfunction()

set(missing)
function(require pattern text what)
  if(NOT text MATCHES "${pattern}")
    set(missing ${missing} "lacks ${what}" PARENT_SCOPE)
  endif()
endfunction()

# Requires this bit in the value of an entry of the dynamic section.
function(require_dynamic_flag tag bit what)
  set(value 0)
  if(headers MATCHES "\n[\t ]*${tag}[\t ]+(0x[0-9a-f]+)\n")
    set(value ${CMAKE_MATCH_1})
  endif()
  math(EXPR value "${value} & ${bit}")
  if(value EQUAL 0)
    set(missing ${missing} "lacks ${what}" PARENT_SCOPE)
  endif()
endfunction()

read_headers(headers -p)  # the program headers, dynamic section and, for PE, imports
if(WINDOWS)
  set(system_libraries kernel32.dll msvcrt.dll)
  require("Subsystem[\t ]+0+3[\t ]+\\(Windows CUI\\)" "${headers}" "the console subsystem")
  require("DllCharacteristics[^\n]*\n([\t ]+[A-Z_]+\n)*[\t ]+DYNAMIC_BASE\n" "${headers}"
    "DYNAMIC_BASE (ASLR)")
  require("DllCharacteristics[^\n]*\n([\t ]+[A-Z_]+\n)*[\t ]+NX_COMPAT\n" "${headers}"
    "NX_COMPAT (DEP)")
else()
  set(system_libraries)  # statically linked: nothing at all
  read_headers(file_header -f)
  require("file format elf" "${file_header}" "an ELF file")
  require("flags 0x[0-9a-f]+:\n[^\n]*DYNAMIC" "${file_header}" "type DYN (position-independent)")
  require_dynamic_flag(FLAGS_1 0x08000000 "the PIE flag in FLAGS_1")
  require("\n[\t ]*RELRO[\t ]+off" "${headers}" "a GNU_RELRO segment")
  require_dynamic_flag(FLAGS 0x8 "BIND_NOW in FLAGS")
  require("\n[\t ]*STACK[\t ]+off[^\n]*\n[\t ]+filesz[^\n]*flags rw-\n" "${headers}"
    "a stack that is not executable")
  read_headers(main_code -d --disassemble=main)
  require("call[^\n]*<__stack_chk_fail" "${main_code}" "a stack-protector check in main")
endif()

string(REGEX MATCHALL "(DLL Name:|NEEDED)[\t ]+[^\r\n]+" entries "${headers}")
set(imported)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^(DLL Name:|NEEDED)[\t ]+" "" library "${entry}")
  string(TOLOWER "${library}" library)
  list(APPEND imported ${library})
  if(NOT library IN_LIST system_libraries)
    set(missing ${missing} "needs ${library}, which does not come with the system")
  endif()
endforeach()
foreach(library IN LISTS system_libraries)
  if(NOT library IN_LIST imported)
    set(missing ${missing} "does not import ${library}: the set of DLLs the README names changed")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "${EXECUTABLE} is not what we ship; it\n  ${missing}")
endif()
