# Runs a fuzzer for SECONDS on the seeds, with their dictionary, as
#   cmake -DNAME=... -DENGINE=libFuzzer|AFL -DFUZZER=... [-DAFL_FUZZ=afl-fuzz] -DSEEDS=... -DDICTIONARY=...
#         -DWORK=... -DSECONDS=... -DMIN_RUNS=... -P run_fuzzer.cmake
# and fails on a finding, whose input it names, or when fewer than MIN_RUNS
# inputs ran: too few to mean much. libFuzzer keeps the corpus it finds in
# WORK/corpus, from one run to the next; afl-fuzz starts afresh in WORK/afl.
# POWER_FUZZ_SECONDS and POWER_FUZZ_MIN_RUNS (for AFL, POWER_FUZZ_AFL_MIN_RUNS)
# in the environment override the two.
cmake_policy(VERSION 3.25)
set(min_runs_variable POWER_FUZZ_MIN_RUNS)
if(ENGINE STREQUAL "AFL")
  set(min_runs_variable POWER_FUZZ_AFL_MIN_RUNS)
endif()
foreach(setting SECONDS MIN_RUNS)
  set(variable POWER_FUZZ_${setting})
  if(setting STREQUAL "MIN_RUNS")
    set(variable ${min_runs_variable})
  endif()
  if(DEFINED ENV{${variable}})
    set(${setting} $ENV{${variable}})
  endif()
  if(NOT ${setting} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${variable} is \"${${setting}}\", not a whole number")
  endif()
endforeach()
set(name ${NAME})

if(ENGINE STREQUAL "libFuzzer")
  file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
  # An input that takes 10 s is a hang, not a slow one.
  execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -dict=${DICTIONARY}
      -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${SEEDS}
    RESULT_VARIABLE status
    ERROR_VARIABLE log ECHO_ERROR_VARIABLE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: a finding (status ${status}), its input in ${WORK}/artifacts/;"
      " ${FUZZER} FILE runs it again")
  endif()
  if(NOT log MATCHES "Done ([0-9]+) runs in ([0-9]+) second")
    message(FATAL_ERROR "${name}: libFuzzer did not say how many inputs it ran")
  endif()
  set(runs ${CMAKE_MATCH_1})
  set(seconds ${CMAKE_MATCH_2})
elseif(ENGINE STREQUAL "AFL")
  # afl-fuzz as CI runs it: as root, with no terminal, on a machine that other
  # work shares, whose CPU frequency and core dumps are not its to set.
  foreach(setting AFL_NO_UI AFL_SKIP_CPUFREQ AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES AFL_NO_AFFINITY)
    set(ENV{${setting}} 1)
  endforeach()
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  # Its status lines, a few a second, go to a file; 10 s for an input is a hang.
  execute_process(
    COMMAND ${AFL_FUZZ} -i ${SEEDS} -o ${WORK}/afl -x ${DICTIONARY} -V ${SECONDS} -t 10000
      -- ${FUZZER}
    RESULT_VARIABLE status
    OUTPUT_FILE ${WORK}/afl-fuzz.log ERROR_FILE ${WORK}/afl-fuzz.log)
  set(stats_file ${WORK}/afl/default/fuzzer_stats)
  if(NOT status EQUAL 0 OR NOT EXISTS ${stats_file})
    file(STRINGS ${WORK}/afl-fuzz.log lines)
    list(LENGTH lines count)
    set(first 0)
    if(count GREATER 20)
      math(EXPR first "${count} - 20")
    endif()
    list(SUBLIST lines ${first} -1 lines)
    list(JOIN lines "\n" lines)
    message(FATAL_ERROR "${name}: afl-fuzz failed (status ${status}); the end of "
      "${WORK}/afl-fuzz.log:\n${lines}")
  endif()
  file(READ ${stats_file} stats)
  foreach(field execs_done run_time saved_crashes saved_hangs)
    if(NOT stats MATCHES "\n${field} *: ([0-9]+)\n")
      message(FATAL_ERROR "${name}: ${stats_file} has no ${field}")
    endif()
    set(${field} ${CMAKE_MATCH_1})
  endforeach()
  if(saved_crashes GREATER 0 OR saved_hangs GREATER 0)
    message(FATAL_ERROR "${name}: ${saved_crashes} crashes and ${saved_hangs} hangs, their inputs "
      "in ${WORK}/afl/default/crashes/ and hangs/; ${FUZZER} FILE runs one again")
  endif()
  set(runs ${execs_done})
  set(seconds ${run_time})
else()
  message(FATAL_ERROR "ENGINE is \"${ENGINE}\", not libFuzzer or AFL")
endif()

if(runs LESS MIN_RUNS)
  message(FATAL_ERROR "${name}: ${runs} inputs in ${seconds} s, fewer than the ${MIN_RUNS} asked for")
endif()
message(STATUS "${name}: ${runs} inputs in ${seconds} s, no finding")
