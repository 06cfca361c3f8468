# The installed decoder and its packages: pkg-config file, CMake package, and
# the CPack settings that make Debian packages of the install.
#
#   cmake --install BUILD --prefix P   the whole tree under P
#   cpack -G DEB (in BUILD)            orbicab_VERSION_ARCH.deb (the tool and
#                                      the shared library) and
#                                      liborbicab-dev_VERSION_ARCH.deb (header,
#                                      static library, .so link, pkg-config and
#                                      CMake files)
#
# Two install components carry this split: `runtime` and `development`.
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

# Debian packages, one per component.
set(CPACK_PACKAGE_NAME orbicab)
set(CPACK_PACKAGE_VENDOR "Orbivane")
set(CPACK_PACKAGE_CONTACT "Orbivane developers <dev@orbivane.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cabinet (MSCF) decoder: orbicab and liborbicab")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME orbicab)
# liborbicab.so.1's shlibs entry; CPack adds the ldconfig calls of postinst
# and postrm for a library in /usr/lib.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "list, test and extract cabinet files
orbicab lists, tests and extracts cabinet (MSCF) files and sets, also those
embedded in other files.  With liborbicab.so.1, the decoder library (MSZIP,
Quantum and LZX) behind its C API.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborbicab-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "orbicab (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "cabinet library: development files
The C headers <orbicab/orbicab.h> (the archive API, manual page orbicab(3))
and <cab/cab.h> (the decoder API), the static library liborbicab.a, the
liborbicab.so link, orbicab.pc for pkg-config and the CMake package Orbicab
(targets Orbicab::cab and Orbicab::cab_static).")
include(CPack)
