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
// return.  The decoder may read ahead up to 11 bytes past input + inputLength,
// so that many readable, initialised bytes must follow the input (the
// engine's kDecompressInputPadding zero bytes after its input buffer); it
// never uses them: a stream that would take a raw byte or a bit from beyond
// inputLength is DecompressDataError, and so is a match that reaches before
// the folder's first byte.  DecompressBadHandle for a null handle or a
// record without the signature; DecompressTooLarge above the block size.
int32_t LzxDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                      uint32_t* outputLength);
// Start of a new folder.  DecompressOk, or DecompressBadHandle.
int32_t LzxReset(void* handle);
// Frees the window, the state and the handle.  DecompressOk, or
// DecompressBadHandle.
int32_t LzxDestroy(void* handle);

#endif  // ORBIVANE_CODECS_LZX_LZX_H_
