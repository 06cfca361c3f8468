// fuzz_cab_copy.cpp: libFuzzer target for the extraction walk.
//
// Takes a set of up to three cabinets from the input (cab_set_frame.h), and
// runs the public decoder over it the way a host would: CabDecoderIsCabinet
// and CabDecoderReadFolders on every cabinet, then CabDecoderCopy on every
// cabinet in turn through one decoder, with memory-backed callbacks of its
// own.  It aborts, so that libFuzzer reports the input, when the decoder
// leaks memory or a handle, frees or closes something twice, uses a handle
// that is not open, or writes an output file past the length it announced
// (or ends a file short of it).  Budgets on reads and memory keep hostile
// inputs from running long.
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
  std::map<int32_t, Handle> handles;
  int32_t nextHandle = 10;
  std::unordered_map<void*, std::pair<uint32_t, uint64_t>> live;  // size, call number
  uint64_t liveBytes = 0;
  uint64_t allocCalls = 0, failAlloc = 0;
  uint64_t reads = 0;
  int needTries = 0;
  uint64_t fileStarts = 0, fileDones = 0;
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

int32_t Open(const char* path, int32_t flags, int32_t permission) {
  (void)flags;
  (void)permission;
  Handle h;
  if (path[0] == '*' && path[1] == '\0') {
    h.kind = Handle::Scratch;
  } else {
    if (strncmp(path, kPath, strlen(kPath)) != 0) return -1;
    const char* name = path + strlen(kPath);
    bool found = false;
    for (const cabfuzz::FramedCabinet& c : H->set.cabinets) {
      if (c.name == name) {
        h.data = c.data;
        h.size = c.size;
        found = true;
        break;
      }
    }
    if (!found) return -1;
  }
  int32_t id = H->nextHandle++;
  H->handles[id] = std::move(h);
  return id;
}

Handle* Find(int32_t handle) {
  auto it = H->handles.find(handle);
  if (it == H->handles.end()) Fail("use of a handle that is not open");
  return &it->second;
}

int32_t Read(int32_t handle, void* buffer, uint32_t count) {
  Handle* h = Find(handle);
  if (h->kind == Handle::Output) Fail("read from an output file");
  if (++H->reads > kReadBudget) return -1;
  const uint8_t* data = h->kind == Handle::Cabinet ? h->data : h->scratch.data();
  size_t size = h->kind == Handle::Cabinet ? h->size : h->scratch.size();
  if (h->position >= static_cast<int64_t>(size)) return 0;
  size_t n = size - static_cast<size_t>(h->position);
  if (n > count) n = count;
  memcpy(buffer, data + h->position, n);
  h->position += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

int32_t Write(int32_t handle, const void* buffer, uint32_t count) {
  Handle* h = Find(handle);
  Touch(buffer, count);
  if (h->kind == Handle::Cabinet) Fail("write to a cabinet");
  if (h->kind == Handle::Scratch) {
    size_t end = static_cast<size_t>(h->position) + count;
    if (end > kScratchLimit) return -1;
    if (end > h->scratch.size()) h->scratch.resize(end);
    memcpy(h->scratch.data() + h->position, buffer, count);
    h->position = static_cast<int64_t>(end);
    return static_cast<int32_t>(count);
  }
  if (h->written + count > h->expected) Fail("output file written past its cbFile");
  ++h->writes;
  if ((H->set.control & 0x10) && h->writes == 2 && count > 0) {
    h->written += count - 1;
    return static_cast<int32_t>(count - 1);
  }
  h->written += count;
  return static_cast<int32_t>(count);
}

int32_t Close(int32_t handle) {
  auto it = H->handles.find(handle);
  if (it == H->handles.end()) Fail("close of a handle that is not open (or closed twice)");
  H->handles.erase(it);
  return 0;
}

int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
  Handle* h = Find(handle);
  if (h->kind == Handle::Output) Fail("seek on an output file");
  int64_t size = h->kind == Handle::Cabinet ? static_cast<int64_t>(h->size)
                                            : static_cast<int64_t>(h->scratch.size());
  int64_t base = origin == 0 ? 0 : origin == 1 ? h->position : origin == 2 ? size : -1;
  if (base < 0) return -1;
  int64_t to = base + offset;
  if (to < 0 || to > 0x7FFFFFFF) return -1;
  h->position = to;
  return static_cast<int32_t>(to);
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
      int32_t id = H->nextHandle++;
      H->handles[id] = std::move(h);
      return id;
    }
    case CabNotifyFileDone: {
      Handle* h = Find(n->fileHandle);
      if (h->kind != Handle::Output) Fail("file done with a handle that is not an output file");
      if (h->written != h->expected) Fail("file done before all of cbFile was written");
      ++H->fileDones;
      if (H->fileDones == 1 && (H->set.control & 0x04)) {
        Close(n->fileHandle);  // answered 0: the handle is still ours
        return 0;
      }
      if (H->fileDones == 1 && (H->set.control & 0x08)) return -1;  // the decoder closes it
      Close(n->fileHandle);
      return 1;
    }
    case CabNotifyNeedCabinet:
      return ++H->needTries > kNeedCabinetTries ? -1 : 0;
    case CabNotifyFileList:
      return 0;
  }
  Fail("unknown notification kind");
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
      CabinetInfo info;
      CabDecoderIsCabinet(d, fh, &info);
      Seek(fh, 0, 0);
      CabFolderInfo folders[4];
      uint32_t count = 0;
      CabDecoderReadFolders(d, fh, folders, 4, &count);
      Close(fh);
    }
    for (const cabfuzz::FramedCabinet& c : harness.set.cabinets) {
      harness.needTries = 0;
      CabDecoderCopy(d, c.name.c_str(), kPath, 0, Notify,
                     (harness.set.control & 1) ? Hook : nullptr, &harness);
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
  if (!harness.handles.empty()) Fail("handle left open");
  H = nullptr;
  return 0;
}
