// fuzz_mszip.cpp: libFuzzer target for the MSZIP decompressor.
//
// The input is a sequence of blocks decoded one after another with one
// handle and one persistent 32768-byte output buffer, as the engine decodes a
// folder:
//   byte 0             output limit: 0 gives 32768, n gives n * 131
//   then per block     2 bytes little-endian length, then that many bytes
//                      (fewer when the input ends first)
// Each block's bytes are copied into a buffer of exactly their length, so
// that the sanitizers see any read past the block.  Aborts when an entry
// returns an unexpected code or produces more than the limit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codecs/mszip/mszip.h"
#include "fuzz/fuzz_support.h"

using fuzzsupport::FuzzAlloc;
using fuzzsupport::FuzzFree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t limit = data[0] == 0 ? 32768 : data[0] * 131u;
  size_t pos = 1;

  uint32_t blockSize = 32768, inputSize = 0;
  void* handle = nullptr;
  if (MszipCreate(&blockSize, FuzzAlloc, FuzzFree, &inputSize, &handle) != DecompressOk) abort();
  static uint8_t window[32768];
  memset(window, 0, sizeof window);

  while (pos + 2 <= size) {
    size_t length = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (length > size - pos) length = size - pos;
    uint8_t* block = static_cast<uint8_t*>(malloc(length == 0 ? 1 : length));
    if (length != 0) memcpy(block, data + pos, length);
    pos += length;

    uint32_t produced = limit;
    const int32_t r =
        MszipDecompress(handle, block, static_cast<uint32_t>(length), window, &produced);
    free(block);
    if (r == DecompressOk) {
      if (produced > limit) abort();
    } else if (r == DecompressTooLarge) {
      if (length <= inputSize) abort();
    } else if (r != DecompressDataError) {
      abort();
    }
    if (MszipReset(handle) != DecompressOk) abort();
  }
  if (MszipDestroy(handle) != DecompressOk) abort();
  return 0;
}
