// engine_run.cpp: the recording notification callback of engine_run.h.
#include "tests/support/engine_run.h"

#include <climits>

#include "tests/support/test_io.h"

namespace enginerun {
namespace {

// Records what the cabinet decoder reports during a copy and supplies the answers it waits for.
// Run::Copy passes the Run as user context, so Notify and Hook can append to its event lists
// before a test's own callback, if set, decides the answer. This function answers notifications
// the test leaves alone: it creates outputs under "out/", and on completion stores their bytes by
// name and closes the handle. A test answer that replaces the completion step therefore skips both
// the stored bytes and the close.
int32_t DefaultAnswer(Run* run, int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyFileStart:
      return testio::CreateOutput(std::string("out/") + n->text1);
    case CabNotifyFileDone: {
      run->outputs[n->text1] = testio::FileBytes(std::string("out/") + n->text1);
      testio::Close(n->fileHandle);
      return 1;
    }
    case CabNotifyNeedCabinet:
      return run->needCabinetCount > run->needCabinetTries ? -1 : 0;
    default:
      return 0;
  }
}

int32_t Notify(int32_t kind, CabNotification* n) {
  Run* run = static_cast<Run*>(n->userContext);
  Event e{};
  e.kind = kind;
  e.size = n->size;
  auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
  // The text pointers are read only for kinds where they are recorded; skipped ones stay empty in
  // the event.
  if (kind != CabNotifyFileList) {
    e.text1 = text(n->text1);
    if (kind != CabNotifyFileDone) {
      e.text2 = text(n->text2);
      e.text3 = text(n->text3);
    }
  }
  e.date = n->date;
  e.time = n->time;
  e.attribs = n->attribs;
  e.setID = n->setID;
  e.iCabinet = n->iCabinet;
  e.iFolder = n->iFolder;
  e.errorCode = n->errorCode;
  e.fileHandle = n->fileHandle;
  run->events.push_back(e);
  // Counted before any answer is chosen, so with needCabinetTries at 2 the default answers 0 twice
  // and -1 on the third request.
  if (kind == CabNotifyNeedCabinet) ++run->needCabinetCount;
  if (run->answer) {
    int32_t a = run->answer(kind, n);
    // INT32_MIN is the test callback's way to say "no opinion" and fall through to the default.
    if (a != INT32_MIN) return a;
  }
  return DefaultAnswer(run, kind, n);
}

int32_t Hook(CabBlockHookInfo* info) {
  Run* run = static_cast<Run*>(info->userContext);
  HookEvent h{};
  h.kind = info->kind;
  h.reserveNull = info->reserve == nullptr;
  h.reserveSize = info->reserveSize;
  // With a size of 0xFFFF no reserve bytes are copied; only the size and the null flag are kept.
  if (info->reserve && info->reserveSize != 0xFFFF) {
    const uint8_t* r = static_cast<const uint8_t*>(info->reserve);
    h.reserve.assign(r, r + info->reserveSize);
  }
  if (info->kind == CabHookCabinet) {
    h.slot1 = info->u1.setID;
    h.iCabinet = info->u2.iCabinet;
  } else if (info->kind == CabHookFolder) {
    h.slot1 = info->u1.folderIndex;
  } else {
    h.dataSize = info->dataSize;
    const uint8_t* p = static_cast<const uint8_t*>(info->u2.data);
    // The data pointer covers only the bytes from pieceOffset on: dataSize 100 with pieceOffset 40
    // copies 60 bytes.
    h.data.assign(p, p + (info->dataSize - info->pieceOffset));
    h.isSplit = info->isSplit;
    h.pieceOffset = info->pieceOffset;
  }
  run->hooks.push_back(h);
  if (run->hookAnswer) return run->hookAnswer(info);
  return 0;
}

}  // namespace

// Nothing is reset here, so a second copy on the same Run adds to its events and its cabinet
// request count.
int32_t Run::Copy(CabDecoder* decoder, const std::string& name, const std::string& path) {
  return CabDecoderCopy(decoder, name.c_str(), path.c_str(), flags, Notify,
                        useHook ? Hook : nullptr, this);
}

std::vector<int32_t> Run::Kinds() const {
  std::vector<int32_t> kinds;
  for (const Event& e : events) kinds.push_back(e.kind);
  return kinds;
}

Decoder::Decoder(int32_t processorType) {
  d = CabDecoderCreate(testio::Alloc, testio::Free, testio::Open, testio::Read, testio::Write,
                       testio::Close, testio::Seek, processorType, &error);
}

// Creation can fail and leave d null, hence the check.
Decoder::~Decoder() {
  if (d) CabDecoderDestroy(d);
}

}  // namespace enginerun
