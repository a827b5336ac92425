# Runs the fuzzer for SECONDS on the corpus in WORK/corpus and the seeds, as
#   cmake -DFUZZER=... -DSEEDS=... -DDICTIONARY=... -DWORK=... -DSECONDS=... -DMIN_RUNS=... -P run_fuzzer.cmake
# and fails on a finding, whose input libFuzzer leaves in WORK/artifacts/, or
# when fewer than MIN_RUNS inputs ran: too few to mean much.
# POWER_FUZZ_SECONDS and POWER_FUZZ_MIN_RUNS in the environment override the two.
foreach(setting SECONDS MIN_RUNS)
  if(DEFINED ENV{POWER_FUZZ_${setting}})
    set(${setting} $ENV{POWER_FUZZ_${setting}})
  endif()
  if(NOT ${setting} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "POWER_FUZZ_${setting} is \"${${setting}}\", not a whole number")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
# An input that takes 10 s is a hang, not a slow one.
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -dict=${DICTIONARY}
    -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE status
  ERROR_VARIABLE log ECHO_ERROR_VARIABLE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "reader_fuzzer: a finding (status ${status}), its input in ${WORK}/artifacts/;"
    " ${FUZZER} FILE runs it again")
endif()
if(NOT log MATCHES "Done ([0-9]+) runs in ([0-9]+) second")
  message(FATAL_ERROR "reader_fuzzer: libFuzzer did not say how many inputs it ran")
endif()
if(CMAKE_MATCH_1 LESS MIN_RUNS)
  message(FATAL_ERROR "reader_fuzzer: ${CMAKE_MATCH_1} inputs in ${CMAKE_MATCH_2} s, fewer than"
    " the ${MIN_RUNS} asked for")
endif()
message(STATUS "reader_fuzzer: ${CMAKE_MATCH_1} inputs in ${CMAKE_MATCH_2} s, no finding")
