# Run by cpack after it built the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# cmake/orbicab_package.cmake).  CPack writes postinst and postrm scripts
# that call ldconfig into every package holding a library in /usr/lib; a
# package with an ldconfig trigger (liborbicab1) needs none, and Debian's
# policy wants the trigger alone.  Such a package is unpacked, the two
# scripts are removed when ldconfig is all they run, and it is packed again
# with the same contents and root ownership.  Touches only the packages
# built (CPACK_PACKAGE_FILES) and a scratch directory beside each.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${deb} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb}: status ${status}")
  endif()
  if(EXISTS ${tree}/DEBIAN/triggers)
    foreach(script postinst postrm)
      if(NOT EXISTS ${tree}/DEBIAN/${script})
        continue()
      endif()
      file(STRINGS ${tree}/DEBIAN/${script} lines)
      list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if .*|fi|[ \t]*ldconfig|[ \t]*)$")
      if(NOT lines STREQUAL "")
        message(FATAL_ERROR "${deb}: ${script} does more than ldconfig: ${lines}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endforeach()
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip -b ${tree} ${deb}
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${deb}: status ${status}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
