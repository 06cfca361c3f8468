# Shared compile settings: warnings, sanitizers, the library-code flags, and
# zlib.
include_guard(GLOBAL)

add_compile_options(-Wall -Wextra)
include_directories(${CMAKE_SOURCE_DIR})

if(ORBIVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ORBIVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORBIVANE_FUZZ)
  # Everything is instrumented for coverage; only the fuzz targets link the
  # libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Library code (decoder, decompressors, installer, front end) is plain
# procedures over plain records: no exceptions, no RTTI.
function(orbivane_library_code target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

find_package(ZLIB QUIET)
if(ZLIB_FOUND)
  set(ORBIVANE_HAVE_ZLIB ON)
else()
  set(ORBIVANE_HAVE_ZLIB OFF)
  message(STATUS "zlib not found: the writer, and the tests that need it, are not built")
endif()

# The 32-bit Windows build: the Wine harness's launcher and the host mkcab.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/wine_harness.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/host_tools.cmake)
endif()
