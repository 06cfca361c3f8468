// fuzz_roundtrip.cpp: libFuzzer target that writes a cabinet (or a set) and
// reads it back.
//
// The input names files, their folder layout and methods, and the writer's
// options (roundtrip_frame.h).  The target writes them with the cabinet
// writer, then extracts every cabinet of the output in turn through one
// decoder over memory, as a host extracting a set does, and aborts, so that
// libFuzzer reports the input, unless every file comes back exactly once, in
// the order written, with its name, bytes, date, time and attributes (the
// run-after-extraction bit as CabNotifyFileDone reports it).  It also aborts
// on a leak, a handle left open, or any CabDecoderCopy that fails; and when
// the writer refuses an input it should take (a set too small for its blocks
// is the only refusal allowed) or makes a cabinet larger than the limit.
// Touches nothing but memory.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cab/cab.h"
#include "fuzz/memory_files.h"
#include "fuzz/roundtrip_frame.h"
#include "writer/cab_writer.h"

namespace {

constexpr size_t kScratchLimit = 8u << 20;  // bytes of one spill file

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "fuzz_roundtrip: %s\n", what);
  abort();
}

struct Extracted {
  std::string name;
  std::vector<uint8_t> data;
  uint16_t date = 0, time = 0, attribs = 0;
  int32_t size = 0;     // cbFile as CabNotifyFileStart gave it
  int32_t runFlag = 0;  // CabNotifyFileDone's size
  uint16_t doneAttribs = 0;
};

struct Handle {
  enum Kind { Cabinet, Output, Scratch } kind = Cabinet;
  const std::vector<uint8_t>* cabinet = nullptr;
  std::vector<uint8_t> bytes;  // Scratch
  size_t output = 0;           // Output: index into Harness::extracted
  int64_t position = 0;
};

struct Harness {
  // A small limit makes sets of thousands of cabinets; finding each by a
  // walk over all their names would cost more than reading them.
  std::map<std::string, const std::vector<uint8_t>*> byName;
  memoryfiles::HandleTable<Handle> handles{"fuzz_roundtrip"};
  std::map<void*, uint32_t> live;
  std::vector<Extracted> extracted;
  std::vector<bool> done;
  bool failedNeed = false;
};

Harness* H;

void* Alloc(uint32_t size) {
  void* p = malloc(size ? size : 1);
  if (p) H->live[p] = size;
  return p;
}

void Free(void* p) {
  if (!p) return;
  if (H->live.erase(p) != 1) Fail("free of memory not allocated (or freed twice)");
  free(p);
}

Handle* Find(int32_t handle) {
  return H->handles.Find(handle);
}

int32_t Open(const char* path, int32_t, int32_t) {
  Handle h;
  if (path[0] == '*' && path[1] == '\0') {
    h.kind = Handle::Scratch;
  } else {
    auto found = H->byName.find(path);
    if (found == H->byName.end()) return -1;
    h.cabinet = found->second;
  }
  return H->handles.Add(std::move(h));
}

const std::vector<uint8_t>& Contents(Handle* h) {
  if (h->kind == Handle::Output) Fail("read or seek on an output file");
  return h->kind == Handle::Cabinet ? *h->cabinet : h->bytes;
}

int32_t Read(int32_t handle, void* buffer, uint32_t count) {
  Handle* h = Find(handle);
  const std::vector<uint8_t>& data = Contents(h);
  return memoryfiles::ReadAt(data.data(), data.size(), &h->position, buffer, count);
}

int32_t Write(int32_t handle, const void* buffer, uint32_t count) {
  Handle* h = Find(handle);
  const uint8_t* b = static_cast<const uint8_t*>(buffer);
  if (h->kind == Handle::Cabinet) Fail("write to a cabinet");
  if (h->kind == Handle::Output) {
    std::vector<uint8_t>& out = H->extracted[h->output].data;
    out.insert(out.end(), b, b + count);
    return static_cast<int32_t>(count);
  }
  int32_t written = memoryfiles::WriteAt(&h->bytes, &h->position, buffer, count, kScratchLimit);
  if (written == -1) Fail("spill file larger than any window");
  return written;
}

int32_t Close(int32_t handle) {
  H->handles.Remove(handle);
  return 0;
}

int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
  Handle* h = Find(handle);
  return memoryfiles::SeekIn(Contents(h).size(), &h->position, offset, origin);
}

int32_t Notify(int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyCabinetOpened:
    case CabNotifyContinuedFile:
    case CabNotifyFileList:
      return 0;
    case CabNotifyFileStart: {
      Extracted e;
      e.name = n->text1;
      e.date = n->date;
      e.time = n->time;
      e.attribs = n->attribs;
      e.size = n->size;
      H->extracted.push_back(std::move(e));
      H->done.push_back(false);
      Handle h;
      h.kind = Handle::Output;
      h.output = H->extracted.size() - 1;
      return H->handles.Add(std::move(h));
    }
    case CabNotifyFileDone: {
      Handle* h = Find(n->fileHandle);
      if (h->kind != Handle::Output) Fail("file done with a handle that is not an output file");
      Extracted& e = H->extracted[h->output];
      if (e.name != n->text1) Fail("file done under another name than it started");
      e.runFlag = n->size;
      e.doneAttribs = n->attribs;
      H->done[h->output] = true;
      Close(n->fileHandle);
      return 1;
    }
    case CabNotifyNeedCabinet:
      // Every cabinet of the set is there: a failed try is a fault.
      if (n->errorCode != CabErrorNone) {
        H->failedNeed = true;
        return -1;
      }
      return 0;
  }
  Fail("unknown notification kind");
}

void Check(bool ok, const char* what, size_t index) {
  if (!ok) {
    fprintf(stderr, "fuzz_roundtrip: file %zu: %s\n", index, what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const roundtrip::WriterInput in = roundtrip::ToWriterInput(roundtrip::Parse(data, size));
  std::vector<cabwriter::CabinetImage> images;
  try {
    images = cabwriter::WriteCabinets(in.folders, in.options);
  } catch (const std::invalid_argument& e) {
    if (in.options.maxCabinetSize == 0) {
      fprintf(stderr, "fuzz_roundtrip: the writer refused: %s\n", e.what());
      abort();
    }
    return 0;  // a cabinet size too small for these blocks
  }
  for (const cabwriter::CabinetImage& image : images) {
    if (in.options.maxCabinetSize != 0 && image.bytes.size() > in.options.maxCabinetSize)
      Fail("the writer made a cabinet larger than maxCabinetSize");
  }

  Harness harness;
  H = &harness;
  for (const cabwriter::CabinetImage& image : images) harness.byName[image.name] = &image.bytes;
  CabError error{};
  CabDecoder* d = CabDecoderCreate(Alloc, Free, Open, Read, Write, Close, Seek, 1, &error);
  if (!d) Fail("CabDecoderCreate failed");
  for (const cabwriter::CabinetImage& image : images) {
    if (CabDecoderCopy(d, image.name.c_str(), "", 0, Notify, nullptr, &harness) != 1) {
      fprintf(stderr, "fuzz_roundtrip: CabDecoderCopy(%s) of a set of %zu failed: %d %s%s\n",
              image.name.c_str(), images.size(), error.code, CabErrorMessage(error.code),
              harness.failedNeed ? " (the next cabinet did not open)" : "");
      abort();
    }
  }
  CabDecoderDestroy(d);
  if (!harness.live.empty()) Fail("memory leaked");
  if (!harness.handles.open.empty()) Fail("handle left open");

  size_t k = 0;
  for (const cabwriter::FolderEntry& folder : in.folders) {
    for (const cabwriter::FileEntry& f : folder.files) {
      Check(k < harness.extracted.size(), "not extracted", k);
      const Extracted& e = harness.extracted[k];
      Check(harness.done[k], "started but never done", k);
      Check(e.name == f.name, "name differs", k);
      Check(e.size == static_cast<int32_t>(f.data.size()), "cbFile differs", k);
      Check(e.data == f.data, "bytes differ", k);
      Check(e.date == f.date && e.time == f.time, "date or time differs", k);
      Check(e.attribs == f.attribs, "attribs differ at the start", k);
      Check(e.doneAttribs == (f.attribs & ~0x40) && e.runFlag == ((f.attribs & 0x40) ? 1 : 0),
            "attribs or run mark differ when done", k);
      ++k;
    }
  }
  Check(k == harness.extracted.size(), "extracted more files than written", k);
  H = nullptr;
  return 0;
}
