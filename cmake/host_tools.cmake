# Host tools for the cross build.  Packing the payloads into cabinets runs
# mkcab on the build machine, so the Windows build needs a mkcab built for
# the host:
#   - with -DORBIVANE_HOST_MKCAB=/path/to/mkcab, that one is used;
#   - otherwise the tree's writer is built natively (gcc, Release, no tests)
#     into <build>/host on first use, as the external project host_tools.
# Users write
#   add_custom_command(... COMMAND ${ORBIVANE_MKCAB} ...
#                      DEPENDS ${ORBIVANE_MKCAB} host_mkcab ...)
# which rebuilds the host mkcab first when it changed, and never runs it
# under Wine.
include_guard(GLOBAL)

set(ORBIVANE_HOST_MKCAB "" CACHE FILEPATH
    "A mkcab built for the build machine; empty: build one into <build>/host")

if(ORBIVANE_HOST_MKCAB)
  set(ORBIVANE_MKCAB ${ORBIVANE_HOST_MKCAB})
  add_custom_target(host_mkcab)
elseif(EXISTS ${CMAKE_SOURCE_DIR}/writer/mkcab.cpp)
  include(ExternalProject)
  set(ORBIVANE_MKCAB ${CMAKE_BINARY_DIR}/host/writer/mkcab)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    # $(MAKE) shares the outer make's job slots.
    set(_orbivane_host_build $(MAKE) mkcab)
  else()
    set(_orbivane_host_build ${CMAKE_COMMAND} --build <BINARY_DIR> --target mkcab)
  endif()
  ExternalProject_Add(host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host
    # The step stamps live inside it too: removing <build>/host starts over.
    PREFIX ${CMAKE_BINARY_DIR}/host/external
    # Not the cross toolchain: the native preset's compiler and flags.
    CMAKE_ARGS -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2
               -DORBIVANE_TESTS=OFF -DORBIVANE_BENCH=OFF -DORBIVANE_FUZZ=OFF
    BUILD_COMMAND ${_orbivane_host_build}
    BUILD_BYPRODUCTS ${ORBIVANE_MKCAB}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    EXCLUDE_FROM_ALL ON)
  add_custom_target(host_mkcab)
  add_dependencies(host_mkcab host_tools)
else()
  set(ORBIVANE_MKCAB "")
endif()
