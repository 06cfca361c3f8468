# The manual pages render without a single warning: groff with every warning
# on, or man's own check where groff is missing.  docs/orbicab.1 is the
# tool's page, docs/orbicab.3 the archive API's.  Always registered: the test
# set-up (scripts/install-deps.sh) installs groff and man, and the check fails
# when neither is there.
foreach(page orbicab.1 orbicab.3)
  if(page STREQUAL "orbicab.1")
    set(test orbicab_manual_renders_without_warnings)
  else()
    set(test archive_manual_renders_without_warnings)
  endif()
  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_SOURCE_DIR}/docs/${page}
                   -P ${CMAKE_SOURCE_DIR}/tests/support/manual_check.cmake)
endforeach()
