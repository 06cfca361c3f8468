// quantum.h: the Quantum decompressor (adaptive arithmetic coding over a
// window of 2^10 to 2^21 bytes, in memory or paged through a spill file).
//
// All decoding state is kept per thread: one Quantum decoder can be alive on
// a thread at a time, and a handle works only on the thread that created it.
#ifndef ORBIVANE_CODECS_QUANTUM_QUANTUM_H_
#define ORBIVANE_CODECS_QUANTUM_QUANTUM_H_

#include "codecs/decompressor.h"

// `params` is a QuantumParams.  Window bits outside 10..21 give
// DecompressBadParameter before anything is written.  Replaces a *blockSize
// of 0 or above 32768 by 32768 and stores *blockSize + 10240 in
// *inputBufferSize; a null `handle` is a sizing call (nothing allocated;
// the callbacks may be null).
//
// Otherwise sets *handle to null, allocates the handle and the window
// (cleared) through `alloc`, and on success stores the handle.  When the
// window cannot be allocated it is paged through a spill file asked for
// with `open` (name "*" followed by the window size) and 3 to
// max(3, windowSize / 4096) page buffers of 4096 bytes.  DecompressNoMemory
// when that fails too, or while another Quantum decoder is alive on this
// thread; nothing stays allocated or open then.
int32_t QuantumCreate(uint32_t* blockSize, const void* params, DecompressAllocFn alloc,
                      DecompressFreeFn free, uint32_t* inputBufferSize, void** handle,
                      DecompressOpenFn open, DecompressReadFn read, DecompressWriteFn write,
                      DecompressCloseFn close, DecompressSeekFn seek);

// Decodes one data block of `inputLength` bytes into exactly *outputLength
// bytes at `output`; *outputLength is left unchanged.  The window and the
// models carry over from the folder's earlier blocks.  DecompressTooLarge
// when *outputLength exceeds the block size of create (nothing decoded);
// DecompressDataError for corrupt or truncated data (the output may be
// written in part), a match reaching back before the folder's first byte
// included, and for every block after a failure of the paged window,
// until a reset; DecompressBadHandle for anything but this thread's live
// handle; DecompressBadParameter for a null `outputLength`, or a null buffer
// with a non-zero length.  Reads no input byte at or beyond `inputLength`.
int32_t QuantumDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t* outputLength);

// Prepares for a new folder: fresh models, an empty (cleared) window.
// DecompressOk, or DecompressBadHandle.
int32_t QuantumReset(void* handle);

// Releases the window (or closes the paged window and its spill file) and
// the handle.  DecompressOk, or DecompressBadHandle.
int32_t QuantumDestroy(void* handle);

#endif  // ORBIVANE_CODECS_QUANTUM_QUANTUM_H_
