// quantum.h: the Quantum decompressor (adaptive arithmetic coding over a
// window of 2^10 to 2^21 bytes, in memory or paged through a spill file).
#ifndef ORBIVANE_CODECS_QUANTUM_QUANTUM_H_
#define ORBIVANE_CODECS_QUANTUM_QUANTUM_H_

#include "codecs/decompressor.h"

// `params` is a QuantumParams.  Window bits outside 10..21 give
// DecompressBadParameter before anything is written.  Replaces a *blockSize
// of 0 or above 32768 by 32768 and stores *blockSize + 10240 in
// *inputBufferSize; a null `handle` is a sizing call.
int32_t QuantumCreate(uint32_t* blockSize, const void* params, DecompressAllocFn alloc,
                      DecompressFreeFn free, uint32_t* inputBufferSize, void** handle,
                      DecompressOpenFn open, DecompressReadFn read, DecompressWriteFn write,
                      DecompressCloseFn close, DecompressSeekFn seek);

// *outputLength is the exact count to produce and is left unchanged.
int32_t QuantumDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                          uint32_t* outputLength);
int32_t QuantumReset(void* handle);
int32_t QuantumDestroy(void* handle);

#endif  // ORBIVANE_CODECS_QUANTUM_QUANTUM_H_
