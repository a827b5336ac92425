# The packages CPack makes of what the platform's file installs (its
# generators, names and stripping are set there), and what they all share.

set(power_contact "The power authors <maintainers@users.noreply.c-seed-72131c43.example>")
set(CPACK_PACKAGE_VENDOR "The power authors")
set(CPACK_PACKAGE_CONTACT "${power_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "raise an integer to an integer power in 32-bit arithmetic")
set(CPACK_PACKAGE_DESCRIPTION [[
power asks for an integer base and an integer exponent on standard input and
writes the base raised to the exponent, computed in wrapping 32-bit signed
arithmetic, to standard output. It is meant for people at a console and for
scripts, which can rely on its exact output and its exit status; its manual
page holds the rules.]])
# Whatever the umask of whoever packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The .rpm, named as RPM names packages: power-<version>-<release>.<arch>.rpm.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
# A group of RPM's classic list; distributions without groups ignore it.
set(CPACK_RPM_PACKAGE_GROUP Applications/Engineering)
# RPM wants a capitalised summary that does not repeat the package's name.
set(CPACK_RPM_PACKAGE_SUMMARY "Integer exponentiation in wrapping 32-bit arithmetic")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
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
# are for debug information, which the package does not come with. rpmbuild's
# database of installed packages, which it makes when there is none, is the
# build's own rather than one in the user's home.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${power_contact}"
  "%define _build_id_links none"
  "%define use_source_date_epoch_as_buildtime 1"
  "%define clamp_mtime_to_source_date_epoch 1"
  "%define _buildhost reproducible"
  "%define _dbpath ${PROJECT_BINARY_DIR}/rpmdb")

# Packages made from the same commit are the same bytes: the time of every file
# in them is that of the last commit, unless SOURCE_DATE_EPOCH says otherwise. In
# a source release, git archive has written that time into source-date-epoch.
file(READ packaging/source-date-epoch CPACK_POWER_SOURCE_DATE_EPOCH)
string(STRIP "${CPACK_POWER_SOURCE_DATE_EPOCH}" CPACK_POWER_SOURCE_DATE_EPOCH)
find_package(Git QUIET)
if(NOT CPACK_POWER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" AND Git_FOUND
   AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE CPACK_POWER_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
if(NOT CPACK_POWER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(CPACK_POWER_SOURCE_DATE_EPOCH "")
endif()

# Which components each package holds, and its time stamps (see the file).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
set(CPACK_POWER_BINARY_DIR ${PROJECT_BINARY_DIR})
# What CPack packs in ways that depend on the machine packed again (see the
# file); then what each generator made.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_repack.cmake
  ${PROJECT_SOURCE_DIR}/cmake/cpack_record_packages.cmake)
set(CPACK_POWER_AR ${CMAKE_AR})
# What repacks a zip, looked for here: a host without it is told so before
# the build rather than after it.
if(ZIP IN_LIST CPACK_GENERATOR)
  find_program(STRIP_NONDETERMINISM strip-nondeterminism)
  if(NOT STRIP_NONDETERMINISM)
    message(FATAL_ERROR "power: the zip's members are put in order by strip-nondeterminism, "
      "and it is missing: install strip-nondeterminism, or leave the packages out with "
      "-DPOWER_PACKAGES=OFF.")
  endif()
  set(CPACK_POWER_STRIP_NONDETERMINISM ${STRIP_NONDETERMINISM})
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack_stamp_files.cmake)

include(CPack)
