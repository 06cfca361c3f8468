// lzx_blocks.cpp: LZX frame decoding: the translation header, block
// headers, verbatim, aligned-offset and uncompressed blocks, the copy to the
// caller and the undoing of the 0xE8 call translation.
//
// One call (a frame) produces its bytes in the window, from windowPosition
// on, without wrapping; then they are copied to the caller in one piece and
// translated there.  Touches the decoder record, the window with its mirror,
// the call's input (and at most 11 bytes of padding after it, read ahead but
// never used: anything the stream would take from there fails the call) and
// the caller's output buffer.
#include <stddef.h>
#include <string.h>

#include "codecs/lzx/lzx_internal.h"

namespace {

LZX_INLINE uint32_t LoadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

LZX_INLINE uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

LZX_INLINE void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The bit reader of a chunk's exact stages, held in locals.  It refills
// without looking at the input end; the caller tests the end once per
// symbol instead.  Invariant between symbols: 1 <= left <= 16, so 17 bits
// are ready.
struct ChunkBits {
  uint32_t buf;
  int left;
  const uint8_t* in;

  LZX_INLINE void Remove(int n) {
    buf <<= n;
    left -= n;
    if (left <= 0) {
      buf |= LoadWord(in) << -left;
      in += 2;
      left += 16;
      if (left <= 0) {
        buf |= LoadWord(in) << -left;
        in += 2;
        left += 16;
      }
    }
  }
  LZX_INLINE uint32_t Peek(int n) const { return buf >> (32 - n); }
};

// The repeated offsets R0, R1 and R2, held in locals while a chunk decodes.
struct Repeats {
  uint32_t r0, r1, r2;
};

// The length and distance of a match whose main symbol `main` (256 or more)
// has been removed; updates the repeated offsets.  `bits` holds at least 17
// bits after every field.
template <bool kAligned>
LZX_INLINE void ReadMatch(const LzxDecoder* d, ChunkBits& bits, uint32_t main, Repeats& rep,
                          uint32_t* length, uint32_t* distance) {
  const uint32_t header = (main - 256) & 7;
  const uint32_t slot = (main - 256) >> 3;
  uint32_t len = header + kLzxMinMatch;
  if (header == 7) {
    const uint32_t extra = LzxLookUpWide(bits.buf, kLzxLengthTableBits, d->lengthTable,
                                         d->lengthNodes, d->lengthLengths);
    bits.Remove(static_cast<int>(extra & kLzxWideLengthMask));
    len += extra >> kLzxWideLengthBits;
  }
  *length = len;
  if (slot < 3) {
    // Slot 0 repeats R0; slots 1 and 2 swap R1 or R2 into R0.
    const uint32_t r0 = rep.r0;
    if (slot == 1) {
      rep.r0 = rep.r1;
      rep.r1 = r0;
    } else if (slot == 2) {
      rep.r0 = rep.r2;
      rep.r2 = r0;
    }
    *distance = rep.r0;
    return;
  }
  const int x = kLzxPositions.extraBits[slot];
  uint32_t offset = 0;
  if (kAligned && x >= 3) {
    if (x > 3) {
      offset = bits.Peek(x - 3) << 3;
      bits.Remove(x - 3);
    }
    const uint32_t a = d->alignedTable[bits.Peek(kLzxAlignedTableBits)];
    bits.Remove(d->alignedLengths[a]);
    offset += a;
  } else if (x > 0) {
    offset = bits.Peek(x);
    bits.Remove(x);
  }
  const uint32_t dist = static_cast<uint32_t>(kLzxPositions.baseMinus2[slot]) + offset;
  rep.r2 = rep.r1;
  rep.r1 = rep.r0;
  rep.r0 = dist;
  *distance = dist;
}

// Main-tree entries (wide layout) below this are literals.
constexpr uint32_t kLiteralEntries = kLzxLiterals << kLzxWideLengthBits;

enum SymbolKind { SymbolFailed, SymbolLiteral, SymbolMatch };

// Reads one literal or match.  Fails only when the symbol starts at or past
// the input end.  For a match it updates the repeated offsets.
template <bool kAligned>
LZX_INLINE SymbolKind ReadSymbol(const LzxDecoder* d, ChunkBits& bits, const uint8_t* inEnd,
                                 Repeats& rep, uint32_t* length, uint32_t* distance) {
  const uint32_t entry =
      LzxLookUpWide(bits.buf, kLzxMainTableBits, d->mainTable, d->mainNodes, d->mainLengths);
  if (bits.in >= inEnd) return SymbolFailed;
  bits.Remove(static_cast<int>(entry & kLzxWideLengthMask));
  const uint32_t main = entry >> kLzxWideLengthBits;
  if (main < 256) {
    *length = main;
    return SymbolLiteral;
  }
  ReadMatch<kAligned>(d, bits, main, rep, length, distance);
  return SymbolMatch;
}

// The bit reader of the fast stage, used only while enough of the call's
// input lies ahead of `in` (see DecodeFastStage): its 8-byte loads then stay
// inside the input, and the end test of every symbol is known to pass.  It
// reads ahead of ChunkBits by whole words, and that reader's state is
// recovered exactly from it (ToChunkBits).
struct FastBits {
  uint64_t buf;  // next bit at bit 63; below the counted bits, the stream's
                 // next bits or zero
  // Counted bits in the low 6 bits; the bits above are don't-care, so that
  // whole wide entries can be subtracted (see Remove).
  uint32_t avail;
  const uint8_t* in;  // the word after the counted bits

  // Four words, the first at the top.
  static LZX_INLINE uint64_t Load(const uint8_t* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t first, second;
    memcpy(&first, p, 4);
    memcpy(&second, p + 4, 4);
    first = (first >> 16) | (first << 16);
    second = (second >> 16) | (second << 16);
    return (uint64_t{first} << 32) | second;
#else
    return (uint64_t{LoadWord(p)} << 48) | (uint64_t{LoadWord(p + 2)} << 32) |
           (uint64_t{LoadWord(p + 4)} << 16) | LoadWord(p + 6);
#endif
  }
  // Without a branch: the load fills all 64 bits of the buffer with the
  // stream's bits (an OR over bits already there changes nothing), and as
  // many whole words as fit are counted, leaving 48 to 63.  So after a
  // refill the next 64 bits may be used, counted or not.
  LZX_INLINE void Refill() {
    buf |= Load(in) >> (avail & 63);
    in += 6 - ((avail >> 3) & 6);
    avail |= 48;
  }
  // Removes the code of a wide entry (or n bits, n < 64): the shift and the
  // count take its length modulo 64.
  LZX_INLINE void Remove(uint32_t entry) {
    buf <<= entry & 63;
    avail -= entry;
  }
};

// The state the word-by-word reader would be in after the same bits: it
// holds between 17 and 32 valid bits, having loaded no more words than that
// needs.
LZX_INLINE ChunkBits ToChunkBits(FastBits fast) {
  fast.Refill();
  const int avail = static_cast<int>(fast.avail & 63);
  const int extraWords = (avail - 17) >> 4;
  const int valid = avail - 16 * extraWords;
  const uint32_t top = static_cast<uint32_t>(fast.buf >> 32) & (0xFFFFFFFFu << (32 - valid));
  return ChunkBits{top, valid - 16, fast.in - 2 * extraWords};
}

LZX_INLINE uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
LZX_INLINE void Store8(uint8_t* p, uint64_t v) {
  memcpy(p, &v, 8);
}
LZX_INLINE uint32_t Load4(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
LZX_INLINE void Store4(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}
struct Bytes16 {
  uint8_t b[16];
};
LZX_INLINE Bytes16 Load16(const uint8_t* p) {
  Bytes16 v;
  memcpy(&v, p, 16);
  return v;
}
LZX_INLINE void Store16(uint8_t* p, const Bytes16& v) {
  memcpy(p, &v, 16);
}

// Copies a match of 2 to 257 bytes inside the high stage, with the result of
// a byte-by-byte forward copy (an overlapping source repeats bytes).  dst
// and the source (masked once) do not wrap; a source running past the
// window's end reads the mirror.  Never writes outside [dst, dst + length).
LZX_INLINE void CopyMatch(uint8_t* dst, const uint8_t* src, uint32_t length) {
  const ptrdiff_t gap = dst - src;
  const ptrdiff_t n = static_cast<ptrdiff_t>(length);
  if (gap >= n || gap <= -n) {
    // Apart: every source byte is read before any write could reach it.
    if (length <= 16) {
      if (length >= 8) {
        const uint64_t head = Load8(src), tail = Load8(src + length - 8);
        Store8(dst, head);
        Store8(dst + length - 8, tail);
      } else if (length >= 4) {
        const uint32_t head = Load4(src), tail = Load4(src + length - 4);
        Store4(dst, head);
        Store4(dst + length - 4, tail);
      } else {
        const uint8_t a = src[0], b = src[1], c = src[length - 1];
        dst[0] = a;
        dst[1] = b;
        dst[length - 1] = c;
      }
      return;
    }
    // Every piece is loaded before the first store, and each covers bytes of
    // [0, length) only: pieces may overlap each other but not the outside.
    if (length <= 32) {
      const Bytes16 head = Load16(src), tail = Load16(src + length - 16);
      Store16(dst, head);
      Store16(dst + length - 16, tail);
      return;
    }
    if (length <= 64) {
      const Bytes16 a = Load16(src), b = Load16(src + 16);
      const Bytes16 c = Load16(src + length - 32), e = Load16(src + length - 16);
      Store16(dst, a);
      Store16(dst + 16, b);
      Store16(dst + length - 32, c);
      Store16(dst + length - 16, e);
      return;
    }
    memcpy(dst, src, length);
    return;
  }
  if (gap >= 16) {
    // As below, 16 bytes at a time: each piece reads bytes at least 16
    // behind it, already final.
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) Store16(dst + i, Load16(src + i));
    if (i < length) Store16(dst + length - 16, Load16(src + length - 16));
    return;
  }
  if (gap >= 8) {
    // A pattern of period gap: each 8-byte piece reads bytes already final.
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) Store8(dst + i, Load8(src + i));
    if (i < length) Store8(dst + length - 8, Load8(src + length - 8));
    return;
  }
  if (gap == 1) {
    memset(dst, src[0], length);
    return;
  }
  for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
}

// CopyMatch for the fast stage.  A match of up to 32 bytes whose source does
// not overlap it from behind (gap >= length), or lies ahead of it (gap <= 0:
// the oldest bytes of a full window, which a forward copy reads before it
// writes over them), is copied as one or two whole 16-byte pieces, without
// the branches on its length that CopyMatch takes: the 16 bytes after it
// are read first and written back last, so they end as they were, and every
// piece reads its source before anything overlapping it is written.  Same
// result as CopyMatch.  The fast stage keeps kFastOutputRoom bytes before
// the chunk's end, so the bytes after lie inside the chunk; a source starts
// before the window's end and its 32 bytes end inside the mirror.
LZX_INLINE void CopyMatchFast(uint8_t* dst, const uint8_t* src, uint32_t length) {
#if defined(__SSE2__)
  // Only where a 16-byte piece is one load or store: as four words on a
  // 32-bit processor without SSE2 the pieces cost more than the branches.
  const ptrdiff_t gap = dst - src;
  if (length <= 32 && static_cast<size_t>(gap - 1) >= length - 1) {
    const Bytes16 after = Load16(dst + length);
    Store16(dst, Load16(src));
    if (length > 16) Store16(dst + 16, Load16(src + 16));
    Store16(dst + length, after);
    return;
  }
#endif
  CopyMatch(dst, src, length);
}

// Whether a match of `length` bytes from `distance` back, at window
// position `pos`, stays inside the chunk that ends at `end` and reaches no
// further back than the folder's first byte (the whole window once it has
// been filled: `full` is then windowSize, else 0).  Distance 0, which only an
// uncompressed block's registers can hold, wraps round and never fits.
LZX_INLINE bool MatchFits(uint32_t pos, uint32_t end, uint32_t full, uint32_t length,
                          uint32_t distance) {
  const uint32_t reach = pos > full ? pos : full;
  return length <= end - pos && distance - 1u < reach;
}

// The fast stage runs while a whole round (three literals and a match, 260
// bytes) fits before the chunk's end, and while a round starts more than
// kFastInputRoom bytes before inputEnd (the call's input + its length + 4).
// A round refills at most twice, moving the reader on by at most 12 bytes,
// and the last refill (or the one of ToChunkBits after the loop) loads 8
// bytes: so every load ends before input + length + 8, inside the
// read-ahead the decoder is allowed, and every symbol starts before
// inputEnd, where the exact loop's end test passes too.
constexpr uint32_t kFastOutputRoom = 3 + kLzxMaxMatch;
constexpr ptrdiff_t kFastInputRoom = 16;

// The high stage's fast loop over window positions [pos, end): decodes
// rounds of up to three literals and a match while the room above lasts,
// then hands the rest to the exact loop.  Position, bit reader and repeated
// offsets are updated in place; returns false (all three as the exact loop
// would leave them) when a match reaches too far back.  The same results as
// the exact loop, with fewer tests: no round can reach the chunk's end or
// the input's, so neither is tested per symbol; the main and length tables
// are looked up in the wide layout, whose entries remove their own codes;
// the length tree is looked up for every match and its code removed only
// when the header asks for it (a branch there would be mispredicted about
// every other match).
template <bool kAligned>
LZX_INLINE bool DecodeFastStage(const LzxDecoder* d, uint32_t full, uint32_t end, ChunkBits& bits,
                                Repeats& rep, uint32_t& pos) {
  uint8_t* const window = d->window;
  const uint32_t mask = d->windowMask;
  FastBits fast{uint64_t{bits.buf} << 32, static_cast<uint32_t>(bits.left + 16), bits.in};
  uint8_t* out = window + pos;
  uint8_t* const outStop = window + end - kFastOutputRoom;
  const uint8_t* const inStop = d->inputEnd - kFastInputRoom;
  uint32_t r0 = rep.r0, r1 = rep.r1, r2 = rep.r2;
  bool ok = true;
  while (out < outStop && fast.in < inStop) {
    // After a refill the next 64 bits are the stream's: up to three
    // literals and the main symbol after them, or one whole match (at most
    // 16 + 16 + 21 bits), need no other.
    fast.Refill();
    uint32_t e = d->mainTable[fast.buf >> (64 - kLzxMainTableBits)];
    if (e < kLiteralEntries) {
      fast.Remove(e);
      *out++ = static_cast<uint8_t>(e >> kLzxWideLengthBits);
      e = d->mainTable[fast.buf >> (64 - kLzxMainTableBits)];
      if (e < kLiteralEntries) {
        fast.Remove(e);
        *out++ = static_cast<uint8_t>(e >> kLzxWideLengthBits);
        e = d->mainTable[fast.buf >> (64 - kLzxMainTableBits)];
        if (e < kLiteralEntries) {
          fast.Remove(e);
          *out++ = static_cast<uint8_t>(e >> kLzxWideLengthBits);
          continue;
        }
      }
      fast.Refill();  // the match's bits are still in place
    }
    if (e >= kLzxWideNode) {
      e = LzxWalkWide(fast.buf, kLzxMainTableBits, e, d->mainNodes, d->mainLengths);
      if (e < kLiteralEntries) {
        fast.Remove(e);
        *out++ = static_cast<uint8_t>(e >> kLzxWideLengthBits);
        continue;
      }
    }
    fast.Remove(e);
    const uint32_t header = ((e >> kLzxWideLengthBits) - 256) & 7;
    const uint32_t slot = ((e >> kLzxWideLengthBits) - 256) >> 3;
    uint32_t extra = LzxLookUpWide(fast.buf, kLzxLengthTableBits, d->lengthTable, d->lengthNodes,
                                   d->lengthLengths);
    extra &= 0u - static_cast<uint32_t>(header == 7);
    fast.Remove(extra);
    const uint32_t length = header + kLzxMinMatch + (extra >> kLzxWideLengthBits);
    uint32_t distance;
    if (slot >= 3) {
      // x extra bits, of which an aligned block codes the low 3 through the
      // aligned tree when x >= 3; a count of 0 takes no bits.
      const uint32_t x = kLzxPositions.extraBits[slot];
      uint32_t offset;
      if (kAligned && x >= 3) {
        offset = static_cast<uint32_t>(fast.buf >> (66 - x)) >> 1;
        fast.Remove(x - 3);
        const uint32_t a = d->alignedTable[fast.buf >> (64 - kLzxAlignedTableBits)];
        fast.Remove(d->alignedLengths[a]);
        offset = (offset << 3) + a;
      } else {
        offset = static_cast<uint32_t>(fast.buf >> (63 - x)) >> 1;
        fast.Remove(x);
      }
      distance = static_cast<uint32_t>(kLzxPositions.baseMinus2[slot]) + offset;
      r2 = r1;
      r1 = r0;
      r0 = distance;
    } else {
      // Slot 0 repeats R0; slots 1 and 2 swap R1 or R2 into R0.
      distance = r0;
      if (slot == 1) {
        r0 = r1;
        r1 = distance;
      } else if (slot == 2) {
        r0 = r2;
        r2 = distance;
      }
      distance = r0;
    }
    const uint32_t at = static_cast<uint32_t>(out - window);
    if (distance - 1u >= (at > full ? at : full)) {  // MatchFits; the length fits the room
      ok = false;
      break;
    }
    CopyMatchFast(out, window + ((at - distance) & mask), length);
    out += length;
  }
  rep = Repeats{r0, r1, r2};
  pos = static_cast<uint32_t>(out - window);
  bits = ToChunkBits(fast);
  return ok;
}

// Verbatim and aligned-offset chunks: positions [start, start + count) of the
// window, count > 0, start + count <= windowSize.
template <bool kAligned>
LZX_INLINE bool DecodeCompressedChunkIn(LzxDecoder* d, uint32_t start, uint32_t count) {
  uint8_t* const window = d->window;
  const uint32_t mask = d->windowMask;
  uint8_t* const mirror = window + d->windowSize;
  const uint8_t* const inEnd = d->inputEnd;
  const uint32_t full = d->windowFull ? d->windowSize : 0;
  ChunkBits bits{d->bitBuffer, d->bitsLeft, d->inputNext};
  Repeats rep{d->R0, d->R1, d->R2};
  const uint32_t end = start + count;
  uint32_t pos = start;
  bool ok = true;
  uint32_t length = 0, distance = 0;

  // Low stage: positions below 257 are mirrored after the window's end, and
  // every source byte is masked on its own.
  if (pos < kLzxMirrorSize) {
    const uint32_t bound = end < kLzxMirrorSize ? end : kLzxMirrorSize;
    while (pos < bound) {
      const SymbolKind kind = ReadSymbol<kAligned>(d, bits, inEnd, rep, &length, &distance);
      if (kind == SymbolFailed) {
        ok = false;
        break;
      }
      if (kind == SymbolLiteral) {
        window[pos] = static_cast<uint8_t>(length);
        mirror[pos] = static_cast<uint8_t>(length);
        ++pos;
        continue;
      }
      // Checked before copying so that no byte lands past the chunk.
      if (!MatchFits(pos, end, full, length, distance)) {
        ok = false;
        break;
      }
      uint32_t src = pos - distance;
      for (uint32_t i = 0; i < length; ++i, ++pos, ++src) {
        const uint8_t b = window[src & mask];
        window[pos] = b;
        if (pos < kLzxMirrorSize) mirror[pos] = b;
      }
    }
  }

  // High stage: the position is at least 257, so the mirror holds this
  // pass's bytes of positions 0 to 256 and a source masked once at its first
  // byte may run straight on into it (a match is at most 257 bytes long).
  // First the fast loop while the room lasts, then symbol by symbol.
  if (ok && d->fastStage && end - pos > kFastOutputRoom && inEnd - bits.in > kFastInputRoom) {
    ok = DecodeFastStage<kAligned>(d, full, end, bits, rep, pos);
  }
  while (ok && pos < end) {
    const SymbolKind kind = ReadSymbol<kAligned>(d, bits, inEnd, rep, &length, &distance);
    if (kind == SymbolFailed) {
      ok = false;
      break;
    }
    if (kind == SymbolLiteral) {
      window[pos++] = static_cast<uint8_t>(length);
      continue;
    }
    if (!MatchFits(pos, end, full, length, distance)) {
      ok = false;
      break;
    }
    CopyMatch(window + pos, window + ((pos - distance) & mask), length);
    pos += length;
  }

  d->bitBuffer = bits.buf;
  d->bitsLeft = static_cast<int8_t>(bits.left);
  d->inputNext = bits.in;
  d->R0 = rep.r0;
  d->R1 = rep.r1;
  d->R2 = rep.r2;
  if (!ok) return false;
  d->windowPosition = static_cast<int32_t>(end & mask);
  return true;
}

template <bool kAligned>
bool DecodeCompressedChunk(LzxDecoder* d, uint32_t start, uint32_t count) {
  return DecodeCompressedChunkIn<kAligned>(d, start, count);
}

#if DECOMPRESS_BIT_CLONES
// The same chunk decoder with the bit-manipulation instructions: the bit
// readers shift by computed counts on every field.
template <bool kAligned>
DECOMPRESS_BIT_TARGET bool DecodeCompressedChunkWithBitInstructions(LzxDecoder* d, uint32_t start,
                                                                    uint32_t count) {
  return DecodeCompressedChunkIn<kAligned>(d, start, count);
}
#endif

template <bool kAligned>
bool DecodeChunk(LzxDecoder* d, uint32_t start, uint32_t count) {
#if DECOMPRESS_BIT_CLONES
  if (d->bitInstructions)
    return DecodeCompressedChunkWithBitInstructions<kAligned>(d, start, count);
#endif
  return DecodeCompressedChunk<kAligned>(d, start, count);
}

// Raw bytes come from the call's own input only, never from what follows it.
bool DecodeUncompressedChunk(LzxDecoder* d, uint32_t start, uint32_t count) {
  const uint8_t* in = d->inputNext;
  const uint32_t available = in < d->inputLimit ? static_cast<uint32_t>(d->inputLimit - in) : 0;
  const uint32_t copied = count < available ? count : available;
  memcpy(d->window + start, in, copied);
  d->inputNext = in + copied;
  if (copied < count) return false;
  if (start < kLzxMirrorSize) {
    const uint32_t stop = start + count < kLzxMirrorSize ? start + count : kLzxMirrorSize;
    memcpy(d->window + d->windowSize + start, d->window + start, stop - start);
  }
  d->windowPosition = static_cast<int32_t>((start + count) & d->windowMask);
  return true;
}

// The byte-aligned header of an uncompressed block: R0, R1 and R2 from the
// first byte of the last word the bit reader loaded.  All 12 bytes must lie
// inside the call's input; the bits before them (the block header and the
// alignment) then do too.
bool ReadUncompressedHeader(LzxDecoder* d) {
  d->inputNext -= 2;
  if (d->inputLimit - d->inputNext < 12) return false;
  d->R0 = LoadLe32(d->inputNext);
  d->R1 = LoadLe32(d->inputNext + 4);
  d->R2 = LoadLe32(d->inputNext + 8);
  d->inputNext += 12;
  return true;
}

bool ReadBlockHeader(LzxDecoder* d) {
  if (d->translationHeaderPending) {
    d->translationHeaderPending = 0;
    if (LzxGetBits(d, 1) != 0) {
      const uint32_t high = LzxGetBits(d, 16);
      d->translationSize = (high << 16) | LzxGetBits(d, 16);
    } else {
      d->translationSize = 0;
    }
  }
  if (d->blockType == LzxBlockUncompressed) {
    if ((d->blockSize & 1) != 0 && d->inputNext < d->inputLimit) ++d->inputNext;
    d->blockType = LzxBlockNone;
    LzxPrime(d);
  }
  d->blockType = LzxGetBits(d, 3);
  const uint32_t high = LzxGetBits(d, 8);
  const uint32_t middle = LzxGetBits(d, 8);
  d->blockSize = (high << 16) | (middle << 8) | LzxGetBits(d, 8);
  d->blockRemaining = static_cast<int32_t>(d->blockSize);
  switch (d->blockType) {
    case LzxBlockAligned:
      if (!LzxReadAlignedTree(d)) return false;
      return LzxReadTrees(d);
    case LzxBlockVerbatim:
      return LzxReadTrees(d);
    case LzxBlockUncompressed:
      return ReadUncompressedHeader(d);
    default:
      return false;
  }
}

// Whether the stream has used anything beyond the call's input: a raw byte
// (never: the uncompressed steps stop at the limit) or a bit.  The bit reader
// holds bitsLeft + 16 bits loaded from the words before inputNext, so the
// bits consumed end that many bits before inputNext.  Read-ahead that is
// never consumed does not count; once the reader is exhausted it always does.
bool ConsumedPastLimit(const LzxDecoder* d) {
  if (d->blockType == LzxBlockUncompressed) return d->inputNext > d->inputLimit;
  const ptrdiff_t pastBits = 8 * (d->inputNext - d->inputLimit) - (d->bitsLeft + 16);
  return d->inputExhausted || pastBits > 0;
}

}  // namespace

bool LzxDecodeFrame(LzxDecoder* d, uint32_t length) {
  // The frame rule: a call's bytes never wrap around the window's end, so
  // they can leave it in one copy and a chunk never needs a wrap test.
  if (length > d->windowSize - static_cast<uint32_t>(d->windowPosition)) return false;
  uint32_t wanted = length;
  uint32_t produced = 0;
  while (wanted > 0) {
    if (d->blockState == LzxStateHeader) {
      if (!ReadBlockHeader(d)) return false;
      d->blockState = LzxStateInside;
    }
    while (d->blockRemaining > 0 && wanted > 0) {
      const uint32_t remaining = static_cast<uint32_t>(d->blockRemaining);
      const uint32_t n = remaining < wanted ? remaining : wanted;
      const uint32_t start = static_cast<uint32_t>(d->windowPosition);
      bool ok;
      if (d->blockType == LzxBlockVerbatim) {
        ok = DecodeChunk<false>(d, start, n);
      } else if (d->blockType == LzxBlockAligned) {
        ok = DecodeChunk<true>(d, start, n);
      } else {
        ok = DecodeUncompressedChunk(d, start, n);
      }
      if (!ok) return false;
      wanted -= n;
      d->blockRemaining -= static_cast<int32_t>(n);
      produced += n;
    }
    if (d->blockRemaining == 0) d->blockState = LzxStateHeader;
  }
  // Consumption only grows, and every earlier stretch of bits in this call
  // ended in an uncompressed header inside the input: one test at the end
  // covers the whole call.
  if (ConsumedPastLimit(d)) return false;
  // The frame rule: a call that reaches the window's end fills the window.
  if (produced != 0 && d->windowPosition == 0) d->windowFull = 1;

  const uint32_t end =
      d->windowPosition == 0 ? d->windowSize : static_cast<uint32_t>(d->windowPosition);
  memcpy(d->outputNext, d->window + (end - produced), produced);
  if (d->translationSize != 0 && d->frameCount < kLzxTranslationFrameLimit) {
    d->translationPosition =
        LzxTranslateCalls(d->translationPosition, d->translationSize, d->outputNext, produced);
  }
  return true;
}

uint32_t LzxTranslateCalls(uint32_t translationPosition, uint32_t translationSize, uint8_t* bytes,
                           uint32_t length) {
  if (length < 6) return translationPosition + length;
  // Six 0xE8 sentinels end every scan without a bounds test; an operand that
  // reaches into them reads 0xE8 bytes and whatever is written there is lost.
  uint8_t saved[6];
  memcpy(saved, bytes + length - 6, 6);
  memset(bytes + length - 6, 0xE8, 6);
  const uint32_t limit = length - 6;
  uint32_t k = 0;
  for (;;) {
    const uint8_t* hit = static_cast<const uint8_t*>(memchr(bytes + k, 0xE8, length - k));
    k = static_cast<uint32_t>(hit - bytes);
    if (k >= limit) break;
    const uint32_t q = translationPosition + k;
    const uint32_t v = LoadLe32(bytes + k + 1);
    if (v < translationSize) {
      StoreLe32(bytes + k + 1, v - q);
    } else if (0u - v <= q) {
      StoreLe32(bytes + k + 1, v + translationSize);
    }
    k += 5;
  }
  memcpy(bytes + length - 6, saved, 6);
  return translationPosition + length;
}
