// test_io.cpp: the memory-backed, fault-injecting callbacks of test_io.h.
//
// Everything here is test-only state in one object; it touches no real file.
#include "tests/support/test_io.h"

#include <string.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace testio {
namespace {

// Serves open, read, write, seek, close and allocation calls from maps held in one shared State,
// which the test sets up beforehand and inspects afterwards. A name leads to a MemFile and a
// handle to an OpenFile sharing that MemFile, so bytes written through a handle are seen at once
// under the name and by other handles on it. The callbacks pass through Hit, which counts the call
// and picks a fault; read, write and seek then resolve the handle with Find. Reset must come
// between independent cases, because counters, faults and leftovers otherwise carry over.
struct MemFile {
  std::vector<uint8_t> bytes;
};

struct OpenFile {
  std::shared_ptr<MemFile> file;
  int64_t position = 0;
  bool writable = false;
  bool readable = true;
};

struct State {
  std::map<std::string, std::shared_ptr<MemFile>> files;
  std::map<int32_t, OpenFile> handles;
  std::map<void*, uint32_t> allocations;
  std::vector<Fault> faults;
  std::function<bool(uint32_t)> allocRule;
  std::function<void(const void*, uint32_t)> writeWatch;
  std::vector<OpenRecord> opens;
  Stats stats;
  int32_t nextHandle = 3;  // 0 to 2 look like the standard streams
};

State& S() {
  static State* state = new State();  // never destroyed: tests may run to exit
  return *state;
}

// Returns the fault that hits this call of `op`, counting the call.
const Fault* Hit(Op op) {
  State& s = S();
  uint64_t n = ++s.stats.calls[static_cast<int>(op)];
  for (const Fault& f : s.faults) {
    if (f.op != op || f.nth == 0) continue;
    if (n == f.nth || (f.sticky && n > f.nth)) return &f;
  }
  return nullptr;
}

OpenFile* Find(int32_t handle) {
  auto it = S().handles.find(handle);
  if (it == S().handles.end()) {
    ++S().stats.badHandleUses;
    return nullptr;
  }
  return &it->second;
}

}  // namespace

// Blocks are freed before the state is replaced, since the map holds the record of them. Pointers
// and handles from before the call must not be used after it; handle numbers start over.
void Reset() {
  State& s = S();
  for (auto& [p, size] : s.allocations) std::free(p);
  s = State();
}

void SetWriteWatch(std::function<void(const void* buffer, uint32_t count)> watch) {
  S().writeWatch = std::move(watch);
}

// Installs a new MemFile, so handles already open on the old one keep the old bytes.
void PutFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto f = std::make_shared<MemFile>();
  f->bytes = bytes;
  S().files[name] = f;
}

bool HasFile(const std::string& name) {
  return S().files.count(name) != 0;
}

// The reference is into the live file, so copy the bytes if the file may be written, replaced or
// removed while they are needed.
const std::vector<uint8_t>& FileBytes(const std::string& name) {
  static const std::vector<uint8_t> empty;
  auto it = S().files.find(name);
  return it == S().files.end() ? empty : it->second->bytes;
}

void RemoveFile(const std::string& name) {
  S().files.erase(name);
}

// Goes through Open, so it is counted, recorded in Opens and subject to open faults like a
// decoder's own call.
int32_t CreateOutput(const std::string& name) {
  return Open(name.c_str(), 0x8000 | 0x0100 | 0x0001, 0x180);
}

void AddFault(const Fault& fault) {
  S().faults.push_back(fault);
}
void ClearFaults() {
  S().faults.clear();
}
void SetAllocRule(std::function<bool(uint32_t)> refuse) {
  S().allocRule = std::move(refuse);
}

const Stats& GetStats() {
  return S().stats;
}

bool Clean() {
  return S().allocations.empty() && S().handles.empty();
}

std::string Leftovers() {
  std::ostringstream out;
  for (auto& [p, size] : S().allocations) out << "block of " << size << " bytes; ";
  for (auto& [h, f] : S().handles) out << "handle " << h << "; ";
  return out.str();
}

const std::vector<OpenRecord>& Opens() {
  return S().opens;
}

void* Alloc(uint32_t size) {
  State& s = S();
  // Either fault mode refuses the allocation; there is no short form here. A call the rule refuses
  // below has already been counted.
  if (Hit(Op::Alloc)) return nullptr;
  if (s.allocRule && s.allocRule(size)) return nullptr;
  // Fill with a pattern so that reads of uninitialised memory show up as
  // wrong bytes rather than lucky zeros.
  void* p = std::malloc(size ? size : 1);
  if (!p) return nullptr;
  memset(p, 0xA5, size);
  s.allocations[p] = size;
  ++s.stats.liveAllocations;
  s.stats.allocatedBytes += size;
  if (s.stats.allocatedBytes > s.stats.peakAllocatedBytes)
    s.stats.peakAllocatedBytes = s.stats.allocatedBytes;
  if (size > s.stats.largestAllocation) s.stats.largestAllocation = size;
  return p;
}

void Free(void* memory) {
  if (!memory) return;
  State& s = S();
  auto it = s.allocations.find(memory);
  if (it == s.allocations.end()) std::abort();  // freeing what was not allocated here
  s.stats.allocatedBytes -= it->second;
  --s.stats.liveAllocations;
  s.allocations.erase(it);
  std::free(memory);
}

int32_t Open(const char* path, int32_t flags, int32_t permission) {
  State& s = S();
  OpenRecord record{path, flags, permission, 0};
  bool spill = path[0] == '*' && path[1] == '\0';
  if (spill) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path) + 2;
    // The window size follows the terminator as four little-endian bytes: 00 00 20 00 gives 0x20
    // << 16 = 2097152. The caller's buffer must therefore hold six bytes.
    record.spillWindowSize =
        p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  // Recorded before anything can fail, so Opens also lists refused attempts.
  s.opens.push_back(record);
  if (Hit(Op::Open)) return -1;
  OpenFile of;
  int access = flags & 3;
  of.writable = access == 1 || access == 2;
  of.readable = access == 0 || access == 2;
  if (spill) {
    ++s.stats.spillOpens;
    of.file = std::make_shared<MemFile>();  // anonymous: gone when closed
  } else {
    auto it = s.files.find(path);
    if (it == s.files.end()) {
      if (!(flags & 0x0100)) return -1;
      auto f = std::make_shared<MemFile>();
      s.files[path] = f;
      of.file = f;
    } else {
      of.file = it->second;
    }
  }
  // Numbers are not reused before Reset, so a stale handle cannot pass for a newer one.
  int32_t h = s.nextHandle++;
  s.handles[h] = of;
  ++s.stats.openHandles;
  return h;
}

int32_t Read(int32_t handle, void* buffer, uint32_t count) {
  const Fault* f = Hit(Op::Read);
  OpenFile* of = Find(handle);
  if (!of || !of->readable) return -1;
  if (f && f->mode == FaultMode::Fail) return -1;
  int64_t size = static_cast<int64_t>(of->file->bytes.size());
  int64_t avail = of->position < size ? size - of->position : 0;
  // With 10 bytes, position 8 and count 5, this gives 2, and a short fault makes it 1. At or past
  // the end it is 0.
  int64_t n = avail < count ? avail : count;
  if (f && f->mode == FaultMode::Short && n > 0) n -= 1;
  if (n > 0) memcpy(buffer, of->file->bytes.data() + of->position, static_cast<size_t>(n));
  of->position += n;
  return static_cast<int32_t>(n);
}

int32_t Write(int32_t handle, const void* buffer, uint32_t count) {
  const Fault* f = Hit(Op::Write);
  OpenFile* of = Find(handle);
  if (!of || !of->writable) return -1;
  if (f && f->mode == FaultMode::Fail) return -1;
  uint32_t n = count;
  if (f && f->mode == FaultMode::Short && n > 0) n -= 1;
  // The watch gets the count left after a short fault, not the count requested.
  if (S().writeWatch) S().writeWatch(buffer, n);
  std::vector<uint8_t>& bytes = of->file->bytes;
  // Writing past the end fills the gap with zeros: size 4, position 10 and 3 bytes give size 13,
  // with bytes 4 to 9 zero.
  if (bytes.size() < static_cast<size_t>(of->position) + n) bytes.resize(of->position + n);
  if (n) memcpy(bytes.data() + of->position, buffer, n);
  of->position += n;
  return static_cast<int32_t>(n);
}

int32_t Close(int32_t handle) {
  State& s = S();
  const Fault* f = Hit(Op::Close);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) {
    ++s.stats.doubleCloses;
    return -1;
  }
  // The handle is gone even when the close reports failure, as with the
  // runtime's close.
  s.handles.erase(it);
  --s.stats.openHandles;
  return f ? -1 : 0;
}

int32_t Seek(int32_t handle, int32_t offset, int32_t origin) {
  const Fault* f = Hit(Op::Seek);
  OpenFile* of = Find(handle);
  if (!of || f) return -1;
  int64_t base = origin == 0   ? 0
                 : origin == 1 ? of->position
                               : static_cast<int64_t>(of->file->bytes.size());
  int64_t target = base + offset;
  // Positions past the end are allowed, but the result must fit the 32-bit return value. A refused
  // seek leaves the position as it was.
  if (target < 0 || target > INT32_MAX) return -1;
  of->position = target;
  return static_cast<int32_t>(target);
}

}  // namespace testio
