# The manual pages render without a single warning: groff with
# every warning on, or man's own check where groff is missing.
find_program(ORBIVANE_GROFF groff)
find_program(ORBIVANE_MAN man)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/orbicab.1 AND (ORBIVANE_GROFF OR ORBIVANE_MAN))
  add_test(NAME orbicab_manual_renders_without_warnings
           COMMAND ${CMAKE_COMMAND} -DGROFF=${ORBIVANE_GROFF} -DMAN=${ORBIVANE_MAN}
                   -DPAGE=${CMAKE_SOURCE_DIR}/docs/orbicab.1
                   -P ${CMAKE_SOURCE_DIR}/tests/support/manual_check.cmake)
endif()
# And the archive API's page, docs/orbicab.3.
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/orbicab.3 AND (ORBIVANE_GROFF OR ORBIVANE_MAN))
  add_test(NAME archive_manual_renders_without_warnings
           COMMAND ${CMAKE_COMMAND} -DGROFF=${ORBIVANE_GROFF} -DMAN=${ORBIVANE_MAN}
                   -DPAGE=${CMAKE_SOURCE_DIR}/docs/orbicab.3
                   -P ${CMAKE_SOURCE_DIR}/tests/support/manual_check.cmake)
endif()
