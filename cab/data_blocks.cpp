// data_blocks.cpp: reading CFDATA blocks, their checksum, joining blocks
// split across cabinets, and advancing through a folder block by block.
//
// Reads go through `dataHandle`; compressed bytes land in `inputBuffer`, the
// decompressed block in `outputBuffer`.
#include <string.h>

#include "cab/decoder_internal.h"

using namespace cabfmt;

uint32_t BlockChecksum(const uint8_t* bytes, int32_t count, uint32_t seed) {
  uint32_t value = seed;
  int32_t words = count >= 0 ? count / 4 : 0;
  const uint8_t* p = bytes;
  // Four words per step; XOR is order-independent, so the result equals the
  // word-by-word fold.
  int32_t i = 0;
  for (; i + 4 <= words; i += 4, p += 16)
    value ^= GetU32(p) ^ GetU32(p + 4) ^ GetU32(p + 8) ^ GetU32(p + 12);
  for (; i < words; ++i, p += 4) value ^= GetU32(p);
  // The bytes left over are taken in the other byte order.
  switch (count >= 0 ? count % 4 : 0) {
    case 3:
      value ^= (static_cast<uint32_t>(p[0]) << 16) ^ (static_cast<uint32_t>(p[1]) << 8) ^ p[2];
      break;
    case 2:
      value ^= (static_cast<uint32_t>(p[0]) << 8) ^ p[1];
      break;
    case 1:
      value ^= p[0];
      break;
    default:
      break;
  }
  return value;
}

int32_t ReadDataBlock(CabDecoder* d, uint32_t offset) {
  if (d->read(d->dataHandle, d->dataHeader, d->dataHeaderSize) !=
      static_cast<int32_t>(d->dataHeaderSize))
    return SetError(d, CabErrorDamaged);
  uint32_t cbData = BlockCbData(d);
  if (offset + cbData > d->inputBufferSize) return SetError(d, CabErrorDamaged);
  uint8_t* piece = d->inputBuffer + offset;
  if (d->read(d->dataHandle, piece, cbData) != static_cast<int32_t>(cbData))
    return SetError(d, CabErrorDamaged);
  uint32_t csum = GetU32(d->dataHeader + kDataCsumOffset);
  if (csum != 0) {
    uint32_t c = BlockChecksum(piece, static_cast<int32_t>(cbData), 0);
    c = BlockChecksum(d->dataHeader + kDataCbDataOffset,
                      static_cast<int32_t>(d->dataHeaderSize - kDataCbDataOffset), c);
    if (c != csum) {
      // Salvaging callers would rather have the decoded bytes than none.
      if ((d->copyFlags & CAB_COPY_SALVAGE) == 0) return SetError(d, CabErrorDamaged);
      ++d->checksumMismatches;
    }
  }
  // After the second piece of a split block the count covers both pieces.
  PutU16(d->dataHeader + kDataCbDataOffset, static_cast<uint16_t>(cbData + offset));
  if (d->blockHook) {
    CabBlockHookInfo* h =
        StartHookRecord(d, CabHookBlock, d->dataHeader, d->dataHeaderSize, kDataSize);
    h->u2.data = piece;
    h->dataSize = BlockCbData(d);
    h->isSplit = (offset != 0 || BlockCbUncomp(d) == 0) ? 1 : 0;
    h->pieceOffset = static_cast<uint16_t>(offset);
    if (d->blockHook(h) == -1) return SetError(d, CabErrorAborted);
  }
  return 1;
}

int32_t NextBlock(CabDecoder* d) {
  d->blockStart += BlockCbUncomp(d);
  uint32_t passOver = 0;  // worked out by the first move to a next cabinet
  if (d->blocksLeft == 0 && !NextCabinet(d, &passOver)) return 0;
  // A folder entry claiming no blocks in the next cabinet leaves nothing to
  // read here.
  if (d->blocksLeft == 0) return SetError(d, CabErrorDamaged);
  --d->blocksLeft;
  if (!ReadDataBlock(d, 0)) return 0;
  // A block cut over several cabinets: every piece but the last has cbUncomp
  // 0 and is the last block of its folder in its cabinet; the last piece is
  // the next cabinet's first block and carries the whole block's cbUncomp.
  // The pieces are joined in inputBuffer, which ReadDataBlock keeps them in.
  while (BlockCbUncomp(d) == 0) {
    if (d->blocksLeft != 0) return SetError(d, CabErrorDamaged);
    uint32_t joined = BlockCbData(d);
    if (!NextCabinet(d, &passOver)) return 0;
    if (d->blocksLeft == 0) return SetError(d, CabErrorDamaged);
    --d->blocksLeft;
    if (!ReadDataBlock(d, joined)) return 0;
  }
  uint16_t length = BlockCbUncomp(d);
  if (!RunDecompressor(d, &length)) return 0;
  if (length != BlockCbUncomp(d)) return SetError(d, CabErrorDecompressFailed);
  return 1;
}
