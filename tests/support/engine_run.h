// engine_run.h: drives CabDecoderCopy over test_io's memory files and
// records every notification, for the engine's tests.
#ifndef ORBIVANE_TESTS_SUPPORT_ENGINE_RUN_H_
#define ORBIVANE_TESTS_SUPPORT_ENGINE_RUN_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cab/cab.h"

namespace enginerun {

struct Event {
  int32_t kind;
  int32_t size;
  std::string text1, text2, text3;
  uint16_t date, time, attribs, setID, iCabinet, iFolder;
  int32_t errorCode;
  int32_t fileHandle;
};

struct HookEvent {
  int32_t kind;
  std::vector<uint8_t> reserve;
  bool reserveNull;
  uint16_t reserveSize;
  uint16_t slot1;             // setID or folderIndex
  uint32_t iCabinet;          // kind 0
  std::vector<uint8_t> data;  // kind 2: the piece
  uint16_t dataSize;
  int32_t isSplit;
  uint16_t pieceOffset;
};

// Extracts into test_io output files named "out/" + the file name, answers
// CabNotifyNeedCabinet with 0 three times and then -1, and records.
struct Run {
  std::vector<Event> events;
  std::vector<HookEvent> hooks;
  std::map<std::string, std::vector<uint8_t>> outputs;  // name -> bytes, at FileDone
  int needCabinetTries = 3;
  bool useHook = false;
  int32_t flags = 0;  // CabDecoderCopy's flags
  // Optional override: return a value to answer, or INT32_MIN to fall back to
  // the default answer.
  std::function<int32_t(int32_t kind, CabNotification* n)> answer;
  std::function<int32_t(CabBlockHookInfo* info)> hookAnswer;
  int32_t needCabinetCount = 0;

  // Runs CabDecoderCopy(decoder, name, path); returns its result.
  int32_t Copy(CabDecoder* decoder, const std::string& name, const std::string& path = "");
  std::vector<int32_t> Kinds() const;
};

// A decoder over test_io's callbacks, destroyed at scope end.
struct Decoder {
  CabError error{};
  CabDecoder* d = nullptr;
  explicit Decoder(int32_t processorType = 1);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

}  // namespace enginerun

#endif  // ORBIVANE_TESTS_SUPPORT_ENGINE_RUN_H_
