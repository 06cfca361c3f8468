// mszip.cpp: the four entries of the MSZIP decompressor and the start of a
// block.
//
// The handle and its state are the only memory this decompressor owns; both
// come from the caller's alloc at create and go back through its free at
// destroy.  Decoding allocates nothing: the dynamic tables live in the state
// and the history lives in the caller's output buffer.
#include "codecs/mszip/mszip.h"

#include <string.h>

#include "codecs/mszip/mszip_cells.h"
#include "codecs/mszip/mszip_internal.h"  // MszipHandle, MszipState, the block steps

namespace {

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
    for (uint32_t i = 0; i < count; ++i) output[i] = static_cast<uint8_t>(cells[i]);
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
  // One look-up per cell, without a branch, four at a time: the cells are
  // all read before their bytes are written in one store, so the look-ups
  // go side by side (a store between them could be to what the next reads,
  // and `output` may be `cells` itself).
  uint32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The bytes are gathered in a register (small stores read back as one
  // word would stall).
  for (; i + 4 <= count; i += 4) {
    const uint32_t word = static_cast<uint32_t>(table[cells[i]]) |
                          static_cast<uint32_t>(table[cells[i + 1]]) << 8 |
                          static_cast<uint32_t>(table[cells[i + 2]]) << 16 |
                          static_cast<uint32_t>(table[cells[i + 3]]) << 24;
    memcpy(output + i, &word, 4);
  }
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
