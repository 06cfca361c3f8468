// salvage.cpp: what the decoder tells a caller that extracts from damaged
// cabinets with CAB_COPY_SALVAGE.
//
// Reads the decoder context only; the counting itself happens where blocks
// are read (data_blocks.cpp).
#include "cab/decoder_internal.h"

extern "C" uint32_t CabDecoderChecksumMismatches(const CabDecoder* d) {
  return d->checksumMismatches;
}
