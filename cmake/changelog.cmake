# The version: that of the newest entry of packaging/debian/changelog, which its first line
# names. The rest of the changelog is dpkg-parsechangelog's to read, wherever it is needed
# (the .rpm's changelog, the scripts and the checks); a check holds the two to one version.
#   changelog_version(FILE VARIABLE)
# A changelog whose first line is no entry's heading is a fatal error of one line,
# FILE:1: what is wrong.
function(changelog_version file variable)
  set(heading "")
  if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
    file(READ "${file}" heading LIMIT 256)
  endif()
  if(NOT heading MATCHES "^power \\(([^)\n]*)\\) [^;\n]+; ")
    # The leading space keeps CMake from wrapping the line.
    message(FATAL_ERROR " ${file}:1: no entry's heading, power (VERSION) DISTRIBUTION; "
      "urgency=URGENCY")
  endif()
  set(version "${CMAKE_MATCH_1}")
  # It names the files of a release: a Debian version, which names no other folder.
  if(NOT version MATCHES "^[0-9][A-Za-z0-9.+~:-]*$")
    message(FATAL_ERROR " ${file}:1: no Debian version: \"${version}\"")
  endif()
  # The version is the project's: a new entry configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  set(${variable} "${version}" PARENT_SCOPE)
endfunction()
