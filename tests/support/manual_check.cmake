# Run by ctest (tests/manual.cmake): renders PAGE and fails on any warning or
# error, or on output that is missing.
if(GROFF)
  set(command ${GROFF} -man -ww -Tutf8 ${PAGE})
else()
  set(command ${MAN} --warnings -l -Tutf8 ${PAGE})
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE page
                ERROR_VARIABLE problems)
if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
  message(FATAL_ERROR "${command}: status ${status}\n${problems}")
endif()
string(LENGTH "${page}" length)
if(length LESS 1000)
  message(FATAL_ERROR "${command}: only ${length} bytes rendered")
endif()
