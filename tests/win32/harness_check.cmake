# Checks the Wine harness from the Unix side, as ctest and the build see it:
# a program's exit code comes back, its arguments arrive unchanged, and its
# standard output and error arrive each on their own stream, both when it is
# started directly and when the launcher first applies a requested
# environment.  A Wine helper process left holding the output pipes would
# make this hang until TIMEOUT.
#
#   cmake -DHARNESS=<harness.sh> -DPROGRAM=<harness_test.exe> -P harness_check.cmake
if(NOT HARNESS OR NOT PROGRAM)
  message(FATAL_ERROR "give -DHARNESS=... -DPROGRAM=...")
endif()

set(failures 0)
foreach(way direct launcher)
  if(way STREQUAL "launcher")
    set(prefix ${CMAKE_COMMAND} -E env WINE_SET_ORBIVANE_PROBE=1)
  else()
    set(prefix ${CMAKE_COMMAND} -E env --unset=WINE_UNSET)
  endif()
  foreach(code 0 42 255)
    execute_process(
      COMMAND ${prefix} ${HARNESS} ${PROGRAM} --exit-with ${code} "two words" "quote\"inside" ""
              " edge " "back\\slash\\" "*?"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
    set(what "${way}, exit code ${code}")
    if(NOT rc STREQUAL "${code}")
      message(SEND_ERROR "${what}: exit code ${rc}\nstdout: ${out}\nstderr: ${err}")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    string(REPLACE "\r" "" out "${out}")
    string(REPLACE "\r" "" err "${err}")
    set(expected "arg[two words]\narg[quote\"inside]\narg[]\narg[ edge ]\narg[back\\slash\\]\narg[*?]\nto standard output\n")
    if(NOT out STREQUAL expected)
      message(SEND_ERROR "${what}: standard output was\n[${out}]\nexpected\n[${expected}]")
      math(EXPR failures "${failures} + 1")
    endif()
    if(NOT err MATCHES "^to standard error\n$")
      message(SEND_ERROR "${what}: standard error was\n[${err}]")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} harness check(s) failed")
endif()
message(STATUS "harness: exit codes, arguments and both output streams come through")
