# Run by CPack before each generator packs: every staged file takes the time
# SOURCE_DATE_EPOCH gives, whatever the time of the file it was installed from.
# rpmbuild only clamps a later time down to it; an older one, as an edited
# checkout has, would otherwise make other bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  if(staged)
    execute_process(COMMAND touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} ${staged}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
