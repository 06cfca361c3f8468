// test_io.h: memory-backed callbacks for the decoder and the decompressors,
// with fault injection and accounting.
//
// The decoder's callbacks are plain function pointers without a context, so
// the state lives in one process-wide TestIo object (tests are single
// threaded).  Call testio::Reset() at the start of each test.
//
// What it gives:
//  - an in-memory file system: files by name, handles with positions;
//  - the Quantum spill request ("*" + window size) answered with an anonymous
//    in-memory scratch file that disappears when closed;
//  - an allocator that fails its Nth call, with every live block tracked;
//  - read, write, seek, open and close calls whose Nth call fails or (for
//    read and write) comes back short;
//  - handle accounting: every handle opened, closed exactly once.
#ifndef ORBIVANE_TESTS_SUPPORT_TEST_IO_H_
#define ORBIVANE_TESTS_SUPPORT_TEST_IO_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testio {

enum class Op { Alloc, Open, Read, Write, Close, Seek };
enum class FaultMode { Fail, Short };

struct Fault {
  Op op = Op::Read;
  uint64_t nth = 0;  // 1-based call number of `op` that misbehaves; 0: none
  FaultMode mode = FaultMode::Fail;
  bool sticky = false;  // every call from the nth on misbehaves
};

struct Stats {
  uint64_t calls[6] = {};  // per Op
  uint64_t liveAllocations = 0;
  uint64_t peakAllocatedBytes = 0;
  uint64_t allocatedBytes = 0;
  uint64_t openHandles = 0;
  uint64_t doubleCloses = 0;   // close of a handle not open
  uint64_t badHandleUses = 0;  // read/write/seek on a handle not open
  uint64_t spillOpens = 0;
  uint64_t largestAllocation = 0;
};

// Clears files, handles, allocations, faults and counters.
void Reset();

// Files.
void PutFile(const std::string& name, const std::vector<uint8_t>& bytes);
bool HasFile(const std::string& name);
const std::vector<uint8_t>& FileBytes(const std::string& name);  // empty when missing
void RemoveFile(const std::string& name);

// Output helpers: opens (creating or emptying) a file for writing and
// returns its handle, as a notification callback would.
int32_t CreateOutput(const std::string& name);

// Faults.  Several may be active at once.
void AddFault(const Fault& fault);
void ClearFaults();
// A rule that refuses some allocations (true: refuse) without counting as the
// injected fault, e.g. refusing a Quantum window while granting N page
// buffers.  An empty rule refuses nothing.
void SetAllocRule(std::function<bool(uint32_t size)> refuse);

// Called with the bytes of every write, from where the caller has them,
// before they are stored (Reset ends it).
void SetWriteWatch(std::function<void(const void* buffer, uint32_t count)> watch);

const Stats& GetStats();
// True when nothing is left allocated and no handle is open.
bool Clean();
// Human-readable summary of what is still allocated or open.
std::string Leftovers();

// The callbacks, with the decoder's signatures.
void* Alloc(uint32_t size);
void Free(void* memory);
int32_t Open(const char* path, int32_t flags, int32_t permission);
int32_t Read(int32_t handle, void* buffer, uint32_t count);
int32_t Write(int32_t handle, const void* buffer, uint32_t count);
int32_t Close(int32_t handle);
int32_t Seek(int32_t handle, int32_t offset, int32_t origin);

// Name and flags of each open call, in order (the spill request shows as "*").
struct OpenRecord {
  std::string name;
  int32_t flags;
  int32_t permission;
  uint32_t spillWindowSize;  // for "*" requests
};
const std::vector<OpenRecord>& Opens();

}  // namespace testio

#endif  // ORBIVANE_TESTS_SUPPORT_TEST_IO_H_
