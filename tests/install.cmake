# The installed tree and the Debian packages, used from outside the build
# (tests/install/install_test.sh): installable builds only.  Both need the
# whole build done first, which ctest after a build gives.  Both make their
# cabinet with mkcab; without it (no zlib) they fail rather than go missing.
# install.deb also runs lintian and installs the packages into a scratch
# root of its own.
if(NOT ORBIVANE_INSTALLABLE)
  return()
endif()
if(TARGET mkcab)
  set(install_test_mkcab $<TARGET_FILE:mkcab>)
else()
  set(install_test_mkcab "")
endif()
foreach(mode tree deb)
  add_test(NAME install.${mode}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${mode}
                   ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-test/${mode} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install.${mode} PROPERTIES
    TIMEOUT 600
    ENVIRONMENT "CC=${CMAKE_C_COMPILER};MKCAB=${install_test_mkcab}")
endforeach()
