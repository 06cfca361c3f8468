# The Windows build's test wiring: every test program there runs under Wine
# through the harness (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR), and
# the harness checks itself.
#
# How a test asks for a Windows environment: it sets harness variables in its
# ctest ENVIRONMENT property (or a script sets them before calling the
# harness), e.g.
#   WINE_SET_windir=C:\scratch        windir inside Windows
#   WINE_SETPATH_temp=/unix/path      temp set to that path's Windows form
#   WINE_UNSET=temp,tmp               removed inside Windows
# scripts/wine/harness.sh describes them.  A test program can also change its
# own environment with SetEnvironmentVariableA; only what must hold when the
# program starts needs the harness.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

# Every test program of this directory may be run with a requested
# environment, so the launcher is built before any of them.
get_property(_orbivane_test_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(_target ${_orbivane_test_targets})
  get_target_property(_type ${_target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    orbivane_needs_wine_launcher(${_target})
  endif()
endforeach()

if(TARGET harness_test)
  # The same tests as the discovered ones, now with requests: see
  # tests/win32/harness_test.cpp for what each must then see.
  add_test(NAME wine_harness.requested_environment
           COMMAND harness_test --gtest_filter=HarnessEnvironment.*)
  set_tests_properties(wine_harness.requested_environment PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "ORBIVANE_HARNESS_REQUESTED=1;WINE_SET_windir=C:\\orbivane\\windir;WINE_SETPATH_TEMP=${CMAKE_CURRENT_BINARY_DIR}/harness temp;WINE_UNSET=tmp;ORBIVANE_HARNESS_PASSED=plain value;TZ=America/New_York")

  add_test(NAME wine_harness.exit_code_and_output
           COMMAND ${CMAKE_COMMAND} -DHARNESS=${ORBIVANE_WINE_HARNESS}
                   -DPROGRAM=$<TARGET_FILE:harness_test>
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/win32/harness_check.cmake)
  set_tests_properties(wine_harness.exit_code_and_output PROPERTIES TIMEOUT 600)
endif()
