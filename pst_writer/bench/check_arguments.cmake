# Runs writer_bench with --help and with an unknown argument. Each case also
# passes --quick --rounds 1 --dir DIR, so that a program that ignored the
# argument would measure a small run into DIR instead of answering.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

function(run_case expected_code expected_output stream)
  execute_process(COMMAND "${BENCH}" ${ARGN} --quick --rounds 1 --dir "${DIR}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(stream STREQUAL "stdout")
    set(text "${out}")
  else()
    set(text "${err}")
  endif()
  if(NOT code STREQUAL "${expected_code}")
    message(FATAL_ERROR "writer_bench ${ARGN}: exit code ${code}, expected ${expected_code}\n${out}${err}")
  endif()
  if(NOT text MATCHES "${expected_output}")
    message(FATAL_ERROR "writer_bench ${ARGN}: ${stream} lacks \"${expected_output}\"\n${out}${err}")
  endif()
  if(out MATCHES "processor:")
    message(FATAL_ERROR "writer_bench ${ARGN}: the benchmark ran\n${out}")
  endif()
endfunction()

run_case(0 "^usage: writer_bench" stdout --help)
run_case(2 "unknown argument \"--no-such-option\"" stderr --no-such-option)
run_case(2 "--rounds takes a number" stderr --rounds many)
run_case(2 "--folders takes a number" stderr --folders 0)

file(GLOB written "${DIR}/*")
if(written)
  message(FATAL_ERROR "writer_bench wrote files while answering its arguments: ${written}")
endif()
