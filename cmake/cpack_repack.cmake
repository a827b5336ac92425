# Run by CPack after each generator, before it copies the packages out: what
# CPack packs in ways that depend on the machine is packed again.
#
# The tarballs and zips: their entries in the order of their names, by GNU
# tar and by strip-nondeterminism. CPack's archive generator adds them in the
# order the filesystem lists a directory, which another filesystem (or the
# same one, elsewhere) lists otherwise. The entries are those CPack packs:
# everything under the staged folder, prefixed with its name
# (CPACK_INCLUDE_TOPLEVEL_DIRECTORY).
#
# The .deb: the modes of its ar members, which CPack writes as files under the
# packer's umask, are ar's deterministic ones (and their times 0).
cmake_policy(VERSION 3.25)
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP|DEB)$")
  return()
endif()
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "power: CPack's ${CPACK_GENERATOR} made ${count} packages, not one: "
    "${CPACK_PACKAGE_FILES}")
endif()
set(package ${CPACK_PACKAGE_FILES})

if(CPACK_GENERATOR STREQUAL "DEB")
  # The ar of the build's toolchain: GNU ar, whose D writes mode 644, owner 0
  # and time 0; dpkg takes the slash it ends names with.
  set(members ${CPACK_TOPLEVEL_DIRECTORY}/deb-members)
  file(REMOVE_RECURSE ${members})
  file(MAKE_DIRECTORY ${members})
  execute_process(COMMAND ${CPACK_POWER_AR} t ${package} OUTPUT_VARIABLE names
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" names "${names}")
  execute_process(COMMAND ${CPACK_POWER_AR} x ${package} WORKING_DIRECTORY ${members}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${package})
  execute_process(COMMAND ${CPACK_POWER_AR} rcD ${package} ${names}
    WORKING_DIRECTORY ${members} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${members})
  return()
endif()

if(CPACK_INCLUDE_TOPLEVEL_DIRECTORY)
  set(base ${CPACK_TOPLEVEL_DIRECTORY})
else()
  set(base ${CPACK_TEMPORARY_DIRECTORY})
endif()

if(CPACK_GENERATOR STREQUAL "TGZ")
  # GNU tar, which sorts what it finds in each folder; the entries at the top
  # are named in order, as GLOB lists them. gzip -n writes no name or time
  # into its header.
  find_program(POWER_TAR NAMES gtar tar)
  find_program(POWER_GZIP gzip)
  execute_process(COMMAND ${POWER_TAR} --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
  if(NOT tar_version MATCHES "GNU tar" OR NOT POWER_GZIP)
    message(FATAL_ERROR "power: packing ${package} in the order of its names needs GNU tar "
      "and gzip")
  endif()
  file(GLOB entries RELATIVE ${base} "${CPACK_TEMPORARY_DIRECTORY}/*")
  execute_process(
    COMMAND ${POWER_TAR} --create --file=- --format=gnu --sort=name --owner=root:0
            --group=root:0 -- ${entries}
    COMMAND ${POWER_GZIP} -9 -n
    WORKING_DIRECTORY ${base}
    OUTPUT_FILE ${package}
    COMMAND_ERROR_IS_FATAL ANY)
else()
  # strip-nondeterminism gives every member the time of SOURCE_DATE_EPOCH
  # (without it, about the earliest a zip holds: 1980). A zip holds local
  # times: in UTC, whatever the packer's time zone.
  set(timestamp)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(timestamp --timestamp=$ENV{SOURCE_DATE_EPOCH})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
            ${CPACK_POWER_STRIP_NONDETERMINISM} --type=zip ${timestamp} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
