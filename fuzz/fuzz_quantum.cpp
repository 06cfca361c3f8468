// fuzz_quantum.cpp: libFuzzer target for the Quantum decompressor.
//
// An input (framed as quantum_fuzz_frame.h says) picks a window size and
// gives a sequence of frames decoded one after another with one handle, as
// the engine decodes a folder; a frame may ask for a reset first.  The frames
// are decoded with the window in memory and, when the mode byte asks, once
// more through the paged window: the window's allocation is refused, a
// memory-backed spill file of this harness answers the spill request, and
// only the page buffers the mode grants are allocated.  Each frame's bytes
// sit in a buffer of exactly their length plus the engine's 16 bytes of zero
// padding, and each output buffer is exactly the length asked for, so the
// sanitizers see any access beyond them.
//
// Aborts when an entry returns an unexpected code or changes the output
// length, when memory or the spill file is left behind, when the spill file
// is used other than by whole pages, or when the paged window succeeds where
// the in-memory one fails or gives other bytes (until a paged failure; the
// two are compared again after the next reset).  Where the processor has the
// bit-manipulation instructions, the in-memory run is made with every build
// of the block loop it runs (baseline, bit-manipulation, AVX2), which must
// agree exactly.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codecs/quantum/quantum.h"
#include "codecs/quantum/quantum_state.h"  // QuantumCurrentState: the block loop's build
#include "fuzz/quantum_fuzz_frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Memory: counted, with the window refused in paged runs ------------------

struct Memory {
  uint32_t refuseSize = 0;  // 0: refuse nothing
  int64_t grantsLeft = -1;  // allocations after the refused window; -1: no limit
  bool windowRefused = false;
  int64_t live = 0;
};
Memory memory;

void* FuzzAlloc(uint32_t size) {
  if (memory.refuseSize != 0 && size == memory.refuseSize && !memory.windowRefused) {
    memory.windowRefused = true;
    return nullptr;
  }
  if (memory.windowRefused && memory.grantsLeft >= 0) {
    if (memory.grantsLeft == 0) return nullptr;
    --memory.grantsLeft;
  }
  void* p = malloc(size ? size : 1);
  if (p) ++memory.live;
  return p;
}

void FuzzFree(void* p) {
  if (!p) return;
  --memory.live;
  free(p);
}

// ---- The spill file: one memory-backed scratch file -------------------------

constexpr int32_t kSpillHandle = 7;
struct Spill {
  bool open = false;
  Bytes bytes;
  int64_t position = 0;
};
Spill spill;

int32_t FuzzOpen(const char* path, int32_t flags, int32_t permission) {
  if (path[0] != '*' || path[1] != '\0' || flags != 0x8102 || permission != 0x0180 || spill.open)
    abort();
  spill.open = true;
  spill.bytes.clear();
  spill.position = 0;
  return kSpillHandle;
}

int32_t FuzzSeek(int32_t h, int32_t offset, int32_t origin) {
  if (h != kSpillHandle || !spill.open || origin != 0 || offset < 0 || offset % 4096 != 0) abort();
  spill.position = offset;
  return offset;
}

int32_t FuzzRead(int32_t h, void* buffer, uint32_t count) {
  if (h != kSpillHandle || !spill.open || count != 4096) abort();
  // The decoder reads back only pages it has written.
  if (spill.position + count > static_cast<int64_t>(spill.bytes.size())) abort();
  memcpy(buffer, spill.bytes.data() + spill.position, count);
  spill.position += count;
  return static_cast<int32_t>(count);
}

int32_t FuzzWrite(int32_t h, const void* buffer, uint32_t count) {
  if (h != kSpillHandle || !spill.open || count != 4096) abort();
  if (spill.bytes.size() < static_cast<size_t>(spill.position + count))
    spill.bytes.resize(spill.position + count);
  memcpy(spill.bytes.data() + spill.position, buffer, count);
  spill.position += count;
  return static_cast<int32_t>(count);
}

int32_t FuzzClose(int32_t h) {
  if (h != kSpillHandle || !spill.open) abort();
  spill.open = false;
  return 0;
}

// ---- Decoding ---------------------------------------------------------------

struct Outcome {
  int32_t result;
  Bytes output;
};

// `build`: 0 the default (the widest the processor runs), 1 the baseline
// build, 2 the bit-manipulation build without AVX2.
std::vector<Outcome> DecodeAll(int windowBits, const std::vector<quantumfuzz::Frame>& frames,
                               int build = 0) {
  uint32_t blockSize = quantumfuzz::kMaxOutput, inputSize = 0;
  const QuantumParams params{windowBits, 0};
  void* handle = nullptr;
  if (QuantumCreate(&blockSize, &params, FuzzAlloc, FuzzFree, &inputSize, &handle, FuzzOpen,
                    FuzzRead, FuzzWrite, FuzzClose, FuzzSeek) != DecompressOk ||
      inputSize != quantumfuzz::kMaxInput) {
    abort();
  }
  if (build == 1) QuantumCurrentState()->bitInstructions = 0;
  if (build == 2) QuantumCurrentState()->avx2 = 0;
  std::vector<Outcome> outcomes;
  for (const quantumfuzz::Frame& f : frames) {
    if (f.reset && QuantumReset(handle) != DecompressOk) abort();
    fuzzsupport::FrameBuffers b(f, inputSize);
    uint32_t n = b.want;
    const int32_t r = QuantumDecompress(handle, b.input, b.length, b.output, &n);
    if ((r != DecompressOk && r != DecompressDataError) || n != b.want) abort();
    outcomes.push_back({r, Bytes(b.output, b.output + b.want)});
  }
  if (QuantumDestroy(handle) != DecompressOk) abort();
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int bits = quantumfuzz::WindowBits(data[0]);
  const std::vector<quantumfuzz::Frame> frames = quantumfuzz::ParseFrames(data, size);

  memory = Memory();
  const std::vector<Outcome> inMemory = DecodeAll(bits, frames);
  if (memory.live != 0 || spill.open) abort();
  if (DecompressHasBitInstructions()) {
    for (int build : {1, 2}) {
      const std::vector<Outcome> other = DecodeAll(bits, frames, build);
      for (size_t i = 0; i < frames.size(); ++i) {
        if (other[i].result != inMemory[i].result || other[i].output != inMemory[i].output) abort();
      }
    }
  }
  if (!(data[1] & quantumfuzz::kModePaged)) return 0;

  // The same frames through the paged window: the window is refused, then
  // the page table and the granted buffers are allocated.
  memory = Memory();
  memory.refuseSize = 1u << bits;
  const int buffers = quantumfuzz::PageBuffers(data[1]);
  memory.grantsLeft = buffers == 0 ? -1 : 1 + buffers;
  const std::vector<Outcome> paged = DecodeAll(bits, frames);
  if (memory.live != 0 || spill.open || !memory.windowRefused) abort();

  bool comparable = true;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].reset) comparable = true;
    if (!comparable) continue;
    if (paged[i].result == DecompressOk) {
      if (inMemory[i].result != DecompressOk || paged[i].output != inMemory[i].output) abort();
    } else {
      // A paged failure may be the window's own; the states part here.
      comparable = false;
    }
  }
  return 0;
}
