// quantum.cpp: the Quantum decompressor's entry points, its state, the nine
// models, the in-memory window and the block loop.
//
// All decoding state lives in one QuantumState per thread, so one Quantum
// decoder can be alive per thread; a second create on the same thread is
// refused rather than allowed to share and corrupt the live one's state.  The
// handle carries the caller's callbacks; memory and the spill file are reached
// only through them.  A match that reaches back before its folder's first
// byte is corrupt data, so nothing of an earlier folder (or of the heap) is
// ever copied; the window is still cleared when it is set up and at every
// reset, so that no byte the decoder holds is left undefined.
#include "codecs/quantum/quantum.h"

#include <string.h>

#include "codecs/quantum/quantum_coder.h"
#include "codecs/quantum/quantum_state.h"

namespace {

// Zero at thread start: no decoder alive.
thread_local QuantumState quantumState;

constexpr int32_t kMinWindowBits = 10;
constexpr int32_t kMaxWindowBits = 21;

// The live handle of this thread, or null when `handle` is anything else.
// Only the live handle is read: anything else may be freed memory (a
// destroyed handle) or another thread's.
QuantumHandle* QuantumCheckHandle(QuantumState* s, void* handle) {
  QuantumHandle* h = static_cast<QuantumHandle*>(handle);
  if (h == nullptr || h != s->liveHandle || h->signature != kQuantumSignature) return nullptr;
  return h;
}

// Copies n (3 to 259) bytes between ranges that do not overlap, in a few
// fixed-size moves; the last move may rewrite bytes already copied, with the
// same values.
QUANTUM_INLINE void QuantumCopyDisjoint(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n >= 16) {
    for (uint32_t i = 0; i + 16 <= n; i += 16) memcpy(dst + i, src + i, 16);
    memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// The in-memory window's side of a block, held in locals while the block
// loop runs: the output routines then store only window bytes, and nothing
// they store can alias the cursor.  Bytes go to the window alone; the run
// written since the last flush is copied to the caller's output in one move
// when the ring wraps and when the block ends (whether or not it failed), so
// the output holds exactly the bytes the block produced, in order.
struct QuantumMemoryOutput {
  QuantumState* s;
  uint8_t* window;
  uint8_t* windowEnd;
  uint8_t* write;    // s->windowWrite, never at windowEnd
  uint8_t* flushed;  // the first window byte not yet in the output
  uint8_t* output;   // where that byte goes
  uint32_t mask;
  uint32_t left;      // bytes the block still owes
  uint32_t position;  // as s->position

  explicit QuantumMemoryOutput(QuantumState* state)
      : s(state),
        window(state->window),
        windowEnd(state->windowEnd),
        write(state->windowWrite),
        flushed(state->windowWrite),
        output(state->outputNext),
        mask(state->windowMask),
        left(state->outputLeft),
        position(state->position) {}

  uint32_t Left() const { return left; }
  uint32_t Position() const { return position; }
  void Stop() { left = 0; }

  // Copies the window's bytes from `flushed` up to `end` to the output.
  void Flush(const uint8_t* end) {
    const size_t n = static_cast<size_t>(end - flushed);
    memcpy(output, flushed, n);
    output += n;
  }

  // Moves `write` on to `next` (at most windowEnd), wrapping at the ring's
  // end after flushing the bytes up to it.
  QUANTUM_INLINE void Advance(uint8_t* next) {
    write = next;
    if (next == windowEnd) {
      Flush(next);
      write = window;
      flushed = window;
    }
  }

  QUANTUM_INLINE void PutLiteral(uint8_t byte) {
    --left;
    ++position;
    *write = byte;
    Advance(write + 1);
  }

  QUANTUM_INLINE void CopyMatch(uint32_t length, uint32_t offset) {
    if (left < length) {
      s->matchOverrun = 1;
      left = 0;
      return;
    }
    left -= length;
    position += length;
    const uint32_t size = mask + 1;
    const uint32_t to = static_cast<uint32_t>(write - window);
    const uint32_t from = (to - offset) & mask;
    uint8_t* dst = write;
    const uint8_t* src = window + from;

    // The fast paths give exactly the bytes of the byte-at-a-time copy below.
    // Neither range wraps round the ring there.
    if (from + length <= size && to + length <= size) {
      if (from + length <= to || to + length <= from) {
        QuantumCopyDisjoint(dst, src, length);
        Advance(dst + length);
        return;
      }
      if (from < to && to - from >= 8) {
        // The source runs at least 8 bytes behind: every 8-byte move reads
        // bytes already in place.
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) memcpy(dst + i, src + i, 8);
        for (; i < length; ++i) dst[i] = src[i];
        Advance(dst + length);
        return;
      }
    }

    // A byte at a time: a match whose offset is below its length repeats the
    // last offset bytes; an offset of the whole window rewrites the oldest
    // byte with itself.
    for (uint32_t i = 0; i < length; ++i) {
      const uint8_t b = *src++;
      if (src == windowEnd) src = window;
      *dst = b;
      Advance(dst + 1);
      dst = write;
    }
  }

  // Flushes the rest (possibly nothing, to a null output of length 0) and
  // stores the cursor back.
  void Finish() {
    if (write != flushed) Flush(write);
    s->windowWrite = write;
    s->outputNext = output;
    s->outputLeft = left;
    s->position = position;
  }
};

// The paged window's output routines, on the state itself.
struct QuantumPagedOutput {
  QuantumState* s;

  explicit QuantumPagedOutput(QuantumState* state) : s(state) {}
  uint32_t Left() const { return s->outputLeft; }
  uint32_t Position() const { return s->position; }
  void Stop() { s->outputLeft = 0; }
  void PutLiteral(uint8_t byte) { QuantumPagedPutLiteral(s, byte); }
  void CopyMatch(uint32_t length, uint32_t offset) { QuantumPagedCopyMatch(s, length, offset); }
  void Finish() {}
};

// Decodes one selector and the literal or match it introduces.  Every model is
// updated inside its QuantumDecodeIn, before the extra bits that follow it
// are read and before anything is written.  Each model is searched over the
// lanes its entries need: 7 selectors, 64 literals, 27 lengths, at most 24
// position slots for 3-byte matches and 42 for the others.
//
// Bits: the refill before the selector leaves at least 57, enough for two
// symbols' renormalisations (15 each) and a 3- or 4-byte match's 19 extra
// bits; a long match refills again before its position slot.  An overrun is
// noted by the caller, once per step.
template <typename Output>
QUANTUM_INLINE void QuantumDecodeStep(QuantumState* s, Output* out, QuantumCoder* c,
                                      QuantumInterval* r) {
  const int32_t selector = QuantumDecodeIn<8, true, false>(c, r, &s->selectorModel);
  if (selector < 4) {
    const int32_t v = QuantumDecodeIn<64, false, false>(c, r, &s->literalModels[selector]);
    out->PutLiteral(static_cast<uint8_t>(v + 64 * selector));
    return;
  }
  uint32_t length;
  int32_t slot;
  if (selector == 4) {
    length = 3;
    slot = QuantumDecodeIn<32, false, false>(c, r, &s->positionModel3);
  } else if (selector == 5) {
    length = 4;
    slot = QuantumDecodeIn<48, false, false>(c, r, &s->positionModel4);
  } else {
    const int32_t lslot = QuantumDecodeIn<32, false, false>(c, r, &s->lengthModel);
    length = kQuantumSlots.lengthBase[lslot] +
             QuantumShiftBits(c, kQuantumSlots.lengthExtraBits[lslot]) + kQuantumLongMatchMinimum;
    slot = QuantumDecodeIn<48, true, false>(c, r, &s->positionModelLong);
  }
  const uint32_t offset = kQuantumSlots.positionBase[slot] +
                          QuantumShiftBits(c, kQuantumSlots.positionExtraBits[slot]) + 1;
  // No offset exceeds the window, so once the window has been filled every
  // match is inside the folder; before that, one compare finds those that
  // reach behind its first byte.
  if (offset > out->Position() && !s->windowFull) {
    s->matchBeforeStart = 1;
    out->Stop();
    return;
  }
  out->CopyMatch(length, offset);
}

// Runs steps until the block's bytes are all produced or an error flag stops
// it: every step produces at least one byte or sets the bytes left to 0.  The
// coder and the output cursor live in locals meanwhile: nothing the output
// routines store can alias them, so they stay in registers.
template <typename Output>
QUANTUM_INLINE void QuantumRunSteps(QuantumState* s) {
  QuantumCoder c = s->coder;
  QuantumInterval r = QuantumIntervalOf(&c);
  Output out(s);
  while (out.Left() != 0 && !QuantumPastEnd(&c)) QuantumDecodeStep(s, &out, &c, &r);
  out.Finish();
  c.inputOverrun |= static_cast<uint32_t>(QuantumPastEnd(&c));
  QuantumStoreInterval(&c, r);
  s->coder = c;
}

template <typename Output>
void QuantumDecodeSteps(QuantumState* s) {
  QuantumRunSteps<Output>(s);
}

#if DECOMPRESS_BIT_CLONES
// The same loop with the bit-manipulation instructions: the renormalisation
// and the bit input shift by computed counts on every symbol.
template <typename Output>
DECOMPRESS_BIT_TARGET void QuantumDecodeStepsWithBitInstructions(QuantumState* s) {
  QuantumRunSteps<Output>(s);
}
#endif

// Where the build has SSE2, the same loop once more for processors with AVX2
// as well: the same SSE2 code in the three-operand (VEX) forms, which need no
// register copies, and with one-instruction broadcasts.
#if DECOMPRESS_BIT_CLONES && defined(__SSE2__)
#define QUANTUM_AVX2_CLONE 1
#define QUANTUM_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt")))
QUANTUM_AVX2_TARGET void QuantumDecodeStepsWithAvx2(QuantumState* s) {
  QuantumRunSteps<QuantumMemoryOutput>(s);
}

// Whether the processor has AVX2 and the operating system saves the 256-bit
// registers (XGETBV reads that without a call).
bool QuantumHasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const unsigned osxsaveAndAvx = (1u << 27) | (1u << 28);
  if ((c & osxsaveAndAvx) != osxsaveAndAvx) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < 7u) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 5)) != 0;
}
#endif

}  // namespace

QuantumState* QuantumCurrentState() {
  return &quantumState;
}

void* QuantumAlloc(QuantumState* s, uint32_t size) {
  return s->currentHandle->alloc(size);
}

void QuantumFree(QuantumState* s, void* block) {
  s->currentHandle->free(block);
}

void QuantumInitModels(QuantumState* s, int32_t windowBits) {
  const uint32_t w = 1u << windowBits;
  QuantumModelInit(&s->selectorModel, 7);
  for (QuantumModel& m : s->literalModels) QuantumModelInit(&m, 64);
  QuantumModelInit(&s->lengthModel, kQuantumLengthSlots);
  QuantumModelInit(&s->positionModelLong, QuantumSlotsBelow(w));
  QuantumModelInit(&s->positionModel3, QuantumSlotsBelow(w < 4096u ? w : 4096u));
  QuantumModelInit(&s->positionModel4, QuantumSlotsBelow(w < 262144u ? w : 262144u));
}

bool QuantumStateInit(QuantumState* s, int32_t windowBits) {
  s->position = 0;
  s->windowFull = 0;
  s->windowFailed = 0;
  s->bitInstructions = DecompressHasBitInstructions() ? 1 : 0;
#if QUANTUM_AVX2_CLONE
  s->avx2 = s->bitInstructions && QuantumHasAvx2() ? 1 : 0;
#else
  s->avx2 = 0;
#endif
  s->windowBits = static_cast<uint8_t>(windowBits);
  s->windowSize = 1u << windowBits;
  s->windowMask = s->windowSize - 1;
  s->window = static_cast<uint8_t*>(QuantumAlloc(s, s->windowSize));
  if (s->window != nullptr) {
    memset(s->window, 0, s->windowSize);
    s->windowWrite = s->window;
    s->windowEnd = s->window + s->windowSize;
  } else {
    if (!QuantumSpillOpen(s)) return false;
    s->windowWrite = nullptr;
    s->windowEnd = nullptr;
  }
  QuantumInitModels(s, windowBits);
  return true;
}

void QuantumStateReset(QuantumState* s) {
  s->position = 0;
  s->windowFull = 0;
  s->windowWrite = s->window;
  s->windowFailed = 0;
  if (s->window != nullptr) {
    memset(s->window, 0, s->windowSize);
  } else {
    QuantumSpillReset(s);
  }
  QuantumInitModels(s, s->windowBits);
}

void QuantumStateRelease(QuantumState* s) {
  if (s->window != nullptr) {
    QuantumFree(s, s->window);
    s->window = nullptr;
  } else {
    QuantumSpillClose(s);
  }
  s->windowWrite = nullptr;
  s->windowEnd = nullptr;
}

bool QuantumDecodeBlock(QuantumState* s, const uint8_t* input, uint32_t inputLength,
                        uint8_t* output, uint32_t outputLength) {
  // After a paged-window failure the window is undefined until the reset, so
  // nothing more is decoded through it.
  if (s->windowFailed) return false;
  s->outputLeft = outputLength;
  s->outputNext = output;
  s->matchOverrun = 0;
  s->matchBeforeStart = 0;
  // Tested here, once a block, so that `position` wrapping round 2^32 in a
  // very long folder never makes the window look empty again.
  if (s->position >= s->windowSize) s->windowFull = 1;
  QuantumInputStart(&s->coder, input, inputLength);
  QuantumCoderStart(&s->coder);
  // The window mode was fixed at create.
  if (s->window != nullptr) {
#if DECOMPRESS_BIT_CLONES
#if QUANTUM_AVX2_CLONE
    if (s->bitInstructions && s->avx2) {
      QuantumDecodeStepsWithAvx2(s);
    } else
#endif
        if (s->bitInstructions) {
      QuantumDecodeStepsWithBitInstructions<QuantumMemoryOutput>(s);
    } else {
      QuantumDecodeSteps<QuantumMemoryOutput>(s);
    }
#else
    QuantumDecodeSteps<QuantumMemoryOutput>(s);
#endif
  } else {
    QuantumDecodeSteps<QuantumPagedOutput>(s);
  }
  return !(s->coder.inputOverrun || s->matchOverrun || s->matchBeforeStart || s->windowFailed);
}

int32_t QuantumCreate(uint32_t* blockSize, const void* params, DecompressAllocFn alloc,
                      DecompressFreeFn free, uint32_t* inputBufferSize, void** handle,
                      DecompressOpenFn open, DecompressReadFn read, DecompressWriteFn write,
                      DecompressCloseFn close, DecompressSeekFn seek) {
  if (blockSize == nullptr || params == nullptr || inputBufferSize == nullptr)
    return DecompressBadParameter;
  QuantumParams p;
  memcpy(&p, params, sizeof p);
  if (p.windowBits < kMinWindowBits || p.windowBits > kMaxWindowBits) return DecompressBadParameter;
  if (*blockSize == 0 || *blockSize > kDecompressMaxBlock) *blockSize = kDecompressMaxBlock;
  *inputBufferSize = *blockSize + kQuantumInputSlack;
  if (handle == nullptr) return DecompressOk;

  *handle = nullptr;
  QuantumState* s = &quantumState;
  // One state per thread: a second decoder would share it.
  if (s->liveHandle != nullptr) return DecompressNoMemory;
  if (alloc == nullptr || free == nullptr) return DecompressNoMemory;
  QuantumHandle* h = static_cast<QuantumHandle*>(alloc(sizeof(QuantumHandle)));
  if (h == nullptr) return DecompressNoMemory;
  h->alloc = alloc;
  h->free = free;
  h->open = open;
  h->read = read;
  h->write = write;
  h->close = close;
  h->seek = seek;
  h->maxBlockSize = *blockSize;
  h->signature = kQuantumSignature;
  s->currentHandle = h;
  if (!QuantumStateInit(s, p.windowBits)) {
    s->currentHandle = nullptr;
    h->signature = 0;
    free(h);
    return DecompressNoMemory;
  }
  s->liveHandle = h;
  *handle = h;
  return DecompressOk;
}

int32_t QuantumDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t* outputLength) {
  QuantumState* s = &quantumState;
  QuantumHandle* h = QuantumCheckHandle(s, handle);
  if (h == nullptr) return DecompressBadHandle;
  s->currentHandle = h;
  if (outputLength == nullptr) return DecompressBadParameter;
  if (*outputLength > h->maxBlockSize) return DecompressTooLarge;
  if ((input == nullptr && inputLength != 0) || (output == nullptr && *outputLength != 0))
    return DecompressBadParameter;
  return QuantumDecodeBlock(s, input, inputLength, output, *outputLength) ? DecompressOk
                                                                          : DecompressDataError;
}

int32_t QuantumReset(void* handle) {
  QuantumState* s = &quantumState;
  QuantumHandle* h = QuantumCheckHandle(s, handle);
  if (h == nullptr) return DecompressBadHandle;
  s->currentHandle = h;
  QuantumStateReset(s);
  return DecompressOk;
}

int32_t QuantumDestroy(void* handle) {
  QuantumState* s = &quantumState;
  QuantumHandle* h = QuantumCheckHandle(s, handle);
  if (h == nullptr) return DecompressBadHandle;
  s->currentHandle = h;
  QuantumStateRelease(s);
  h->signature = 0;
  s->liveHandle = nullptr;
  s->currentHandle = nullptr;
  h->free(h);
  return DecompressOk;
}
