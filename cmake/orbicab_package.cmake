# The installed decoder and its packages: pkg-config file, CMake package, the
# gzipped man pages, and the CPack settings that make Debian packages of the
# install.
#
#   cmake --install BUILD --prefix P   the whole tree under P
#   cpack -G DEB (in BUILD)            three packages, as Debian ships a
#                                      library, one per install component:
#     liborbicab1    (component library)      liborbicab.so.1 and its ldconfig
#                                             trigger and shlibs entry
#     liborbicab-dev (component development)  headers, liborbicab.a, the .so
#                                             link, pkg-config and CMake files
#     orbicab        (component runtime)      the tool and its manual
#
# Whatever an install rule puts in a component lands in its package, so a new
# header installed with COMPONENT development needs nothing here.  Each
# package also gets /usr/share/doc/PACKAGE/copyright (LICENSE in Debian's
# machine-readable form) and changelog.gz; those are installed for the
# packages only (EXCLUDE_FROM_ALL), not by a plain cmake --install.
# Included by the top-level CMakeLists.txt for the installable builds only;
# it touches nothing but install rules and files it generates in the build.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

set(ORBICAB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orbicab)
set(ORBICAB_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# pkg-config: relative to the .pc file's own directory, so it holds for any
# install prefix.
file(RELATIVE_PATH ORBICAB_PC_TO_PREFIX /prefix/${ORBICAB_PC_DIR} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/orbicab.pc.in ${CMAKE_BINARY_DIR}/orbicab.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orbicab.pc DESTINATION ${ORBICAB_PC_DIR} COMPONENT development)

# CMake package Orbicab: Orbicab::cab (shared) and Orbicab::cab_static.
install(EXPORT OrbicabTargets NAMESPACE Orbicab:: DESTINATION ${ORBICAB_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrbicabConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/OrbicabConfig.cmake
                              INSTALL_DESTINATION ${ORBICAB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrbicabConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrbicabConfig.cmake ${CMAKE_BINARY_DIR}/OrbicabConfigVersion.cmake
        DESTINATION ${ORBICAB_CMAKE_DIR} COMPONENT development)

# Man pages, gzipped as Debian installs them (-n: no name or time stamp
# inside, so the same page gives the same bytes): every docs/*.1 with the
# tool, every docs/*.3 (the archive API's) with the development files.
find_program(ORBICAB_GZIP gzip REQUIRED)
set(ORBICAB_MAN_GZ "")
foreach(section_component "1:runtime" "3:development")
  string(REPLACE ":" ";" section_component ${section_component})
  list(GET section_component 0 section)
  list(GET section_component 1 component)
  file(GLOB pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.${section})
  foreach(page ${pages})
    get_filename_component(name ${page} NAME)
    set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${gz}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${ORBICAB_GZIP} ${page} ${gz}
                       DEPENDS ${page} VERBATIM)
    list(APPEND ORBICAB_MAN_GZ ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
endforeach()
add_custom_target(orbicab_man_pages ALL DEPENDS ${ORBICAB_MAN_GZ})

# Debian packages, one per component.
set(CPACK_PACKAGE_NAME orbicab)
set(CPACK_PACKAGE_VENDOR "Orbivane")
set(CPACK_PACKAGE_CONTACT "Orbivane developers <dev@orbivane.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before each
# package's own synopsis (the first line of its description below).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL library development runtime)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files and data with the modes and root ownership Debian wants.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The documentation every package carries.  Debian's copyright format (the
# MIT license is "Expat" there) made from LICENSE, so the two cannot differ.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE license_holder REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" license_holder "${license_holder}")
if(NOT license_holder)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
endif()
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" license_text "${license_text}")
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(ORBICAB_DEB_DOC ${CMAKE_BINARY_DIR}/debian)
file(WRITE ${ORBICAB_DEB_DOC}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: orbicab
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${license_holder}
License: Expat

License: Expat
 ${license_text}
")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${ORBICAB_DEB_DOC}/changelog @ONLY)
add_custom_command(OUTPUT ${ORBICAB_DEB_DOC}/changelog.gz
                   COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${ORBICAB_GZIP}
                           ${ORBICAB_DEB_DOC}/changelog ${ORBICAB_DEB_DOC}/changelog.gz
                   DEPENDS ${ORBICAB_DEB_DOC}/changelog VERBATIM)
add_custom_target(orbicab_deb_changelog ALL DEPENDS ${ORBICAB_DEB_DOC}/changelog.gz)

function(orbicab_deb_package component package section description)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${description}" PARENT_SCOPE)
  install(FILES ${ORBICAB_DEB_DOC}/copyright ${ORBICAB_DEB_DOC}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endfunction()

orbicab_deb_package(library liborbicab1 libs "cabinet (MSCF) library
liborbicab.so.1 reads cabinet (MSCF) files and sets, with the MSZIP,
Quantum and LZX decompressors: the decoder's C API, and the archive API
that opens any member of a set or any file holding cabinets, lists,
reads and extracts them safely on several threads.  Programs that were
built against liborbicab-dev need this package to run.")
# The shlibs entry (liborbicab 1 liborbicab1 (>= VERSION)), and the ldconfig
# trigger in place of the ldconfig calls CPack writes into postinst and
# postrm for a library in /usr/lib; cmake/debian/deb_scripts.cmake takes
# those out of the built package again.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/deb_scripts.cmake)

orbicab_deb_package(development liborbicab-dev libdevel "cabinet (MSCF) library: development files
The C headers <orbicab/orbicab.h> (the archive API, manual page orbicab(3))
and <cab/cab.h> (the decoder API), the static library liborbicab.a, the
liborbicab.so link, orbicab.pc for pkg-config and the CMake package Orbicab
(targets Orbicab::cab and Orbicab::cab_static).")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "liborbicab1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)

orbicab_deb_package(runtime orbicab utils "list, test, extract and create cabinet files
orbicab lists, tests and extracts cabinet (MSCF) files and sets, also those
embedded in other files, on several threads, and creates cabinets and sets
of cabinets (MSZIP, Quantum, LZX or stored) from files and directories.")
include(CPack)
