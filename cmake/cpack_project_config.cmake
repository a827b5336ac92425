# Read by CPack for each package it makes.
#
# Every package holds the program and its documents; the licence comes as the
# plain LICENSE file, except in the .deb, which holds Debian's own forms of it
# and of the history (the copyright file and changelog.gz) and its lintian
# overrides.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CPACK_POWER_BINARY_DIR};power;program;/"
  "${CPACK_POWER_BINARY_DIR};power;documents;/")
if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_POWER_BINARY_DIR};power;debian;/")
else()
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_POWER_BINARY_DIR};power;licence;/")
endif()
# The WASI build's npm package holds its package.json as well.
if(CPACK_GENERATOR STREQUAL "External")
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_POWER_BINARY_DIR};power;npm;/")
endif()

# CPack stamps every file with SOURCE_DATE_EPOCH when it is set; the configure
# step took the time of the last commit for it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_POWER_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_POWER_SOURCE_DATE_EPOCH})
endif()
