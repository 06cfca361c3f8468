// fuzz_cab_copy.cpp: libFuzzer target for the extraction walk.
//
// Takes a set of up to three cabinets from the input (cab_set_frame.h), and
// runs the public decoder over it the way a host would: CabDecoderIsCabinet
// and CabDecoderReadFolders on every cabinet, then CabDecoderCopy on every
// cabinet in turn through one decoder, with memory-backed callbacks of its
// own.  It aborts, so that libFuzzer reports the input, when the decoder
// leaks memory or a handle, frees or closes something twice, uses a handle
// that is not open, or writes an output file past the length it announced
// (or ends a file short of it).  It also holds every result against what it
// fed: CabDecoderIsCabinet's answer and CabinetInfo against the header bytes,
// CabDecoderCopy's success only when every file it started was completed and
// none of the harness's refusals (a FileDone answered 0 or -1, a short write,
// a refused next cabinet) happened in that call, and a failure always with a
// code stored, the one that the refusal calls for when there was one.
// Budgets on reads and memory keep hostile inputs from running long.
//
// Control byte (the input's first):
//   bit 0      install a block hook (it reads every reserve and data byte it
//              is shown)
//   bit 1      skip every second file (CabNotifyFileStart answered 0)
//   bit 2      answer the first CabNotifyFileDone with 0
//   bit 3      answer the first CabNotifyFileDone with -1 (bit 2 wins)
//   bit 4      the second write to an output file comes back short
//   bits 5-7   v != 0: the 2^(v-1)-th allocation fails
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cab/cab.h"
#include "fuzz/cab_set_frame.h"
#include "fuzz/memory_files.h"

namespace {

constexpr const char* kPath = "set/";
constexpr uint64_t kReadBudget = 8192;         // read calls per input
constexpr uint64_t kMemoryBudget = 64u << 20;  // live bytes
constexpr size_t kScratchLimit = 8u << 20;     // bytes of one spill file
constexpr int kNeedCabinetTries = 3;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "fuzz_cab_copy: %s\n", what);
  abort();
}

struct Handle {
  enum Kind { Cabinet, Output, Scratch } kind = Cabinet;
  const uint8_t* data = nullptr;  // Cabinet
  size_t size = 0;                // Cabinet
  std::vector<uint8_t> scratch;   // Scratch
  int64_t position = 0;
  uint64_t expected = 0, written = 0, writes = 0;  // Output
};

struct Harness {
  cabfuzz::FramedSet set;
  memoryfiles::HandleTable<Handle> handles{"fuzz_cab_copy"};
  std::unordered_map<void*, std::pair<uint32_t, uint64_t>> live;  // size, call number
  uint64_t liveBytes = 0;
  uint64_t allocCalls = 0, failAlloc = 0;
  uint64_t reads = 0;
  int needTries = 0;
  uint64_t fileStarts = 0, fileDones = 0;
  // What the callbacks did during the current CabDecoderCopy.
  uint64_t opened = 0, completed = 0;  // output handles handed out, files done with success
  bool refusedDone = false, abortedDone = false, shortWrite = false, refusedCabinet = false;
  bool retriedCabinet = false;
  volatile uint32_t sink = 0;  // folds in every byte the decoder hands over
};

Harness* H;

void Touch(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  uint32_t v = H->sink;
  for (size_t i = 0; i < n; ++i) v = v * 31 + b[i];
  H->sink = v;
}

void* Alloc(uint32_t size) {
  ++H->allocCalls;
  if (H->allocCalls == H->failAlloc) return nullptr;
  if (H->liveBytes + size > kMemoryBudget) return nullptr;
  void* p = malloc(size ? size : 1);
  if (!p) return nullptr;
  H->live[p] = {size, H->allocCalls};
  H->liveBytes += size;
  return p;
}

void Free(void* p) {
  if (!p) return;
  auto it = H->live.find(p);
  if (it == H->live.end()) Fail("free of memory not allocated (or freed twice)");
  H->liveBytes -= it->second.first;
  H->live.erase(it);
  free(p);
}

// The cabinet a name opens: the first of that name (an input may repeat one,
// and a name with a NUL byte opens the one named by what comes before it).
const cabfuzz::FramedCabinet* Named(const std::string& name) {
  for (const cabfuzz::FramedCabinet& c : H->set.cabinets) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

int32_t Open(const char* path, int32_t flags, int32_t permission) {
  (void)flags;
  (void)permission;
  Handle h;
  if (path[0] == '*' && path[1] == '\0') {
    h.kind = Handle::Scratch;
  } else {
    if (strncmp(path, kPath, strlen(kPath)) != 0) return -1;
    const cabfuzz::FramedCabinet* c = Named(path + strlen(kPath));
    if (!c) return -1;
    h.data = c->data;
    h.size = c->size;
  }
  return H->handles.Add(std::move(h));
}

Handle* Find(int32_t handle) {
  return H->handles.Find(handle);
}

int32_t Read(int32_t handle, void* buffer, uint32_t count) {
  Handle* h = Find(handle);
  if (h->kind == Handle::Output) Fail("read from an output file");
  if (++H->reads > kReadBudget) return -1;
  if (h->kind == Handle::Scratch)
    return memoryfiles::ReadAt(h->scratch.data(), h->scratch.size(), &h->position, buffer, count);
  return memoryfiles::ReadAt(h->data, h->size, &h->position, buffer, count);
}

int32_t Write(int32_t handle, const void* buffer, uint32_t count) {
  Handle* h = Find(handle);
  Touch(buffer, count);
  if (h->kind == Handle::Cabinet) Fail("write to a cabinet");
  if (h->kind == Handle::Scratch)
    return memoryfiles::WriteAt(&h->scratch, &h->position, buffer, count, kScratchLimit);
  if (h->written + count > h->expected) Fail("output file written past its cbFile");
  ++h->writes;
  if ((H->set.control & 0x10) && h->writes == 2 && count > 0) {
    H->shortWrite = true;
    h->written += count - 1;
    return static_cast<int32_t>(count - 1);
  }
  h->written += count;
  return static_cast<int32_t>(count);
}

int32_t Close(int32_t handle) {
  H->handles.Remove(handle);
  return 0;
}

int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
  Handle* h = Find(handle);
  if (h->kind == Handle::Output) Fail("seek on an output file");
  return memoryfiles::SeekIn(h->kind == Handle::Cabinet ? h->size : h->scratch.size(), &h->position,
                             offset, origin);
}

int32_t Hook(CabBlockHookInfo* info) {
  if (info->kind == CabHookCabinet) {
    if (info->reserve && info->reserveSize != 0xFFFF) Touch(info->reserve, info->reserveSize);
  } else if (info->kind == CabHookFolder) {
    if (info->reserve) Touch(info->reserve, info->reserveSize);
  } else if (info->kind == CabHookBlock) {
    if (info->reserve) Touch(info->reserve, info->reserveSize);
    // dataSize counts both pieces of a split block; the piece shown starts
    // pieceOffset bytes into the block.
    if (info->dataSize < info->pieceOffset) Fail("hook data size below the piece offset");
    Touch(info->u2.data, info->dataSize - info->pieceOffset);
  } else {
    Fail("unknown hook kind");
  }
  return 0;
}

int32_t Notify(int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyCabinetOpened:
      H->needTries = 0;
      Touch(n->text1, strlen(n->text1));
      Touch(n->text2, strlen(n->text2));
      return 0;
    case CabNotifyContinuedFile:
      Touch(n->text1, strlen(n->text1));
      return 0;
    case CabNotifyFileStart: {
      Touch(n->text1, strlen(n->text1));
      ++H->fileStarts;
      if ((H->set.control & 0x02) && H->fileStarts % 2 == 0) return 0;
      Handle h;
      h.kind = Handle::Output;
      h.expected = static_cast<uint32_t>(n->size);
      ++H->opened;
      return H->handles.Add(std::move(h));
    }
    case CabNotifyFileDone: {
      Handle* h = Find(n->fileHandle);
      if (h->kind != Handle::Output) Fail("file done with a handle that is not an output file");
      if (h->written != h->expected) Fail("file done before all of cbFile was written");
      ++H->fileDones;
      if (H->fileDones == 1 && (H->set.control & 0x04)) {
        H->refusedDone = true;
        Close(n->fileHandle);  // answered 0: the handle is still ours
        return 0;
      }
      if (H->fileDones == 1 && (H->set.control & 0x08)) {
        H->abortedDone = true;
        return -1;  // the decoder closes it
      }
      Close(n->fileHandle);
      ++H->completed;
      return 1;
    }
    case CabNotifyNeedCabinet:
      if (n->errorCode != CabErrorNone) H->retriedCabinet = true;
      if (++H->needTries > kNeedCabinetTries) {
        H->refusedCabinet = true;
        return -1;
      }
      return 0;
    case CabNotifyFileList:
      return 0;
  }
  Fail("unknown notification kind");
}

// ---- Results against what was fed --------------------------------------------

uint32_t U16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return U16(p) | (U16(p + 2) << 16);
}

bool IsHeader(const cabfuzz::FramedCabinet& c) {
  return c.size >= 36 && memcmp(c.data, "MSCF", 4) == 0;
}

// Every stored failure names a code the decoder defines; only a bad version
// carries a detail.
void CheckStored(const CabError& error) {
  if (error.failed != 1) Fail("a failure without the error record's failed mark");
  if (error.code < CabErrorOpenFailed || error.code > CabErrorAborted)
    Fail("a failure stored with an unknown code");
  if (error.code != CabErrorBadVersion && error.detail != 0)
    Fail("a detail stored with a code other than CabErrorBadVersion");
}

void CheckIsCabinet(CabDecoder* d, int32_t fh, const cabfuzz::FramedCabinet& c, CabError* error) {
  *error = CabError{};
  CabinetInfo info;
  int32_t result = CabDecoderIsCabinet(d, fh, &info);
  const uint32_t version = IsHeader(c) ? U16(c.data + 24) : 0;
  if (!IsHeader(c)) {
    if (result != 0 || error->failed != 0) Fail("IsCabinet: no header, but not a plain 0");
    return;
  }
  if (version != 0x0103) {
    if (result != 0) Fail("IsCabinet: accepted a version other than 1.3");
    CheckStored(*error);
    if (error->code != CabErrorBadVersion || static_cast<uint32_t>(error->detail) != version)
      Fail("IsCabinet: a bad version without CabErrorBadVersion and its value");
    return;
  }
  if (result != 1 || error->failed != 0) Fail("IsCabinet: refused a version 1.3 header");
  const uint32_t flags = U16(c.data + 30);
  if (info.cbCabinet != U32(c.data + 8) || info.cFolders != U16(c.data + 26) ||
      info.cFiles != U16(c.data + 28) || info.setID != U16(c.data + 32) ||
      info.iCabinet != U16(c.data + 34) || info.hasPrev != static_cast<int32_t>(flags & 1) ||
      info.hasNext != static_cast<int32_t>(flags & 2) ||
      info.hasReserve != static_cast<int32_t>((flags >> 2) & 1))
    Fail("IsCabinet: CabinetInfo differs from the header bytes");
}

void CheckReadFolders(CabDecoder* d, int32_t fh, const cabfuzz::FramedCabinet& c, CabError* error) {
  *error = CabError{};
  CabFolderInfo folders[4];
  uint32_t count = 0;
  int32_t result = CabDecoderReadFolders(d, fh, folders, 4, &count);
  if (result == 0) {
    CheckStored(*error);
    if (error->code != CabErrorNotCabinet && error->code != CabErrorBadVersion &&
        error->code != CabErrorDamaged)
      Fail("ReadFolders: a failure with a code it does not name");
    return;
  }
  if (result != 1 || error->failed != 0) Fail("ReadFolders: a result other than 0 or 1");
  if (!IsHeader(c) || U16(c.data + 24) != 0x0103) Fail("ReadFolders: read a header it should not");
  if (count != U16(c.data + 26)) Fail("ReadFolders: folder count differs from cFolders");
}

void StartCopy(CabError* error) {
  *error = CabError{};
  H->needTries = 0;
  H->opened = H->completed = 0;
  H->refusedDone = H->abortedDone = H->shortWrite = H->refusedCabinet = false;
  H->retriedCabinet = false;
}

void CheckCopy(int32_t result, const CabError& error) {
  for (const auto& [id, h] : H->handles.open) {
    (void)id;
    if (h.kind == Handle::Output) Fail("Copy returned with an output file still open");
  }
  if (result == 0) {
    CheckStored(error);
    // The first refusal ends the walk, so its code is the one stored.
    if (H->shortWrite && error.code != CabErrorOutputFile)
      Fail("a short write failed without CabErrorOutputFile");
    if (H->refusedDone && error.code != CabErrorOutputFile)
      Fail("FileDone answered 0 failed without CabErrorOutputFile");
    if ((H->abortedDone || H->refusedCabinet) && error.code != CabErrorAborted)
      Fail("an answer of -1 failed without CabErrorAborted");
    return;
  }
  if (result != 1) Fail("Copy returned neither 0 nor 1");
  if (H->shortWrite || H->refusedDone || H->abortedDone || H->refusedCabinet)
    Fail("Copy succeeded although a callback refused");
  if (H->completed != H->opened) Fail("Copy succeeded with a started file not completed");
  // A next cabinet that failed to open and then opened on a later try leaves
  // the failed try's code behind; nothing else may.
  if (error.failed != 0 && !H->retriedCabinet) Fail("Copy succeeded but stored a failure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness harness;
  H = &harness;
  harness.set = cabfuzz::ParseFrame(data, size);
  uint8_t v = harness.set.control >> 5;
  harness.failAlloc = v == 0 ? 0 : uint64_t{1} << (v - 1);

  CabError error{};
  CabDecoder* d = CabDecoderCreate(Alloc, Free, Open, Read, Write, Close, Seek, 1, &error);
  if (d != nullptr) {
    for (const cabfuzz::FramedCabinet& c : harness.set.cabinets) {
      std::string path = std::string(kPath) + c.name;
      int32_t fh = Open(path.c_str(), CAB_OPEN_BINARY, 0);
      if (fh == -1) continue;
      CheckIsCabinet(d, fh, *Named(c.name.c_str()), &error);
      Seek(fh, 0, 0);
      CheckReadFolders(d, fh, *Named(c.name.c_str()), &error);
      Close(fh);
    }
    for (const cabfuzz::FramedCabinet& c : harness.set.cabinets) {
      StartCopy(&error);
      int32_t result = CabDecoderCopy(d, c.name.c_str(), kPath, 0, Notify,
                                      (harness.set.control & 1) ? Hook : nullptr, &harness);
      CheckCopy(result, error);
      CabErrorMessage(error.code);
    }
    CabDecoderDestroy(d);
  }
  if (!harness.live.empty()) {
    for (const auto& [p, info] : harness.live) {
      fprintf(stderr, "fuzz_cab_copy: leaked %u bytes from allocation %llu (of %llu)\n", info.first,
              static_cast<unsigned long long>(info.second),
              static_cast<unsigned long long>(harness.allocCalls));
    }
    Fail("memory leaked");
  }
  if (!harness.handles.open.empty()) Fail("handle left open");
  H = nullptr;
  return 0;
}
