// lzx.h: the LZX decompressor (canonical Huffman trees, repeated offsets and
// the 0xE8 call translation, over a window of 2^15 to 2^21 bytes).
#ifndef ORBIVANE_CODECS_LZX_LZX_H_
#define ORBIVANE_CODECS_LZX_LZX_H_

#include "codecs/decompressor.h"

// `params` is an LzxParams.  *blockSize is used unchanged; *blockSize + 6144
// is stored in *inputBufferSize; a null `handle` is a sizing call.
int32_t LzxCreate(uint32_t* blockSize, const void* params, DecompressAllocFn alloc,
                  DecompressFreeFn free, uint32_t* inputBufferSize, void** handle,
                  DecompressOpenFn open, DecompressReadFn read, DecompressWriteFn write,
                  DecompressCloseFn close, DecompressSeekFn seek);

// *outputLength is the count to produce on entry and the count produced on
// return.  The decoder may read up to 15 bytes past input + inputLength
// (bytes that never change the output of a well-formed stream), so that many
// readable, initialised bytes must follow the input: the engine's
// kDecompressInputPadding zero bytes after its input buffer.
int32_t LzxDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                      uint32_t* outputLength);
int32_t LzxReset(void* handle);
int32_t LzxDestroy(void* handle);

#endif  // ORBIVANE_CODECS_LZX_LZX_H_
