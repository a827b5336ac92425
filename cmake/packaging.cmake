# What is installed besides the executable, and the packages CPack makes of it:
# a .deb and a .tar.gz on Linux, a .zip on Windows.

include(GNUInstallDirs)
set(power_contact "The power authors <maintainers@users.noreply.c-seed-72131c43.example>")

if(WIN32)
  # power.exe sits beside its README at the top of the zip.
  install(TARGETS power RUNTIME DESTINATION . COMPONENT program)
  # One folder that a Windows user unzips and runs power.exe from.
  install(FILES README.md DESTINATION . COMPONENT documents)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT licence)
else()
  install(TARGETS power RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # The manual page, with the version filled in.
  configure_file(doc/power.1.in power.1 @ONLY)
  # gzip -n: no name or time stamp inside, so the same page gives the same bytes.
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
  # Debian's own forms of the licence and the history, for the .deb alone.
  install(FILES packaging/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME power
    COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_VENDOR "The power authors")
set(CPACK_PACKAGE_CONTACT "${power_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "raise an integer to an integer power in 32-bit arithmetic")
set(CPACK_PACKAGE_DESCRIPTION [[
power asks for an integer base and an integer exponent on standard input and
writes the base raised to the exponent, computed in wrapping 32-bit signed
arithmetic, to standard output. It is meant for people at a console and for
scripts, which can rely on its exact output and its exit status.]])
set(CPACK_STRIP_FILES ON)
# Whatever the umask of whoever packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_SYSTEM_NAME win32)
else()
  # Packages for each CPU are named by Debian's name for it: the .deb's
  # Architecture, and the tarball's name, so that one does not overwrite another.
  set(POWER_DEBIAN_ARCH "" CACHE STRING "Debian's name of the target CPU (default: this machine's)")
  if(NOT POWER_DEBIAN_ARCH)
    find_program(DPKG dpkg)
    if(DPKG AND NOT CMAKE_CROSSCOMPILING)
      execute_process(COMMAND ${DPKG} --print-architecture
        OUTPUT_VARIABLE POWER_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
      string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} POWER_DEBIAN_ARCH)
    endif()
  endif()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${POWER_DEBIAN_ARCH})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${POWER_DEBIAN_ARCH})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)

# Packages made from the same commit are the same bytes: the time of every file
# in them is that of the last commit, unless SOURCE_DATE_EPOCH says otherwise.
find_package(Git QUIET)
if(Git_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE CPACK_POWER_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()

# Which components each package holds, and its time stamps (see the file).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
set(CPACK_POWER_BINARY_DIR ${PROJECT_BINARY_DIR})

include(CPack)
