// quantum_state.h: the records of the Quantum decompressor and its internal
// operations, shared by the coder (quantum_coder.*), the handle and block
// loop (quantum.cpp) and the paged window (paged_window.cpp).
//
// The decoder keeps all decoding state in one QuantumState per thread.  The
// entry points fetch the current thread's state once and hand it down, so
// every internal operation takes the state as its first argument; a test can
// equally drive the operations on a QuantumState of its own.
//
// Nothing here calls the operating system: memory and the spill file are
// reached only through the callbacks kept in the live QuantumHandle.
#ifndef ORBIVANE_CODECS_QUANTUM_QUANTUM_STATE_H_
#define ORBIVANE_CODECS_QUANTUM_QUANTUM_STATE_H_

#include <stdint.h>

#include "codecs/decompressor.h"

// ---- Adaptive models --------------------------------------------------------

// The model is searched and updated a lane group of eight 16-bit entries at a
// time where SSE2 is available.
constexpr int32_t kQuantumLanes = 8;
// 64 symbols and the terminator, rounded up to whole lane groups.
constexpr int32_t kQuantumModelSlots = 72;

// One adaptive frequency model.  Entry k (0 .. entries-1, in search order)
// has cumulative frequency cumFreq[k] (its own frequency plus that of every
// later entry) and value symbol[k]; entry `entries` is the terminator, with
// cumFreq 0 and symbol `entries`.  cumFreq strictly decreases up to the
// terminator and is 0 after it, to the end of the array.  A total never
// exceeds 3808, so 16 bits hold every value.
struct QuantumModel {
  int32_t entries;       // 1 to 64
  int32_t rescalesLeft;  // the rescale that brings it to 0 is a full rebuild
  alignas(16) int16_t cumFreq[kQuantumModelSlots];
  uint8_t symbol[kQuantumModelSlots];
};

constexpr int32_t kQuantumMaxModelEntries = 64;
// A model whose total passes this is rescaled.
constexpr uint32_t kQuantumModelLimit = 3800;
constexpr uint32_t kQuantumFrequencyStep = 8;
constexpr int32_t kQuantumFirstRescales = 4;
constexpr int32_t kQuantumRebuildInterval = 50;

// Division by a model total t (1 to 3800) as a multiplication:
// floor(x / t) == (x * kQuantumReciprocals[t]) >> 40 for every x = c * r with
// c <= t and r <= 65536, the products the coder divides.  With
// m = ceil(2^40 / t) = (2^40 + d) / t, d < t, the product is x / t plus
// x * d / (t * 2^40), and x * d < t^2 * 2^16 < 2^40 keeps that below the next
// multiple of 1 / t; x * m < 2^57 fits 64 bits.
constexpr int32_t kQuantumReciprocalShift = 40;
struct QuantumReciprocalTable {
  uint64_t value[kQuantumModelLimit + 1];
};
constexpr QuantumReciprocalTable QuantumMakeReciprocals() {
  QuantumReciprocalTable t{};
  for (uint64_t d = 1; d <= kQuantumModelLimit; ++d)
    t.value[d] = ((uint64_t{1} << kQuantumReciprocalShift) + d - 1) / d;
  return t;
}
inline constexpr QuantumReciprocalTable kQuantumReciprocals = QuantumMakeReciprocals();
static_assert(uint64_t{kQuantumModelLimit} * kQuantumModelLimit * 65536 <
                  (uint64_t{1} << kQuantumReciprocalShift),
              "the reciprocals are exact for every product the coder divides");

// ---- Slot tables ------------------------------------------------------------

constexpr int kQuantumLengthSlots = 27;
constexpr int kQuantumPositionSlots = 42;
// A long match's length is its slot's base plus its extra bits plus this.
constexpr uint32_t kQuantumLongMatchMinimum = 5;

struct QuantumSlotTables {
  uint8_t lengthExtraBits[kQuantumLengthSlots];
  uint32_t lengthBase[kQuantumLengthSlots];
  uint8_t positionExtraBits[kQuantumPositionSlots];
  uint32_t positionBase[kQuantumPositionSlots];
};

constexpr QuantumSlotTables QuantumMakeSlotTables() {
  QuantumSlotTables t{};
  for (int k = 0; k < kQuantumLengthSlots; ++k) {
    // 0 for slots 0..5 and 26; then four slots each of 1 to 5 extra bits.
    t.lengthExtraBits[k] = (k < 6 || k == 26) ? 0 : static_cast<uint8_t>((k - 6) / 4 + 1);
  }
  for (int k = 0; k + 1 < kQuantumLengthSlots; ++k)
    t.lengthBase[k + 1] = t.lengthBase[k] + (1u << t.lengthExtraBits[k]);
  for (int k = 0; k < kQuantumPositionSlots; ++k)
    t.positionExtraBits[k] = static_cast<uint8_t>(k / 2 > 1 ? k / 2 - 1 : 0);
  for (int k = 0; k + 1 < kQuantumPositionSlots; ++k)
    t.positionBase[k + 1] = t.positionBase[k] + (1u << t.positionExtraBits[k]);
  return t;
}

inline constexpr QuantumSlotTables kQuantumSlots = QuantumMakeSlotTables();

static_assert(kQuantumSlots.lengthBase[26] == 254, "length slot 26 is the 259-byte match");
static_assert(kQuantumSlots.positionBase[41] == 1572864, "position slot 41 starts at 1.5 MiB");
static_assert(kQuantumSlots.positionBase[41] + (1u << kQuantumSlots.positionExtraBits[41]) ==
                  (1u << 21),
              "the last position slot ends at the largest window");

// The number of position slots whose base is below `limit`.
constexpr int32_t QuantumSlotsBelow(uint32_t limit) {
  int32_t n = 0;
  while (n < kQuantumPositionSlots && kQuantumSlots.positionBase[n] < limit) ++n;
  return n;
}

// ---- Handle -----------------------------------------------------------------

struct QuantumHandle {
  uint32_t signature;  // kQuantumSignature while alive
  DecompressAllocFn alloc;
  DecompressFreeFn free;
  DecompressOpenFn open;
  DecompressReadFn read;
  DecompressWriteFn write;
  DecompressCloseFn close;
  DecompressSeekFn seek;
  uint32_t maxBlockSize;
};

// ---- Paged window -----------------------------------------------------------

constexpr uint32_t kQuantumPageSize = 4096;
constexpr int32_t kQuantumMinPageBuffers = 3;
// The open callback's flags and permission for the spill file: binary, create,
// read and write; readable and writable by the owner.
constexpr int32_t kQuantumSpillFlags = 0x8102;
constexpr int32_t kQuantumSpillPermission = 0x0180;
constexpr uint32_t kQuantumSpillRequestSize = 6;

struct QuantumPageBuffer {
  QuantumPageBuffer* prev;  // towards the most recently used end; null at the head
  QuantumPageBuffer* next;  // towards the least recently used end; null at the tail
  int32_t pageIndex;        // -1: holds no page
  uint32_t dirty;           // taken for writing since loaded: write back before reuse
  uint8_t data[kQuantumPageSize];
};

struct QuantumPageSlot {
  QuantumPageBuffer* buffer;  // null: the page is not in memory
  uint32_t onDisk;            // written to the spill file since the last reset
};

// ---- The bit input and the arithmetic decoder's registers -------------------

// Everything the coder changes while it decodes a block, in one record so
// that the block loop can keep it in registers and store it back at the end.
struct QuantumCoder {
  // Bit input.  bitBuffer holds bitsLeft bits, the next one in bit 63; its
  // last padBits bits are zeros standing for bits past the block's end, so a
  // read reaching them is an overrun.
  const uint8_t* inputStart;
  const uint8_t* inputNext;  // next byte not yet in bitBuffer
  uint32_t inputLeft;        // bytes from inputNext to the block's end
  uint64_t bitBuffer;
  uint32_t bitsLeft;
  uint32_t padBits;
  uint32_t inputOverrun;
  // Registers, 16-bit values: code lies within [low, high].
  uint32_t low;
  uint32_t high;
  uint32_t code;
};

// ---- The decoder state ------------------------------------------------------

struct QuantumState {
  // The live decoder of this thread (null: none), and the handle whose entry
  // point is running.
  QuantumHandle* liveHandle;
  QuantumHandle* currentHandle;

  // Window.
  uint8_t windowBits;
  uint32_t windowSize;
  uint32_t windowMask;
  uint8_t* window;  // null while the paged window is in use
  uint8_t* windowEnd;
  uint8_t* windowWrite;
  uint32_t position;  // bytes output since the last reset, modulo 2^32
  // Set once `position` has reached windowSize since the last reset: every
  // offset then lies inside the folder.
  uint32_t windowFull;
  // The in-memory block loop runs its bit-instruction build (set at create
  // when the processor has them; a test may clear it to run the other).
  uint32_t bitInstructions;
  // With bitInstructions, it runs its AVX2 build (set at create when the
  // processor and the system support it; a test may clear it).
  uint32_t avx2;

  // Current block.
  uint8_t* outputNext;
  uint32_t outputLeft;  // at most the block limit, 32768
  uint32_t matchOverrun;
  uint32_t matchBeforeStart;  // a match reached behind the folder's first byte
  uint32_t windowFailed;      // set by a paged-window failure until the next reset

  // Bit input and coder registers of the current block.
  QuantumCoder coder;

  // Models.
  QuantumModel selectorModel;
  QuantumModel literalModels[4];
  QuantumModel lengthModel;
  QuantumModel positionModel3;
  QuantumModel positionModel4;
  QuantumModel positionModelLong;

  // Paged window.
  int32_t spillFile;
  int32_t pageCount;
  QuantumPageSlot* pageTable;
  QuantumPageBuffer* lruHead;
  QuantumPageBuffer* lruTail;
  QuantumPageBuffer* outputPage;
  uint8_t* pageWrite;
  uint8_t* pageEnd;
};

// The calling thread's state (zero until its first create).
QuantumState* QuantumCurrentState();

// Memory of the state, through the current handle's callbacks.
void* QuantumAlloc(QuantumState* s, uint32_t size);
void QuantumFree(QuantumState* s, void* block);

// Window and models.  QuantumStateInit requires s->currentHandle; it returns
// false when neither the window nor the paged window could be set up, and has
// then released everything it took.
bool QuantumStateInit(QuantumState* s, int32_t windowBits);
void QuantumStateReset(QuantumState* s);
void QuantumStateRelease(QuantumState* s);
void QuantumInitModels(QuantumState* s, int32_t windowBits);

// Decodes one block into `output`; true on success.
bool QuantumDecodeBlock(QuantumState* s, const uint8_t* input, uint32_t inputLength,
                        uint8_t* output, uint32_t outputLength);

// The two output routines, putLiteral and copyMatch, have an in-memory
// variant (QuantumMemoryOutput, inline in quantum.cpp, which keeps its cursor
// in locals during the block) and the paged ones below.  The window mode is
// fixed at create; the block loop is instantiated once for each, so the
// per-byte path inlines them and never tests the mode.  Both require
// outputLeft >= 1; copyMatch writes nothing of a match longer than
// outputLeft.

// Paged window (paged_window.cpp).  QuantumSpillOpen returns false when the
// spill file cannot be opened or fewer than three page buffers can be had,
// having released whatever it took.
bool QuantumSpillOpen(QuantumState* s);
void QuantumSpillReset(QuantumState* s);
void QuantumSpillClose(QuantumState* s);
QuantumPageBuffer* QuantumPageFetch(QuantumState* s, int32_t page, bool forWriting);
void QuantumPagedPutLiteral(QuantumState* s, uint8_t byte);
void QuantumPagedCopyMatch(QuantumState* s, uint32_t length, uint32_t offset);

#endif  // ORBIVANE_CODECS_QUANTUM_QUANTUM_STATE_H_
