// environment.cpp: environment values through GetEnvironmentVariableA.
#include <windows.h>

#include "platform/platform.h"

// Hands the call to Windows, whose result counts the NUL only when the buffer is too small.
extern "C" uint32_t PlatformGetEnvironmentVariable(const char* name, char* buffer,
                                                   uint32_t capacity) {
  return GetEnvironmentVariableA(name, buffer, capacity);
}
