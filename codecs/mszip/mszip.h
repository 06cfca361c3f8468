// mszip.h: the MSZIP decompressor ("CK" + raw Deflate per data block).
//
// History reaches back into the previous block through the engine's output
// buffer: every call must be given the same 32768-byte output buffer, which
// this decompressor treats as a circular window.  It allocates only at
// create and nothing while decoding.
#ifndef ORBIVANE_CODECS_MSZIP_MSZIP_H_
#define ORBIVANE_CODECS_MSZIP_MSZIP_H_

#include "codecs/decompressor.h"

// Replaces a *blockSize of 0 or above 32768 by 32768 and stores *blockSize + 12
// in *inputBufferSize.  With a null `handle` this is a sizing call and returns
// DecompressOk at once (alloc and free may then be null).  Otherwise returns
// DecompressOk with *handle set, or DecompressNoMemory with *handle null.
int32_t MszipCreate(uint32_t* blockSize, DecompressAllocFn alloc, DecompressFreeFn free,
                    uint32_t* inputBufferSize, void** handle);

// Decodes one block: `input` must begin with "CK".  *outputLength is the upper
// limit on entry (the block size when that is smaller) and the count produced
// on return.  `output` must be the same 32768-byte buffer on every call: a
// match may reach into the bytes it holds from the previous block, but only
// when that block produced all 32768 since the last reset; any reference
// further back is corrupt data.  So is a block that needs bits past
// input[inputLength) before it ends or reaches the limit: decoding stops at
// the limit, so bits after that point may be missing.  Nothing past
// input[inputLength) is read.
// Returns DecompressOk, DecompressBadHandle, DecompressTooLarge (input longer
// than the block size + 12) or DecompressDataError.
int32_t MszipDecompress(void* handle, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                        uint32_t* outputLength);

// Starts a new folder: the next block may refer to no earlier bytes (the
// history is forgotten).  Returns DecompressOk or DecompressBadHandle.
int32_t MszipReset(void* handle);

// Clears the signature and frees the state and the handle record.
int32_t MszipDestroy(void* handle);

#endif  // ORBIVANE_CODECS_MSZIP_MSZIP_H_
