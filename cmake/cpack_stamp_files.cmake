# Run by CPack before each generator packs: every staged file takes the time
# SOURCE_DATE_EPOCH gives, whatever the time of the file it was installed from.
# rpmbuild only clamps a later time down to it; an older one, as an edited
# checkout has, would otherwise make other bytes.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND staged)
  execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${staged}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
# The folders that CPack makes itself take the packer's umask, not
# CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS: under umask 077 a package would
# hold a /usr/bin that only root can read.
foreach(path IN LISTS staged)
  if(IS_DIRECTORY ${path} AND NOT IS_SYMLINK ${path})
    file(CHMOD ${path} DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
