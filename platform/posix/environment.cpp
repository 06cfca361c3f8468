// environment.cpp: GetEnvironmentVariableA on posix.
//
// Reads the process environment only.  Windows compares variable names
// without regard to case ("windir", "WINDIR"); Linux does not, so an exact
// match is taken first and a match ignoring ASCII case after it.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/platform.h"

extern char** environ;

namespace {

const char* FindValue(const char* name) {
  if (name == nullptr || name[0] == '\0' || strchr(name, '=') != nullptr) return nullptr;
  const char* exact = getenv(name);
  if (exact != nullptr) return exact;
  size_t nameLength = strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncasecmp(*entry, name, nameLength) == 0 && (*entry)[nameLength] == '=')
      return *entry + nameLength + 1;
  }
  return nullptr;
}

}  // namespace

extern "C" uint32_t PlatformGetEnvironmentVariable(const char* name, char* buffer,
                                                   uint32_t capacity) {
  const char* value = FindValue(name);
  if (value == nullptr) return 0;
  size_t length = strlen(value);
  if (length >= 0xFFFFFFFFu) return 0;
  if (length + 1 > capacity) return static_cast<uint32_t>(length + 1);
  memcpy(buffer, value, length + 1);
  return static_cast<uint32_t>(length);
}
