# Toolchain for the 32-bit Windows build (preset win32): mingw-w64's i686
# compilers with POSIX threads, windres, the runtime libraries linked in
# statically so that the programs need no DLL beyond Windows' own, and Wine
# (through scripts/wine/harness.sh) to run whatever the build or ctest runs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ORBIVANE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBIVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBIVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBIVANE_MINGW_TRIPLET}-windres)

# Headers and libraries (zlib from libz-mingw-w64-dev among them) come from
# the target's root only; programs run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${ORBIVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest, gtest_discover_tests and custom commands run Windows programs
# through the harness.  It finds its state (the Wine prefix and the launcher)
# in <build>/wine by walking up from the program to the build's
# CMakeCache.txt.
get_filename_component(_orbivane_harness "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine/harness.sh"
                       ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_orbivane_harness}")
unset(_orbivane_harness)
