// mszip.cpp: the four entries of the MSZIP decompressor and the start of a
// block.
//
// The handle and its state are the only memory this decompressor owns; both
// come from the caller's alloc at create and go back through its free at
// destroy.  Decoding allocates nothing: the dynamic tables live in the state
// and the history lives in the caller's output buffer.
#include "codecs/mszip/mszip.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>  // sixteen literal cells narrowed at once
#endif

#include "codecs/mszip/mszip_cells.h"
#include "codecs/mszip/mszip_internal.h"  // MszipHandle, MszipState, the block steps

namespace {

// The bytes of cells[0, 4) through `table`, gathered in a register (small
// stores read back as one word would stall) and written in one store, after
// all four are read.
inline void MszipLookUpCells4(const uint16_t* cells, const uint8_t* table, uint8_t* output) {
  const uint32_t word =
      static_cast<uint32_t>(table[cells[0]]) | static_cast<uint32_t>(table[cells[1]]) << 8 |
      static_cast<uint32_t>(table[cells[2]]) << 16 | static_cast<uint32_t>(table[cells[3]]) << 24;
  memcpy(output, &word, 4);
}

// Writes the bytes of cells[0, 16) to output[0, 16) when none of them is a
// marker, and then only: true when it did.  All sixteen cells are read
// before any byte is written, so `output` may be `cells` itself.  Such
// stretches go without a look-up each: in the blocks workers decode, about
// one group of sixteen in eight.
static_assert(kMszipCellMarker == 256, "a literal cell is one whose high byte is 0");
inline bool MszipLiteralCells16(const uint16_t* cells, uint8_t* output) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 8));
  const __m128i high = _mm_srli_epi16(_mm_or_si128(a, b), 8);
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_packus_epi16(a, b));
  return true;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t w[4];
  memcpy(w, cells, sizeof w);
  if (((w[0] | w[1] | w[2] | w[3]) & 0xFF00FF00FF00FF00ull) != 0) return false;
  uint32_t bytes[4];
  for (int k = 0; k < 4; ++k) {
    const uint64_t x = w[k];
    bytes[k] = static_cast<uint32_t>((x & 0xFF) | (x >> 8 & 0xFF00) | (x >> 16 & 0xFF0000) |
                                     (x >> 24 & 0xFF000000));
  }
  memcpy(output, bytes, sizeof bytes);
  return true;
#else
  (void)cells;
  (void)output;
  return false;
#endif
}

MszipHandle* MszipCheckHandle(void* handle) {
  MszipHandle* h = static_cast<MszipHandle*>(handle);
  if (h == nullptr || h->signature != kMszipSignature) return nullptr;
  return h;
}

}  // namespace

int32_t MszipCreate(uint32_t* blockSize, DecompressAllocFn alloc, DecompressFreeFn free,
                    uint32_t* inputBufferSize, void** handle) {
  if (*blockSize == 0 || *blockSize > kDecompressMaxBlock) *blockSize = kDecompressMaxBlock;
  *inputBufferSize = *blockSize + kMszipInputSlack;
  if (handle == nullptr) return DecompressOk;

  *handle = nullptr;
  MszipHandle* h = static_cast<MszipHandle*>(alloc(sizeof(MszipHandle)));
  if (h == nullptr) return DecompressNoMemory;
  MszipState* state = static_cast<MszipState*>(alloc(sizeof(MszipState)));
  if (state == nullptr) {
    free(h);
    return DecompressNoMemory;
  }
  // Zero bytes: no history, and a table slot no build has written yet reads
  // as op 0, bits 0, value 0 (never reached: every build writes the slots
  // its look-ups can index).
  memset(state, 0, sizeof(MszipState));

  h->free = free;
  h->maxBlockSize = *blockSize;
  h->state = state;
  h->signature = kMszipSignature;
  *handle = h;
  return DecompressOk;
}

int32_t MszipDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                        uint32_t* outputLength) {
  MszipHandle* h = MszipCheckHandle(handle);
  if (h == nullptr) return DecompressBadHandle;
  if (inputLength > h->maxBlockSize + kMszipInputSlack) return DecompressTooLarge;

  MszipState* state = h->state;
  int32_t result = MszipBeginBlock(state, input, inputLength, output, h->maxBlockSize);
  uint32_t produced = 0;
  if (result == DecompressOk) result = MszipInflate(state, *outputLength, &produced);
  // The next block may reach back into this one only when it filled the
  // window: then the buffer holds exactly the 32768 bytes before the next
  // block's first.  After a shorter block, or a failed one, the bytes behind
  // the buffer's start are not the ones a match would mean (they may even be
  // an earlier folder's), so nothing behind it counts as history.
  state->history = result == DecompressOk && produced == kMszipWindowSize ? kMszipWindowSize : 0;
  if (result != DecompressOk) return result;
  *outputLength = produced;
  return DecompressOk;
}

int32_t MszipReset(void* handle) {
  MszipHandle* h = MszipCheckHandle(handle);
  if (h == nullptr) return DecompressBadHandle;
  // A new folder: nothing of the buffer's present bytes is its history.
  h->state->history = 0;
  return DecompressOk;
}

int32_t MszipDestroy(void* handle) {
  MszipHandle* h = MszipCheckHandle(handle);
  if (h == nullptr) return DecompressBadHandle;
  h->signature = 0;
  DecompressFreeFn free = h->free;
  free(h->state);
  free(h);
  return DecompressOk;
}

int32_t MszipBeginBlock(MszipState* state, const uint8_t* input, uint32_t inputLength,
                        uint8_t* output, uint32_t outputLimit) {
  if (inputLength < 2 || input[0] != 'C' || input[1] != 'K') return DecompressDataError;
  state->input = input + 2;
  state->inputLength = inputLength - 2;
  state->inputUsed = 0;
  state->inputOverrun = 0;
  state->bitBuffer = 0;
  state->bitCount = 0;
  state->outputStart = output;
  state->outputNext = output;
  state->outputLimit = outputLimit;
  state->lastBlock = 0;
  // `history` is the previous block's to give; MszipDecompress sets it.
  return DecompressOk;
}

namespace {

// One block into cells with the given reach behind its start: `history`
// cells' worth of markers, `linear` cells copied from right behind `cells`.
int32_t MszipCellsBlock(void* handle, const uint8_t* input, uint32_t inputLength, uint16_t* cells,
                        uint32_t history, uint32_t linear, uint32_t* produced, int32_t* markers) {
  MszipHandle* h = MszipCheckHandle(handle);
  if (h == nullptr) return DecompressBadHandle;
  if (inputLength > h->maxBlockSize + kMszipInputSlack) return DecompressTooLarge;

  MszipState* state = h->state;
  int32_t result = MszipBeginBlock(state, input, inputLength, reinterpret_cast<uint8_t*>(cells),
                                   h->maxBlockSize);
  state->history = history;
  state->linearHistory = linear;
  state->markers = 0;
  uint32_t count = 0;
  if (result == DecompressOk) result = MszipInflateCells(state, h->maxBlockSize, &count);
  state->history = 0;
  state->linearHistory = 0;
  if (result != DecompressOk) return result;
  *produced = count;
  *markers = state->markers != 0 ? 1 : 0;
  return DecompressOk;
}

}  // namespace

int32_t MszipDecompressCells(void* handle, const uint8_t* input, uint32_t inputLength,
                             uint16_t* cells, uint32_t* produced, int32_t* markers) {
  // A whole window may lie behind the block: whether it does is decided
  // when the markers are filled in.
  return MszipCellsBlock(handle, input, inputLength, cells, kMszipWindowSize, 0, produced, markers);
}

int32_t MszipDecompressCellsAfter(void* handle, const uint8_t* input, uint32_t inputLength,
                                  uint16_t* cells, int32_t previousFull, uint32_t* produced) {
  // Markers come only from the cells behind, copied; none are made here.
  int32_t markers = 0;
  return MszipCellsBlock(handle, input, inputLength, cells, 0,
                         previousFull != 0 ? kMszipWindowSize : 0, produced, &markers);
}

void MszipResolveCells(const uint16_t* cells, uint32_t count, const uint8_t* previous,
                       uint8_t* output) {
  if (previous == nullptr) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
      if (MszipLiteralCells16(cells + i, output + i)) continue;
      for (uint32_t k = i; k < i + 16; ++k) output[k] = static_cast<uint8_t>(cells[k]);
    }
    for (; i < count; ++i) output[i] = static_cast<uint8_t>(cells[i]);
    return;
  }
  // The previous block is copied first, so `output` may be the buffer it is in.
  uint8_t table[kMszipResolveTableSize];
  MszipFillResolveTable(table, previous);
  MszipResolveWithTable(cells, count, table, output);
}

void MszipFillResolveTable(uint8_t* table, const uint8_t* previous) {
  for (uint32_t i = 0; i < kMszipCellMarker; ++i) table[i] = static_cast<uint8_t>(i);
  if (previous != nullptr) memcpy(table + kMszipCellMarker, previous, kMszipWindowSize);
}

void MszipResolveWithTable(const uint16_t* cells, uint32_t count, const uint8_t* table,
                           uint8_t* output) {
  // Sixteen cells without a marker at once; else one look-up per cell,
  // without a branch, four at a time: the cells are all read before their
  // bytes are written in one store, so the look-ups go side by side (a store
  // between them could be to what the next reads, and `output` may be
  // `cells` itself).
  uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 16 <= count; i += 16) {
    if (MszipLiteralCells16(cells + i, output + i)) continue;
    for (uint32_t k = i; k < i + 16; k += 4) MszipLookUpCells4(cells + k, table, output + k);
  }
  for (; i + 4 <= count; i += 4) MszipLookUpCells4(cells + i, table, output + i);
#endif
  for (; i < count; ++i) output[i] = table[cells[i]];
}

uint32_t MszipHistory(void* handle) {
  MszipHandle* h = MszipCheckHandle(handle);
  return h == nullptr ? 0 : h->state->history;
}

int32_t MszipAdoptBlock(void* handle, uint32_t produced) {
  MszipHandle* h = MszipCheckHandle(handle);
  if (h == nullptr) return DecompressBadHandle;
  h->state->history = produced == kMszipWindowSize ? kMszipWindowSize : 0;
  return DecompressOk;
}
