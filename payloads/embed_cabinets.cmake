# Writes the payload table: embedded_payloads.cpp.in with the bytes of the
# two packed cabinets filled in.
#   cmake -DTEMPLATE=... -DOUTPUT=... -DSCREEN_SAVER_CAB=... -DRUNTIME_LIBRARY_CAB=...
#         -P embed_cabinets.cmake
foreach(var TEMPLATE OUTPUT SCREEN_SAVER_CAB RUNTIME_LIBRARY_CAB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_cabinets.cmake: ${var} is not set")
  endif()
endforeach()

function(bytes_of file out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "embed_cabinets.cmake: ${file} is empty")
  endif()
  # Sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of(${SCREEN_SAVER_CAB} SCREEN_SAVER_BYTES)
bytes_of(${RUNTIME_LIBRARY_CAB} RUNTIME_LIBRARY_BYTES)
configure_file(${TEMPLATE} ${OUTPUT}.new @ONLY)
# Only a changed table makes the program build again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
