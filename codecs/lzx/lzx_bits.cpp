// lzx_bits.cpp: the LZX bit reader used outside the chunk decoders.
//
// The compressed bytes of a call are 16-bit little-endian words whose bits are
// taken from the most significant down.  `bitBuffer` keeps the next bits at
// its top; `bitsLeft` + 16 of them are valid and the rest are zero.  After
// every successful refill 1 <= bitsLeft <= 16, so at least 17 bits are ready.
// These procedures touch only the decoder's bit-reader fields and the input.
#include "codecs/lzx/lzx_internal.h"

static inline uint32_t LoadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

void LzxPrime(LzxDecoder* decoder) {
  if (decoder->blockType == LzxBlockUncompressed) return;
  const uint8_t* in = decoder->inputNext;
  // No end test: at most 4 bytes past the input, inside the caller's padding.
  decoder->bitBuffer = (LoadWord(in) << 16) | LoadWord(in + 2);
  decoder->bitsLeft = 16;
  decoder->inputNext = in + 4;
}

void LzxRemoveBits(LzxDecoder* decoder, int n) {
  decoder->bitBuffer <<= n;
  int left = decoder->bitsLeft - n;
  for (int round = 0; round < 2 && left <= 0; ++round) {
    if (decoder->inputNext >= decoder->inputEnd) {
      // Once exhausted the call fails at its next test, and no word is loaded
      // before it; holding the count at -32 keeps it inside its 8 bits.
      decoder->inputExhausted = 1;
      if (left < -32) left = -32;
      break;
    }
    decoder->bitBuffer |= LoadWord(decoder->inputNext) << -left;
    decoder->inputNext += 2;
    left += 16;
  }
  decoder->bitsLeft = static_cast<int8_t>(left);
}

uint32_t LzxGetBits(LzxDecoder* decoder, int n) {
  const uint32_t value = decoder->bitBuffer >> (32 - n);
  LzxRemoveBits(decoder, n);
  return value;
}
