// block_source.h: MSZIP blocks decoded ahead of the engine.
//
// A caller that decodes a folder's MSZIP blocks elsewhere (on other threads,
// each block without its history: codecs/mszip/mszip_cells.h) offers them to
// the extraction walk through a block source.  For every MSZIP block it is
// about to decode, the engine first asks the source; the source either
// gives that block's bytes or declines, and the engine then decodes the
// block itself.  The source is given the block's own compressed bytes, as
// the engine read and checked them, so that what it gives can be checked
// against nothing else: a source that decodes those bytes with the same
// rules gives exactly what the engine would.  A source that cannot (a
// block it has not got, one that failed, one that needs a history the
// decompressor does not have) declines, and the engine's own decoding
// reports whatever is wrong, as without a source.
//
// Internal to the decoder's own programs: not part of cab/cab.h.
#ifndef ORBIVANE_CAB_BLOCK_SOURCE_H_
#define ORBIVANE_CAB_BLOCK_SOURCE_H_

#include <stdint.h>

#include "cab/cab.h"

struct CabBlockSource {
  void* context;
  // `input[0..length)`: the block's compressed bytes, as the engine read and
  // checked them; `history` (32768 or 0) tells whether this block may reach
  // back into the block before.  Returns 1 with *bytes pointing at the
  // block's bytes (32768 readable) and their count in *produced, or 0.  The
  // bytes must stay as they are until the next call, or until the source is
  // replaced: the engine writes them from there, and copies them to its own
  // buffer when it has to decode the next block itself.  Called on the
  // thread running CabDecoderCopy.
  int32_t (*take)(void* context, const uint8_t* input, uint32_t length, uint32_t history,
                  const uint8_t** bytes, uint32_t* produced);
};

// Makes `source` (or, with null, none) the decoder's block source for the
// CabDecoderCopy calls that follow.  The source must outlive them.
void CabDecoderSetBlockSource(CabDecoder* d, const CabBlockSource* source);

#endif  // ORBIVANE_CAB_BLOCK_SOURCE_H_
