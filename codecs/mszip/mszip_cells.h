// mszip_cells.h: decoding an MSZIP block without the block before it.
//
// Every MSZIP block but a folder's first may reach back into the 32768 bytes
// of the block before, and into nothing further.  A block can therefore be
// decoded before that block is known: into 16-bit cells, where a value below
// kMszipCellMarker is an output byte and kMszipCellMarker + k stands for
// byte k of the previous block's output.  Once that block is final, one pass
// over the cells gives this block's bytes.  This is how several threads share
// the blocks of one folder; the decoder itself starts none.
//
// What is decoded this way equals what MszipDecompress gives for the same
// block, bytes and errors alike, with one condition left to the caller: a
// block that wrote markers is valid only when its decompressor would have
// had a whole window of history (the previous block of the same folder
// produced 32768 bytes).  Without it MszipDecompress fails the block.
#ifndef ORBIVANE_CODECS_MSZIP_MSZIP_CELLS_H_
#define ORBIVANE_CODECS_MSZIP_MSZIP_CELLS_H_

#include "codecs/decompressor.h"

constexpr uint32_t kMszipCellMarker = 256;

// Decodes one block (starting with "CK", at most 32768 bytes of output) of a
// handle from MszipCreate into `cells` (32768 of them), with no history but
// the markers.  Stores the count produced and whether any marker was
// written (1) or none (0).  Results as MszipDecompress.  The handle's own
// history is left cleared.
int32_t MszipDecompressCells(void* handle, const uint8_t* input, uint32_t inputLength,
                             uint16_t* cells, uint32_t* produced, int32_t* markers);

// Decodes the block after one decoded into cells, into the cells that
// follow that block's 32768 in one array: `cells` is where this block's go,
// and the block before lies right behind.  With `previousFull` 1 (that block
// produced 32768 cells) matches may reach back into it and copy its cells,
// markers included, so every marker in a run decoded this way still stands
// for a byte of the block before the run's first.  With 0 a match reaching
// behind the start fails the block, as MszipDecompress fails it after a
// short block.  Results as MszipDecompress.
int32_t MszipDecompressCellsAfter(void* handle, const uint8_t* input, uint32_t inputLength,
                                  uint16_t* cells, int32_t previousFull, uint32_t* produced);

// Writes the `count` bytes that `cells` stand for to `output`, taking the
// markers' bytes from `previous`, the previous block's 32768 bytes (which
// may be `output` itself).  `previous` may be null when there are no
// markers.
void MszipResolveCells(const uint16_t* cells, uint32_t count, const uint8_t* previous,
                       uint8_t* output);

// The same through a table: kMszipCellMarker bytes 0, 1, ... 255 followed by
// the previous block's 32768 bytes, as MszipFillResolveTable writes it (a
// caller that keeps each block's bytes after such a prefix needs no copy).
// `output` must not lie inside the table; it may be `cells` itself.  With a
// null `previous` only the first kMszipCellMarker bytes are written.
constexpr uint32_t kMszipResolveTableSize = kMszipCellMarker + kDecompressMaxBlock;
void MszipFillResolveTable(uint8_t* table, const uint8_t* previous);
void MszipResolveWithTable(const uint16_t* cells, uint32_t count, const uint8_t* table,
                           uint8_t* output);

// The bytes of history the next MszipDecompress of this handle may reach
// back into: 32768 after a block that filled the window, else 0.
uint32_t MszipHistory(void* handle);

// Records that the handle's output buffer now holds a block of `produced`
// bytes decoded elsewhere (with MszipDecompressCells and MszipResolveCells),
// as if MszipDecompress had produced them.
int32_t MszipAdoptBlock(void* handle, uint32_t produced);

#endif  // ORBIVANE_CODECS_MSZIP_MSZIP_CELLS_H_
