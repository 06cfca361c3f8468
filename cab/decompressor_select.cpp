// decompressor_select.cpp: choosing, creating, resetting, running and
// releasing the decompressor of the loaded folder.
//
// The engine keeps at most one decompressor alive, with the two block
// buffers it reads from and writes to.  Stored folders (kind 0) are copied
// here; MSZIP, Quantum and LZX are reached through their four entries.
#include <string.h>

#include "cab/block_source.h"
#include "cab/decoder_internal.h"
#include "codecs/decompressor.h"  // results, kinds, parameter records, padding
#include "codecs/lzx/lzx.h"
#include "codecs/mszip/mszip.h"
#include "codecs/mszip/mszip_cells.h"  // MszipHistory, MszipAdoptBlock
#include "codecs/quantum/quantum.h"

using namespace cabfmt;

void FreeBlockBuffers(CabDecoder* d) {
  if (d->inputBuffer) d->free(d->inputBuffer);
  if (d->outputBuffer) d->free(d->outputBuffer);
  d->inputBuffer = nullptr;
  d->outputBuffer = nullptr;
  d->outputBytes = nullptr;
}

void HoldOwnBytes(CabDecoder* d) {
  if (d->outputBytes != nullptr && d->outputBytes != d->outputBuffer)
    memcpy(d->outputBuffer, d->outputBytes, d->outputBlockSize);
  d->outputBytes = d->outputBuffer;
}

namespace {

uint16_t Kind(uint16_t typeCompress) {
  return CompressKind(typeCompress);
}

// The window sizes each method can be created with; a folder naming any
// other is a method this decoder does not have.
bool WindowInRange(uint16_t typeCompress) {
  uint16_t bits = CompressWindowBits(typeCompress);
  switch (Kind(typeCompress)) {
    case DecompressorQuantum:
      return bits >= kQuantumMinWindowBits && bits <= kQuantumMaxWindowBits;
    case DecompressorLzx:
      return bits >= kLzxMinWindowBits && bits <= kLzxMaxWindowBits;
    default:
      return true;
  }
}

// Fails a create: the slot goes back to "none".
int32_t CreateFailed(CabDecoder* d, int32_t code) {
  d->selectedType = kNoDecompressor;
  return SetError(d, code);
}

}  // namespace

int32_t SelectDecompressor(CabDecoder* d, uint16_t typeCompress) {
  if (Kind(typeCompress) == DecompressorNoneSelected || !WindowInRange(typeCompress))
    return SetError(d, CabErrorUnknownCompression);
  if (typeCompress == d->selectedType) return 1;
  if (!ReleaseDecompressor(d)) return SetError(d, CabErrorDecompressFailed);
  d->selectedType = typeCompress;
  return CreateDecompressor(d);
}

int32_t ReleaseDecompressor(CabDecoder* d) {
  int32_t result = DecompressOk;
  switch (Kind(d->selectedType)) {
    case DecompressorNoneSelected:
      return 1;
    case DecompressorNone:
      break;
    case DecompressorMszip:
      result = MszipDestroy(d->decompressor);
      break;
    case DecompressorQuantum:
      result = QuantumDestroy(d->decompressor);
      break;
    case DecompressorLzx:
      result = LzxDestroy(d->decompressor);
      break;
    default:
      return SetError(d, CabErrorUnknownCompression);
  }
  if (result != DecompressOk) return SetError(d, CabErrorDecompressFailed);
  d->decompressor = nullptr;
  FreeBlockBuffers(d);
  d->selectedType = kNoDecompressor;
  return 1;
}

int32_t CreateDecompressor(CabDecoder* d) {
  uint16_t kind = Kind(d->selectedType);
  d->outputBlockSize = kOutputBlockSize;
  int32_t result = DecompressOk;
  // LZX: the window in bytes is 1 shifted left by typeCompress's window bits.
  const LzxParams lzxParams{1u << CompressWindowBits(d->selectedType)};
  // Quantum: the window bits as they are (it accepts 10 to 21).
  const QuantumParams quantumParams{CompressWindowBits(d->selectedType), d->processorType};
  switch (kind) {
    case DecompressorNone:
      d->inputBufferSize = kOutputBlockSize;
      break;
    case DecompressorMszip:
      result = MszipCreate(&d->outputBlockSize, nullptr, nullptr, &d->inputBufferSize, nullptr);
      break;
    case DecompressorLzx:
      result = LzxCreate(&d->outputBlockSize, &lzxParams, nullptr, nullptr, &d->inputBufferSize,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case DecompressorQuantum:
      result =
          QuantumCreate(&d->outputBlockSize, &quantumParams, nullptr, nullptr, &d->inputBufferSize,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    default:
      return CreateFailed(d, CabErrorUnknownCompression);
  }
  if (result != DecompressOk) return CreateFailed(d, CabErrorDecompressFailed);

  // Both buffers start cleared: MSZIP reads its history from the output
  // buffer, so a stream reaching back before its folder's start reads
  // zeros; the zero padding after the input lets bit readers look ahead.
  d->inputBuffer = static_cast<uint8_t*>(d->alloc(d->inputBufferSize + kDecompressInputPadding));
  if (!d->inputBuffer) return CreateFailed(d, CabErrorNoMemory);
  d->outputBuffer = static_cast<uint8_t*>(d->alloc(d->outputBlockSize));
  if (!d->outputBuffer) {
    FreeBlockBuffers(d);
    return CreateFailed(d, CabErrorNoMemory);
  }
  memset(d->inputBuffer, 0, d->inputBufferSize + kDecompressInputPadding);
  memset(d->outputBuffer, 0, d->outputBlockSize);
  d->outputBytes = d->outputBuffer;

  switch (kind) {
    case DecompressorMszip:
      result = MszipCreate(&d->outputBlockSize, d->alloc, d->free, &d->inputBufferSize,
                           &d->decompressor);
      break;
    case DecompressorQuantum:
      result =
          QuantumCreate(&d->outputBlockSize, &quantumParams, d->alloc, d->free, &d->inputBufferSize,
                        &d->decompressor, d->open, d->read, d->write, d->close, d->seek);
      break;
    case DecompressorLzx:
      result = LzxCreate(&d->outputBlockSize, &lzxParams, d->alloc, d->free, &d->inputBufferSize,
                         &d->decompressor, d->open, d->read, d->write, d->close, d->seek);
      break;
    default:
      break;
  }
  if (result != DecompressOk) {
    FreeBlockBuffers(d);
    return CreateFailed(d,
                        result == DecompressNoMemory ? CabErrorNoMemory : CabErrorDecompressFailed);
  }
  return 1;
}

int32_t ResetDecompressor(CabDecoder* d) {
  int32_t result = DecompressOk;
  switch (Kind(d->selectedType)) {
    case DecompressorNone:
    case DecompressorNoneSelected:
      return 1;
    case DecompressorMszip:
      result = MszipReset(d->decompressor);
      break;
    case DecompressorQuantum:
      result = QuantumReset(d->decompressor);
      break;
    case DecompressorLzx:
      result = LzxReset(d->decompressor);
      break;
    default:
      return SetError(d, CabErrorUnknownCompression);
  }
  if (result != DecompressOk) return SetError(d, CabErrorDecompressFailed);
  // The next folder starts from nothing: its first block must not find the
  // last folder's bytes in the buffer MSZIP takes its history from.
  if (d->outputBuffer) memset(d->outputBuffer, 0, d->outputBlockSize);
  d->outputBytes = d->outputBuffer;
  return 1;
}

int32_t RunDecompressor(CabDecoder* d, uint16_t* length) {
  uint32_t cbData = BlockCbData(d);
  uint32_t produced = 0;
  int32_t result = DecompressOk;
  // A block decoded ahead is used where it lies; decoding here needs the
  // one before in the buffer, where MSZIP finds its history.
  const uint8_t* taken = nullptr;
  if (Kind(d->selectedType) == DecompressorMszip && d->blockSource != nullptr &&
      d->blockSource->take(d->blockSource->context, d->inputBuffer, cbData,
                           MszipHistory(d->decompressor), &taken, &produced) == 1) {
    // Taken as the decompressor's own: the next block's history follows
    // from it as from a block decoded here.
    if (MszipAdoptBlock(d->decompressor, produced) != DecompressOk)
      return SetError(d, CabErrorDecompressFailed);
    d->outputBytes = taken;
    *length = static_cast<uint16_t>(produced);
    return 1;
  }
  HoldOwnBytes(d);
  switch (Kind(d->selectedType)) {
    case DecompressorNone:
      // cbData was checked against the input buffer, which for stored
      // folders is exactly the output buffer's size.
      memcpy(d->outputBuffer, d->inputBuffer, cbData);
      produced = cbData;
      break;
    case DecompressorMszip:
      produced = d->outputBlockSize;
      result = MszipDecompress(d->decompressor, d->inputBuffer, cbData, d->outputBuffer, &produced);
      break;
    case DecompressorLzx:
      // The length in is the exact count: the block's cbUncomp.
      produced = *length;
      result = LzxDecompress(d->decompressor, d->inputBuffer, cbData, d->outputBuffer, &produced);
      break;
    case DecompressorQuantum:
      // The length in is the exact count, and it is left unchanged.
      produced = *length;
      result =
          QuantumDecompress(d->decompressor, d->inputBuffer, cbData, d->outputBuffer, &produced);
      break;
    default:
      return SetError(d, CabErrorUnknownCompression);
  }
  if (result != DecompressOk) return SetError(d, CabErrorDecompressFailed);
  *length = static_cast<uint16_t>(produced);
  return 1;
}
