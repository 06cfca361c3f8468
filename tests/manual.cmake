# The manual page docs/orbicab.1 renders without a single warning: groff with
# every warning on, or man's own check where groff is missing.  Always
# registered: the test set-up (scripts/install-deps.sh) installs groff and
# man, and the check fails when neither is there.
add_test(NAME orbicab_manual_renders_without_warnings
         COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_SOURCE_DIR}/docs/orbicab.1
                 -P ${CMAKE_SOURCE_DIR}/tests/support/manual_check.cmake)
