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
# As scripts/fuzz runs them: reports without each allocation's stack, whose
# taking cost more than many inputs; detection is the same.
if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "malloc_context_size=0:$ENV{ASAN_OPTIONS}")
else()
  set(ENV{ASAN_OPTIONS} "malloc_context_size=0")
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=32768 -print_final_stats=1 ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${rc})")
endif()
