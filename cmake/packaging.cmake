# What is installed besides the executable, and the packages CPack makes of it:
# a .deb, an .rpm and a .tar.gz on Linux, a .zip on Windows, a .tar.gz and an npm
# package for WASI.

include(GNUInstallDirs)
set(power_contact "The power authors <maintainers@users.noreply.c-seed-72131c43.example>")

if(WIN32)
  # power.exe sits beside its README at the top of the zip.
  install(TARGETS power RUNTIME DESTINATION . COMPONENT program)
  # One folder that a Windows user unzips and runs power.exe from, with a
  # README of its own. CRLF line ends: Notepad before Windows 10 shows no
  # line break at a plain LF.
  configure_file(packaging/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT documents)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT licence)
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # Debian's wasi-libc brings its debug information and names (a 1.3 MB module
  # instead of 0.2 MB). The module is linked without them rather than
  # stripped when packed, so that the tests run the very file that ships.
  target_link_options(power PRIVATE LINKER:--strip-all)
  # One folder, the same in the tarball and the npm package: the module, the
  # launcher that runs it under node, and their README for WASI.
  install(TARGETS power RUNTIME DESTINATION . COMPONENT program)
  install(PROGRAMS packaging/wasi/power.js DESTINATION . COMPONENT program)
  configure_file(packaging/wasi/README.md.in README-wasi.md @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README-wasi.md DESTINATION . RENAME README.md COMPONENT documents)
  install(FILES LICENSE DESTINATION . COMPONENT licence)
  # The npm package is CPack's External generator: the same files and
  # package.json, packed by npm (cmake/wasi_npm_pack.cmake).
  configure_file(packaging/wasi/package.json.in package.json @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package.json DESTINATION . COMPONENT npm EXCLUDE_FROM_ALL)
  find_program(POWER_NPM npm)
  set(CPACK_POWER_NPM ${POWER_NPM})
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/wasi_npm_pack.cmake)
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
# The WASI module is linked stripped (above): llvm-strip would only write the
# same sections out again in other bytes.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(CPACK_STRIP_FILES ON)
endif()
# Whatever the umask of whoever packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  # The names a Windows user looks for: 32- or 64-bit.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  set(CPACK_SYSTEM_NAME wasi)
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

# The .rpm, named as RPM names packages: power-<version>-<release>.<arch>.rpm.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
# A group of RPM's classic list; distributions without groups ignore it.
set(CPACK_RPM_PACKAGE_GROUP Applications/Engineering)
# RPM wants a capitalised summary that does not repeat the package's name.
set(CPACK_RPM_PACKAGE_SUMMARY "Integer exponentiation in wrapping 32-bit arithmetic")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_SOURCE_DIR}/packaging/rpm/changelog)
# The filesystem package owns the manual's directories.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/${CMAKE_INSTALL_MANDIR} /usr/${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/doc/power/LICENSE")
# power needs nothing at run time. All that rpmbuild would find is
# rtld(GNU_HASH), from the dynamic section a static PIE relocates itself with.
set(CPACK_RPM_PACKAGE_AUTOREQ no)
# Packed by the same rpmbuild, the same commit gives the same bytes: the build
# time is SOURCE_DATE_EPOCH (see below), no file is newer than it, and the
# build host is not this machine's name. No /usr/lib/.build-id links: they
# are for debug information, which the package does not come with.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${power_contact}"
  "%define _build_id_links none"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _buildhost reproducible")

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
