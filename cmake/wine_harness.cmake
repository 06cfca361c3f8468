# The Windows build's side of the Wine harness (scripts/wine/harness.sh, the
# CMAKE_CROSSCOMPILING_EMULATOR of cmake/mingw-i686.cmake): the launcher that
# applies a requested Windows environment inside Windows, built into the
# harness's state directory <build>/wine, where the harness also keeps the
# build's own Wine prefix.
include_guard(GLOBAL)

set(ORBIVANE_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
set(ORBIVANE_WINE_HARNESS ${CMAKE_CROSSCOMPILING_EMULATOR})

add_executable(wine_launcher ${CMAKE_SOURCE_DIR}/scripts/wine/winenv.cpp)
set_target_properties(wine_launcher PROPERTIES OUTPUT_NAME winenv
                                               RUNTIME_OUTPUT_DIRECTORY ${ORBIVANE_WINE_STATE})
target_link_libraries(wine_launcher PRIVATE user32)

# Programs run through the harness with a requested environment need the
# launcher: orbivane_needs_wine_launcher(target...) makes sure it is built
# first even when only those targets are built.
function(orbivane_needs_wine_launcher)
  foreach(target ${ARGN})
    add_dependencies(${target} wine_launcher)
  endforeach()
endfunction()
