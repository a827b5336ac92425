# CPack's External generator runs this for the WASI build, after it has
# installed the npm package's files in CPACK_TEMPORARY_DIRECTORY: npm packs
# them, and CPack copies the .tgz beside the tarball.
if(NOT CPACK_POWER_NPM)
  message(FATAL_ERROR "npm was not found when power was configured: it packs the npm package")
endif()
# npm's cache and logs go with CPack's scratch files, not the user's.
execute_process(
  COMMAND ${CPACK_POWER_NPM} pack --ignore-scripts --loglevel=warn
          --cache ${CPACK_TOPLEVEL_DIRECTORY}/npm-cache
          --pack-destination ${CPACK_TOPLEVEL_DIRECTORY}
  WORKING_DIRECTORY ${CPACK_TEMPORARY_DIRECTORY}
  OUTPUT_VARIABLE packed OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${CPACK_TOPLEVEL_DIRECTORY}/${packed})
