# Runs qxacq and checks how it ended: the exact exit status (a crash never matches), and the first line
# of its standard error, which must say what went wrong; a refusal of arguments must show the usage.
#   cmake -DQXACQ=path [-DEMULATOR=runner] -DSTATUS=2 -DPATTERN=regex -P expect_exit.cmake -- ARGUMENTS...
set(ARGS "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND ARGS "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} ${QXACQ} ${ARGS}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT "${status}" STREQUAL "${STATUS}")
  message(FATAL_ERROR "qxacq ${ARGS}: exit status ${status}, expected ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
string(REGEX MATCH "^[^\n]*" first_line "${err}")
if(NOT first_line MATCHES "${PATTERN}")
  message(FATAL_ERROR "qxacq ${ARGS}: the first line of standard error does not match \"${PATTERN}\":\n${err}")
endif()
if(STATUS EQUAL 2 AND NOT err MATCHES "\nUsage: qxacq")
  message(FATAL_ERROR "qxacq ${ARGS}: a refusal without the usage:\n${err}")
endif()
