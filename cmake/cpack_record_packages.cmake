# Run by CPack after each generator: writes what it made to
# packages/<generator>.json in the build tree. That is where scripts/release
# learns which packages a target has, rather than guess.
set(record "{}")
string(JSON record SET "${record}" directory "\"${CPACK_PACKAGE_DIRECTORY}\"")
string(JSON record SET "${record}" files "[]")
set(index 0)
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  # The External generator's description of its package, which names this
  # build's paths, is no package.
  if(CPACK_GENERATOR STREQUAL "External" AND file MATCHES "\\.json$")
    continue()
  endif()
  cmake_path(GET file FILENAME name)
  string(JSON record SET "${record}" files ${index} "\"${name}\"")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${CPACK_POWER_BINARY_DIR}/packages/${CPACK_GENERATOR}.json "${record}\n")
