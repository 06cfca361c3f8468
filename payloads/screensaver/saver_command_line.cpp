// saver_command_line.cpp: parsing the screen saver's command line.
//
// Pure text handling; touches nothing outside its arguments.
#include "payloads/screensaver/saver_command_line.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

// Reads an optional window handle: spaces or one colon, then decimal digits.
// Returns false when digits overflow 32 bits or something other than spaces
// follows them.
bool ReadHandle(const char* p, uintptr_t* handle, bool* present) {
  *handle = 0;
  *present = false;
  if (*p == ':') {
    ++p;
  }
  while (IsSpace(*p)) ++p;
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFull) return false;
    *present = true;
    ++p;
  }
  while (IsSpace(*p)) ++p;
  if (*p != '\0') return false;
  *handle = static_cast<uintptr_t>(value);
  return true;
}

}  // namespace

SaverCommand SaverParseCommandLine(const char* arguments) {
  SaverCommand command = {SaverModeSettings, 0};
  const char* p = arguments != nullptr ? arguments : "";
  while (IsSpace(*p)) ++p;
  if (*p == '\0') return command;
  if (*p != '/' && *p != '-') {
    command.mode = SaverModeUnknown;
    return command;
  }
  ++p;
  char letter = *p;
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  if (letter != '\0') ++p;
  // The letter must end here: "/scary" is not "/s".
  if (*p != '\0' && *p != ':' && !IsSpace(*p)) {
    command.mode = SaverModeUnknown;
    return command;
  }
  uintptr_t handle = 0;
  bool present = false;
  if (!ReadHandle(p, &handle, &present)) {
    command.mode = SaverModeUnknown;
    return command;
  }
  switch (letter) {
    case 's':
      command.mode = SaverModeRun;
      break;
    case 'c':
      command.mode = SaverModeSettings;
      command.window = handle;
      break;
    case 'p':
      command.mode = present ? SaverModePreview : SaverModeUnknown;
      command.window = handle;
      break;
    case 'a':
      command.mode = SaverModePassword;
      command.window = handle;
      break;
    default:
      command.mode = SaverModeUnknown;
      break;
  }
  return command;
}
