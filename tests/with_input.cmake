# Runs COMMAND with standard input a file that holds INPUT: how a test that
# reads fd 0 gets it everywhere, WASI too, where a module can make no pipe and
# open no file of its own.
#   cmake -DCOMMAND=<program;arguments> -DINPUT=<text> -DFILE=<path> -P with_input.cmake
file(WRITE ${FILE} "${INPUT}")
execute_process(COMMAND ${COMMAND} INPUT_FILE ${FILE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(JOIN " " command ${COMMAND})
  message(FATAL_ERROR "${command} exited with ${status}")
endif()
