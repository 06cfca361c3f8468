// fuzz_mszip.cpp: libFuzzer target for the MSZIP decompressor, checked
// against zlib's inflate.
//
// An input is a sequence of frames laid out as fuzz_support.h says (flags
// bit 0 "reset before this frame", input length, output length, bytes), with
// no header.  The frames are decoded one after another with one handle and
// one persistent 32768-byte output buffer, as the engine decodes a folder;
// the output length is the limit handed to the decompressor (0 stands for
// 32768).  Each frame's bytes sit in a buffer of exactly their length, so
// that the sanitizers see any read past them.
//
// Every success is compared with zlib's raw inflate of the same Deflate
// stream, given the same history: the previous frame's 32768 bytes when that
// frame filled the window since the last reset, none otherwise (the only
// history the decompressor may use).  Neither decoder uses a bit past the
// input's end, so zlib gets exactly the input.  Ours must then give zlib's
// bytes: all of them when it reached a final block, or the first `limit`
// when it stopped at the limit (zlib decodes every code whose bits it has,
// so it gets at least that far).  Two kinds of stream that no encoder writes are refused by zlib
// and decoded by ours, and are not compared: a literal/length code without the end-of-block code,
// and a code-length repeat (16) before any length.
//
// Every frame whose limit is the whole window is also decoded into cells,
// the way several threads share a folder's blocks (mszip_cells.h), by a
// handle of its own: alone, with markers filled in from the history, and
// right behind the history's cells.  Both must give exactly what the serial
// decoder gave, bytes and result alike (a block with markers and no whole
// window before it is a data error).
//
// Aborts when an entry returns an unexpected code, produces more than the
// limit, or disagrees with zlib or with the serial decoder.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "codecs/mszip/mszip.h"
#include "codecs/mszip/mszip_cells.h"
#include "fuzz/fuzz_support.h"

using fuzzsupport::FuzzAlloc;
using fuzzsupport::FuzzFree;

namespace {

constexpr uint32_t kWindow = 32768;

// zlib's messages for the streams it refuses and ours decodes.
bool ZlibRefusesWhatOursDecodes(const char* msg) {
  return msg != nullptr && (strcmp(msg, "invalid code -- missing end-of-block") == 0 ||
                            strcmp(msg, "invalid bit length repeat") == 0);
}

// Compares our `produced` bytes of a successful frame with zlib's inflate.
void CompareWithZlib(z_stream* z, const uint8_t* block, uint32_t length, const uint8_t* history,
                     const uint8_t* ours, uint32_t produced, uint32_t limit) {
  static uint8_t theirs[kWindow + 1];
  if (inflateReset(z) != Z_OK) abort();
  if (history != nullptr && inflateSetDictionary(z, history, kWindow) != Z_OK) abort();
  // After "CK", read in place: zlib reads nothing past avail_in.
  z->next_in = const_cast<uint8_t*>(block + 2);
  z->avail_in = length - 2;
  z->next_out = theirs;
  z->avail_out = sizeof theirs;
  const int r = inflate(z, Z_NO_FLUSH);
  const uint32_t got = static_cast<uint32_t>(sizeof theirs - z->avail_out);
  if (r == Z_DATA_ERROR && got == 0 && ZlibRefusesWhatOursDecodes(z->msg)) return;
  if (produced < limit) {
    // Ours reached a final block: so must zlib, with the same bytes.
    if (r != Z_STREAM_END || got != produced) abort();
  } else if (got < produced) {
    // Ours stopped at the limit: zlib must have got at least that far.
    abort();
  }
  if (memcmp(ours, theirs, produced) != 0) abort();
}

// Decodes `block` into cells both ways and compares with the serial
// decoder's result `serial` and bytes `expected` (`history`: the 32768 bytes
// before, or null).
void CompareCells(void* handle, const uint8_t* block, uint32_t length, const uint8_t* history,
                  int32_t serial, const uint8_t* expected, uint32_t expectedLength) {
  static uint16_t cells[2 * kWindow];
  static uint8_t bytes[kWindow];
  // Alone, markers for what lies before.
  uint32_t produced = 0;
  int32_t markers = 0;
  int32_t r = MszipDecompressCells(handle, block, length, cells, &produced, &markers);
  if (r == DecompressOk && markers != 0 && history == nullptr) r = DecompressDataError;
  if (r != serial) abort();
  if (r == DecompressOk) {
    MszipResolveCells(cells, produced, markers != 0 ? history : nullptr, bytes);
    if (produced != expectedLength || memcmp(bytes, expected, produced) != 0) abort();
  }
  // Right behind the cells of the block before (its bytes: no markers).
  for (uint32_t i = 0; i < kWindow; ++i) cells[i] = history != nullptr ? history[i] : 0;
  r = MszipDecompressCellsAfter(handle, block, length, cells + kWindow, history != nullptr ? 1 : 0,
                                &produced);
  if (r != serial) abort();
  if (r == DecompressOk) {
    MszipResolveCells(cells + kWindow, produced, nullptr, bytes);
    if (produced != expectedLength || memcmp(bytes, expected, produced) != 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t blockSize = kWindow, inputSize = 0;
  void* handle = nullptr;
  if (MszipCreate(&blockSize, FuzzAlloc, FuzzFree, &inputSize, &handle) != DecompressOk) abort();
  void* cellsHandle = nullptr;
  blockSize = kWindow;
  if (MszipCreate(&blockSize, FuzzAlloc, FuzzFree, &inputSize, &cellsHandle) != DecompressOk)
    abort();
  static uint8_t window[kWindow];
  static uint8_t history[kWindow];
  memset(window, 0, sizeof window);
  bool haveHistory = false;
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) abort();

  for (const fuzzsupport::Frame& f : fuzzsupport::ParseFrames(data, size, 0, SIZE_MAX)) {
    if (f.reset) {
      if (MszipReset(handle) != DecompressOk) abort();
      haveHistory = false;
    }
    const uint32_t limit = f.outputLength == 0 ? kWindow : f.outputLength;
    uint8_t* block = static_cast<uint8_t*>(malloc(f.size == 0 ? 1 : f.size));
    if (f.size != 0) memcpy(block, f.data, f.size);

    uint32_t produced = limit;
    // The history this frame may use, before the decoding overwrites it.
    const bool hadHistory = haveHistory;
    const int32_t r = MszipDecompress(handle, block, f.size, window, &produced);
    if (limit == kWindow && (r == DecompressOk || r == DecompressDataError))
      CompareCells(cellsHandle, block, f.size, hadHistory ? history : nullptr, r, window,
                   r == DecompressOk ? produced : 0);
    if (r == DecompressOk) {
      if (produced > limit) abort();
      CompareWithZlib(&z, block, f.size, haveHistory ? history : nullptr, window, produced, limit);
      haveHistory = produced == kWindow;
      if (haveHistory) memcpy(history, window, kWindow);
    } else if (r == DecompressTooLarge) {
      if (f.size <= inputSize) abort();
    } else if (r == DecompressDataError) {
      haveHistory = false;
    } else {
      abort();
    }
    free(block);
  }
  inflateEnd(&z);
  if (MszipDestroy(handle) != DecompressOk) abort();
  if (MszipDestroy(cellsHandle) != DecompressOk) abort();
  return 0;
}
