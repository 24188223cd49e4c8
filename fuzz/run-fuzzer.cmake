# Runs one fuzzer for SECONDS over a scratch copy of its seed corpus, so the
# committed corpus only changes when someone copies findings back on purpose.
if(DEFINED ENV{ORVALE_FUZZ_SECONDS})
  set(SECONDS $ENV{ORVALE_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(EXISTS ${CORPUS})
  file(COPY ${CORPUS}/ DESTINATION ${WORK})
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=32768 -print_final_stats=1 ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${rc})")
endif()
