# Run by ctest (tests/manual.cmake): renders PAGE with groff, or with man
# where groff is missing, and fails on any warning or error, on output that
# is missing, and when neither program is there.  The programs are looked up
# when the test runs, so that installing one needs no new configure.
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "no manual page ${PAGE}")
endif()
find_program(GROFF groff)
find_program(MAN man)
if(GROFF)
  set(command ${GROFF} -man -ww -Tutf8 ${PAGE})
elseif(MAN)
  set(command ${MAN} --warnings -l -Tutf8 ${PAGE})
else()
  message(FATAL_ERROR "neither groff nor man is installed: the page cannot be checked "
                      "(scripts/install-deps.sh installs groff-base and man-db)")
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
