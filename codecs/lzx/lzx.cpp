// lzx.cpp: the LZX decompressor's four entries: create, decompress, reset
// and destroy.
//
// Everything the decompressor holds (the handle, the decoder record and the
// window) is allocated here, at create, through the caller's alloc callback,
// and released at destroy through its free callback.  The file callbacks are
// accepted for the uniform interface and never used.
#include <string.h>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"

namespace {

// The live record behind `handle`, or null for a null handle or a record
// without the signature.
LzxHandle* LzxCheckHandle(void* handle) {
  LzxHandle* record = static_cast<LzxHandle*>(handle);
  if (record == nullptr || record->signature != kLzxSignature) return nullptr;
  return record;
}

}  // namespace

void LzxResetDecoder(LzxDecoder* decoder) {
  const uint32_t mainCount = kLzxLiterals + 8u * decoder->positionSlots;
  memset(decoder->mainLengths, 0, mainCount);
  memset(decoder->previousMainLengths, 0, mainCount);
  memset(decoder->lengthLengths, 0, kLzxLengthSymbols);
  memset(decoder->previousLengthLengths, 0, kLzxLengthSymbols);
  decoder->R0 = 1;
  decoder->R1 = 1;
  decoder->R2 = 1;
  decoder->windowPosition = 0;
  decoder->blockState = LzxStateHeader;
  decoder->blockRemaining = 0;
  decoder->blockType = LzxBlockNone;
  decoder->translationHeaderPending = 1;
  decoder->translationSize = 0;
  decoder->inputExhausted = 0;
  decoder->windowFull = 0;
  decoder->translationPosition = 0;
  decoder->frameCount = 0;
}

int32_t LzxCreate(uint32_t* blockSize, const void* params, DecompressAllocFn alloc,
                  DecompressFreeFn free, uint32_t* inputBufferSize, void** handle,
                  DecompressOpenFn open, DecompressReadFn read, DecompressWriteFn write,
                  DecompressCloseFn close, DecompressSeekFn seek) {
  (void)open;
  (void)read;
  (void)write;
  (void)close;
  (void)seek;
  *inputBufferSize = *blockSize + kLzxInputSlack;
  if (handle == nullptr) return DecompressOk;
  *handle = nullptr;

  LzxHandle* record = static_cast<LzxHandle*>(alloc(sizeof(LzxHandle)));
  if (record == nullptr) return DecompressNoMemory;
  LzxDecoder* decoder = static_cast<LzxDecoder*>(alloc(sizeof(LzxDecoder)));
  if (decoder == nullptr) {
    free(record);
    return DecompressNoMemory;
  }
  record->free = free;
  record->largestBlock = *blockSize;
  record->decoder = decoder;
  record->signature = kLzxSignature;

  // Tables and nodes are rebuilt before every use, but a cleared record keeps
  // even a never-built table harmless.
  memset(decoder, 0, sizeof(LzxDecoder));
  decoder->alloc = alloc;
  decoder->free = free;
  decoder->bitInstructions = DecompressHasBitInstructions() ? 1 : 0;
  decoder->fastStage = 1;
  uint32_t windowSize;
  memcpy(&windowSize, params, sizeof(windowSize));
  decoder->windowSize = windowSize;
  decoder->windowMask = windowSize - 1;
  // Only 2^15 to 2^21 fit the position tables and the frame rule (no call's
  // output crosses the window's end); anything else is refused like a size
  // that is not a power of two.
  bool ok = (windowSize & decoder->windowMask) == 0 && windowSize >= kLzxMinWindowSize &&
            windowSize <= kLzxMaxWindowSize;
  if (ok) {
    decoder->positionSlots = static_cast<uint8_t>(LzxPositionSlotsFor(windowSize));
    decoder->window = static_cast<uint8_t*>(alloc(windowSize + kLzxWindowExtra));
    ok = decoder->window != nullptr;
  }
  if (!ok) {
    free(decoder);
    record->signature = 0;
    free(record);
    return DecompressNoMemory;
  }
  // No match reaches behind the folder's start, but a cleared window keeps
  // every byte the decoder could ever read initialised.
  memset(decoder->window, 0, windowSize + kLzxWindowExtra);
  LzxResetDecoder(decoder);
  *handle = record;
  return DecompressOk;
}

int32_t LzxDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                      uint32_t* outputLength) {
  LzxHandle* record = LzxCheckHandle(handle);
  if (record == nullptr) return DecompressBadHandle;
  const uint32_t wanted = *outputLength;
  if (wanted > record->largestBlock) return DecompressTooLarge;

  LzxDecoder* decoder = record->decoder;
  decoder->inputNext = input;
  decoder->inputEnd = input + inputLength + 4;
  decoder->inputLimit = input + inputLength;
  decoder->outputNext = output;
  LzxPrime(decoder);
  const bool ok = LzxDecodeFrame(decoder, wanted);
  ++decoder->frameCount;
  if (!ok) {
    *outputLength = 0;
    return DecompressDataError;
  }
  *outputLength = wanted;
  return DecompressOk;
}

int32_t LzxReset(void* handle) {
  LzxHandle* record = LzxCheckHandle(handle);
  if (record == nullptr) return DecompressBadHandle;
  LzxResetDecoder(record->decoder);
  return DecompressOk;
}

int32_t LzxDestroy(void* handle) {
  LzxHandle* record = LzxCheckHandle(handle);
  if (record == nullptr) return DecompressBadHandle;
  DecompressFreeFn free = record->free;
  LzxDecoder* decoder = record->decoder;
  if (decoder->window != nullptr) {
    free(decoder->window);
    decoder->window = nullptr;
  }
  record->signature = 0;
  free(decoder);
  free(record);
  return DecompressOk;
}
