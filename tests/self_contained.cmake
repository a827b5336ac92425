cmake_minimum_required(VERSION 3.25)
# Fails unless EXECUTABLE loads no shared library but the operating system's own
# (on Windows, a console program importing only system DLLs).
#   cmake -DOBJDUMP=... -DEXECUTABLE=... [-DWINDOWS=ON] -P self_contained.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXECUTABLE} failed: ${status}")
endif()

if(WINDOWS)
  set(system_libraries kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll)
  if(NOT headers MATCHES "Subsystem[\t ]+0+3[\t ]+\\(Windows CUI\\)")
    message(FATAL_ERROR "${EXECUTABLE} is not a console program")
  endif()
else()
  set(system_libraries)  # statically linked: nothing at all
endif()

string(REGEX MATCHALL "(DLL Name:|NEEDED)[\t ]+[^\r\n]+" entries "${headers}")
set(foreign)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^(DLL Name:|NEEDED)[\t ]+" "" library "${entry}")
  string(TOLOWER "${library}" library)
  if(NOT library IN_LIST system_libraries)
    list(APPEND foreign ${library})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXECUTABLE} needs libraries that do not come with the system: ${foreign}")
endif()
