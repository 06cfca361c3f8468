# The setup program's tests under Wine (Windows builds only): the test
# programs of tests/win32 that need the front end, the resources or the
# payloads get them linked in here, and the end-to-end test of the real
# OrbivaneSetup.exe is registered.
if(NOT WIN32 OR NOT TARGET setup_app)
  return()
endif()

# Test programs that create the panel: the front end and its resources.
foreach(test setup_front_end_test install_sequence_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE setup_app setup_resources)
  endif()
endforeach()
# Resources, imports and payloads of the built programs.
if(TARGET setup_program_test)
  target_link_libraries(setup_program_test PRIVATE setup_payloads setup_resources)
  add_dependencies(setup_program_test OrbivaneSetup orbivane_screen_saver d3dx9_25)
endif()
# The screen saver's command line, scene and math.
if(TARGET screen_saver_test)
  target_link_libraries(screen_saver_test PRIVATE orbivane_saver_core orbivane_d3dx_math)
endif()
# The installed files are compared with the built payload programs.
if(TARGET install_sequence_test)
  add_dependencies(install_sequence_test orbivane_screen_saver d3dx9_25)
endif()

# The screen saver program itself, full screen: alone on the display.
add_executable(screen_saver_program ${CMAKE_SOURCE_DIR}/tests/e2e/screen_saver_program.cpp)
target_link_libraries(screen_saver_program PRIVATE GTest::gtest_main)
target_include_directories(screen_saver_program PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(screen_saver_program PRIVATE ORBIVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(screen_saver_program orbivane_screen_saver d3dx9_25)
add_test(NAME screen_saver.program COMMAND screen_saver_program)
set_tests_properties(screen_saver.program PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)

# End to end: the real OrbivaneSetup.exe on the harness's display, driven by
# real mouse clicks (xdotool) at positions read inside Windows by
# setup_probe.exe.  Alone on the display: it moves the mouse.  Screenshots
# are kept in <build>/e2e.
add_executable(setup_probe ${CMAKE_SOURCE_DIR}/tests/e2e/setup_probe.cpp)
find_program(ORBIVANE_XDOTOOL xdotool)
find_program(ORBIVANE_IMPORT import)
set(e2e_missing "")
foreach(need ORBIVANE_XDOTOOL ORBIVANE_IMPORT ORBIVANE_WINE_HARNESS)
  if(NOT ${need})
    list(APPEND e2e_missing ${need})
  endif()
endforeach()
if(e2e_missing)
  # This build has the setup program, so its end-to-end test is wanted: a
  # missing tool is a failing test, not a quietly shorter suite.
  string(REPLACE ";" ", " e2e_missing "${e2e_missing}")
  message(WARNING "setup.end_to_end cannot run: ${e2e_missing} not found (xdotool, ImageMagick)")
  add_test(NAME setup.end_to_end
           COMMAND sh -c "echo 'setup.end_to_end: not found: ${e2e_missing}' >&2; exit 1")
else()
  add_test(NAME setup.end_to_end
           COMMAND ${ORBIVANE_WINE_HARNESS} --state ${ORBIVANE_WINE_STATE} --session
                   ${CMAKE_SOURCE_DIR}/tests/e2e/setup_e2e.sh ${CMAKE_BINARY_DIR}/e2e
                   $<TARGET_FILE:OrbivaneSetup> $<TARGET_FILE:setup_probe>
                   ${CMAKE_BINARY_DIR}/payloads)
  set_tests_properties(setup.end_to_end PROPERTIES
    RUN_SERIAL TRUE
    TIMEOUT 600
    # The installed file's time is checked as local time in this zone.
    ENVIRONMENT "TZ=UTC")
endif()

# Under Wine every program here may be started with a requested environment.
if(COMMAND orbivane_needs_wine_launcher)
  orbivane_needs_wine_launcher(screen_saver_program setup_probe)
endif()
