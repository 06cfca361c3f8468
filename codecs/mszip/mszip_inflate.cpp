// mszip_inflate.cpp: decoding of the Deflate blocks of one MSZIP block.
//
// Reads only input[0..inputLength) of the state's input, writes only
// the output buffer from outputStart on, never past outputLeft bytes (a fast
// match copy may write a few bytes beyond the match inside that limit, and
// puts them back), and reads history only inside the 32768-byte window at outputStart, and
// behind outputStart only as far as the state's `history` allows.
//
// The bit reader works on a copy of the state's reader fields held in locals
// (MszipBits) and stores them back before another step takes over.  Bytes
// enter the bit buffer a machine word at a time while a whole word of input
// is left, and one byte (or one zero byte past the end) at a time after
// that.  Either way the stream's bits are the same; only a stored block
// needs to know where the byte stream stands, and it works that out from
// what the buffer still holds.
//
// Literals, lengths and distances are decoded in two loops over the same
// tables (mszip_tables.h): a fast loop that runs while a whole round of
// input and output room is left, so that it tests no limit inside a round,
// and an exact loop, one code at a time with every limit checked, for the
// end of the block.  Both give the same bytes and the same errors.
//
// Every bit that a block header, a stored block's LEN and NLEN, a code or
// its extra bits use must lie inside the block's own bytes.  The refill may
// look past the end (it supplies zero bytes there, counted in `overrun`,
// without touching the memory); only using such a bit makes the block a
// data error.  The fast loop never refills past the end, so the test sits
// where the exact loop takes its next code and after every Deflate block.
#include <string.h>

#include "codecs/mszip/mszip_cells.h"     // kMszipCellMarker
#include "codecs/mszip/mszip_internal.h"  // MszipState, HuffEntry, the steps
#include "codecs/mszip/mszip_tables.h"    // base tables, MszipBuildTable, fixed tables

namespace {

#if defined(__GNUC__)
#define MSZIP_INLINE inline __attribute__((always_inline))
#else
#define MSZIP_INLINE inline
#endif

constexpr MszipBitWord MszipMask(uint32_t n) {
  return (static_cast<MszipBitWord>(1) << n) - 1;
}

struct MszipBits {
  const uint8_t* next;  // next input byte not yet in `buffer`
  const uint8_t* end;   // input + inputLength
  MszipBitWord buffer;  // low `count` bits valid; bits above are 0 or copies
                        // of the bytes at `next` on (see MszipRefill)
  uint32_t count;
  uint32_t overrun;  // zero bytes supplied past `end`
};

inline MszipBits MszipLoadBits(const MszipState* s) {
  return MszipBits{s->input + s->inputUsed, s->input + s->inputLength, s->bitBuffer, s->bitCount,
                   s->inputOverrun};
}

// True when bits past the input's end were used: of the `count` bits held,
// the top 8 * `overrun` are the zero bytes supplied after the end.
MSZIP_INLINE bool MszipUsedPastEnd(const MszipBits& b) {
  return b.overrun * 8 > b.count;
}

inline void MszipStoreBits(MszipState* s, const MszipBits& b) {
  s->inputUsed = static_cast<uint32_t>(b.next - s->input);
  s->bitBuffer = b.buffer;
  s->bitCount = b.count;
  s->inputOverrun = b.overrun;
}

// Fills the buffer to kMszipWordBits - 8 to kMszipWordBits - 1 valid bits
// (the shifts below stay below the word's width).
//
// Word path: taken only while a whole word of input is left, so it never
// reads past `end`.  The word is ORed in above the valid bits; it advances
// `next` by the whole bytes that fit, and the part of the next byte that
// also landed in the buffer sits above `count`, where the next refill ORs in
// the very same bits again.  That is why bits above `count` are either 0 or
// the stream's own bits.
//
// Byte path: the last few bytes, then zeros.  When `next` reaches `end` all
// loaded bytes are below `count`, so the bits above are 0 and a zero byte
// only raises `count`.
#if defined(__GNUC__)
#define MSZIP_COLD __attribute__((noinline, cold))
#define MSZIP_NOINLINE __attribute__((noinline))
#else
#define MSZIP_COLD
#define MSZIP_NOINLINE
#endif

MSZIP_COLD void MszipRefillBytes(MszipBits& b) {
  while (b.count < kMszipWordBits - 8) {
    if (b.next < b.end) {
      b.buffer |= static_cast<MszipBitWord>(*b.next++) << b.count;
    } else {
      ++b.overrun;
    }
    b.count += 8;
  }
}

// REQUIRES: a whole word of input left at `next`.
MSZIP_INLINE void MszipRefillWord(MszipBits& b) {
  MszipBitWord word;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(&word, b.next, sizeof word);
#else
  word = 0;
  for (uint32_t i = 0; i < sizeof word; ++i)
    word |= static_cast<MszipBitWord>(b.next[i]) << (8 * i);
#endif
  b.buffer |= word << b.count;
  b.next += (kMszipWordBits - 1 - b.count) >> 3;
  b.count |= kMszipWordBits - 8;
}

MSZIP_INLINE void MszipRefill(MszipBits& b) {
  if (static_cast<size_t>(b.end - b.next) < sizeof(MszipBitWord)) {
    MszipRefillBytes(b);
    return;
  }
  MszipRefillWord(b);
}

// Makes n (at most kMszipWordBits - 8) bits available.  Called only with
// fewer than n bits valid, so the refill starts below kMszipWordBits - 8.
MSZIP_INLINE void MszipNeed(MszipBits& b, uint32_t n) {
  if (b.count < n) MszipRefill(b);
}

MSZIP_INLINE void MszipDrop(MszipBits& b, uint32_t n) {
  b.buffer >>= n;
  b.count -= n;
}

// Consumes n (at most 16) bits of the stream, fetching them first when the
// buffer holds fewer.  Table entries are dropped this way: an entry may
// account for more bits than its lookup made available (a slot read through
// a root of 0 lookup bits; a link, which accounts for a whole level's width
// while its table may have been indexed by fewer bits).
inline void MszipSkip(MszipBits& b, uint32_t n) {
  MszipNeed(b, n);
  MszipDrop(b, n);
}

MSZIP_INLINE uint32_t MszipTake(MszipBits& b, uint32_t n) {
  MszipNeed(b, n);
  const uint32_t v = static_cast<uint32_t>(b.buffer & MszipMask(n));
  MszipDrop(b, n);
  return v;
}

// The state keeps its output position as a byte pointer; a block decoded
// into cells keeps a cell pointer there.
template <typename Cell>
inline Cell* MszipOutputStart(const MszipState* s) {
  return reinterpret_cast<Cell*>(s->outputStart);
}
template <typename Cell>
inline Cell* MszipOutputNext(const MszipState* s) {
  return reinterpret_cast<Cell*>(s->outputNext);
}
template <typename Cell>
inline void MszipSetOutputNext(MszipState* s, Cell* next) {
  s->outputNext = reinterpret_cast<uint8_t*>(next);
}

// Copies `length` cells from `from` to `out`.  REQUIRES: `from` at least 8
// cells behind `out` or at least 8 cells ahead of it.  Then no 8-byte chunk
// reads a byte this copy has yet to write, nor overwrites a byte that a
// later chunk still has to read, so the result is that of a copy byte by
// byte.  The last chunk may overlap the one before it: it writes again the
// same values.  Nothing outside out[0..length) is written.
template <typename Cell>
inline Cell* MszipCopyChunks(Cell* out, const Cell* from, uint32_t length) {
  if (length >= 8) {
    Cell* const lastOut = out + length - 8;
    const Cell* const lastFrom = from + length - 8;
    while (out < lastOut) {
      memcpy(out, from, 8 * sizeof(Cell));
      out += 8;
      from += 8;
    }
    memcpy(lastOut, lastFrom, 8 * sizeof(Cell));
    return lastOut + 8;
  }
  if (length >= 4) {
    // Source and destination are disjoint here (they are 8 cells apart).
    memcpy(out, from, 4 * sizeof(Cell));
    memcpy(out + length - 4, from + length - 4, 4 * sizeof(Cell));
    return out + length;
  }
  while (length != 0) {
    *out++ = *from++;
    --length;
  }
  return out;
}

// Copies a match of `length` (>= 1) bytes from `distance` back to `out`, as
// a copy byte by byte would (the source may overlap the bytes being written),
// taking the source from the previous block's bytes at the window's end when
// the match reaches behind the start of this block's output.  Writes exactly
// `length` bytes: the bytes after them may still be history for later
// matches.  Returns null, writing nothing, for distance 0 or a distance that
// reaches behind the `history` bytes before the block's start.
//
// Into cells (a block decoded without its history), the part of a match
// that lies in the previous block becomes markers, kMszipCellMarker plus the
// offset in the previous block's output, and `markers` is set.  Cells of a
// run of blocks decoded into one array have the previous block's cells right
// behind the window instead: `linear` (32768 or 0) of them may be copied from
// as plainly as the block's own.
template <typename Cell>
MSZIP_NOINLINE Cell* MszipCopyMatch(Cell* out, Cell* window, uint32_t history, uint32_t linear,
                                    uint32_t distance, uint32_t length, uint32_t& markers) {
  const uint32_t position = static_cast<uint32_t>(out - window);
  // One compare on the common path: distance 0 wraps round to the largest
  // value and joins the matches that reach behind the block's start.
  if (distance - 1u >= position + linear) {
    if (distance == 0 || distance > position + history) return nullptr;
    // The source starts in the previous block's bytes, 32768 - distance bytes
    // ahead of `out`, and runs to the window's end; a copy forwards from a
    // source ahead of the destination is what memmove does.
    const uint32_t from = position + kMszipWindowSize - distance;
    uint32_t run = kMszipWindowSize - from;
    if (run > length) run = length;
    if constexpr (sizeof(Cell) == 1) {
      if (kMszipWindowSize - distance >= 8) {
        out = MszipCopyChunks(out, window + from, run);
      } else {
        memmove(out, window + from, run);
        out += run;
      }
    } else {
      for (uint32_t i = 0; i < run; ++i) out[i] = static_cast<Cell>(kMszipCellMarker + from + i);
      out += run;
      markers = 1;
    }
    length -= run;
    if (length == 0) return out;
    // The source continues at the window's start, which is now exactly
    // `distance` behind `out`.
  }
  const Cell* from = out - distance;
  if (distance >= 8) return MszipCopyChunks(out, from, length);
  if (distance == 1) {
    if constexpr (sizeof(Cell) == 1) {
      memset(out, *from, length);
    } else {
      for (uint32_t i = 0; i < length; ++i) out[i] = *from;
    }
    return out + length;
  }
  // Short distances.
  do {
    *out++ = *from++;
  } while (--length != 0);
  return out;
}

template <typename Cell>
int32_t MszipInflateCodesOf(MszipState* state, const MszipFastEntry* literalTable,
                            const MszipFastEntry* distanceTable);
template <typename Cell>
int32_t MszipInflateStoredOf(MszipState* state);
template <typename Cell>
int32_t MszipInflateDynamicOf(MszipState* state);

template <typename Cell>
int32_t MszipInflateBlockOf(MszipState* state) {
  MszipBits b = MszipLoadBits(state);
  state->lastBlock = static_cast<int32_t>(MszipTake(b, 1));
  const uint32_t type = MszipTake(b, 2);
  MszipStoreBits(state, b);
  switch (type) {
    case 0:
      return MszipInflateStoredOf<Cell>(state);
    case 1:
      return MszipInflateCodesOf<Cell>(state, kMszipFixedTables.literalTable,
                                       kMszipFixedTables.distanceTable);
    case 2:
      return MszipInflateDynamicOf<Cell>(state);
    default:
      return DecompressDataError;
  }
}

template <typename Cell>
int32_t MszipInflateStoredOf(MszipState* state) {
  MszipBits b = MszipLoadBits(state);
  MszipDrop(b, b.count & 7);
  const uint32_t len = MszipTake(b, 16);
  const uint32_t nlen = MszipTake(b, 16);
  if (len != (~nlen & 0xFFFF) || MszipUsedPastEnd(b)) return DecompressDataError;

  // The stored bytes start right after NLEN: give back the whole bytes still
  // in the bit buffer (and count the zero bytes supplied past the end).
  const uint32_t fetched = static_cast<uint32_t>(b.next - state->input) + b.overrun;
  const uint32_t position = fetched - b.count / 8;
  const uint32_t remaining = position >= state->inputLength ? 0 : state->inputLength - position;
  if (len > remaining) return DecompressDataError;

  const uint32_t copy = len < state->outputLeft ? len : state->outputLeft;
  Cell* const out = MszipOutputNext<Cell>(state);
  if constexpr (sizeof(Cell) == 1) {
    memcpy(out, state->input + position, copy);
  } else {
    for (uint32_t i = 0; i < copy; ++i) out[i] = state->input[position + i];
  }
  MszipSetOutputNext(state, out + copy);
  state->outputLeft -= copy;
  state->inputUsed = position + len;
  state->inputOverrun = 0;
  state->bitBuffer = 0;
  state->bitCount = 0;
  return DecompressOk;
}

// A dynamic block's header is read through a reader kept in registers: the
// byte refill near the input's end works on a copy of it, so that the
// reader's address is never taken.
MSZIP_COLD MszipBits MszipRefilledBytes(MszipBits b) {
  MszipRefillBytes(b);
  return b;
}

// Fills the buffer of a reader kept in registers, as MszipRefill does.
MSZIP_INLINE void MszipRefillHeld(MszipBits& b) {
  if (static_cast<size_t>(b.end - b.next) >= sizeof(MszipBitWord)) {
    MszipRefillWord(b);
  } else {
    b = MszipRefilledBytes(b);
  }
}

// MszipNeed for a reader kept in registers.
MSZIP_INLINE void MszipNeedHeld(MszipBits& b, uint32_t n) {
  if (b.count < n) MszipRefillHeld(b);
}

// Runs of code lengths read after one refill: each takes 14 bits at most, a
// code and its extra bits.
constexpr uint32_t kMszipRunsPerRefill = (kMszipWordBits - 8) / 14;

// Takes n bits that are already in the buffer.
MSZIP_INLINE uint32_t MszipTakeHeld(MszipBits& b, uint32_t n) {
  const uint32_t v = static_cast<uint32_t>(b.buffer & MszipMask(n));
  MszipDrop(b, n);
  return v;
}

template <typename Cell>
int32_t MszipInflateDynamicOf(MszipState* state) {
  MszipBits b = MszipLoadBits(state);
  MszipNeedHeld(b, 14);
  const uint32_t hlit = MszipTakeHeld(b, 5) + 257;
  const uint32_t hdist = MszipTakeHeld(b, 5) + 1;
  const uint32_t hclen = MszipTakeHeld(b, 4) + 4;
  if (hlit > 286 || hdist > 30) return DecompressDataError;

  uint8_t codeLengths[19] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    MszipNeedHeld(b, 3);
    codeLengths[kMszipCodeLengthOrder[i]] = static_cast<uint8_t>(MszipTakeHeld(b, 3));
  }
  // The code-length code must be one the reference build calls complete: a
  // complete code, or a single code of one bit, whose other pattern is an
  // invalid code.  A code without codes is complete too, but its table's one
  // slot is an invalid code, and every header has at least 258 lengths to
  // read with it.
  const MszipCodeShape codeLengthShape = MszipShapeOf(codeLengths, 19);
  if (codeLengthShape.result != MszipBuildComplete || codeLengthShape.shortest == 0) {
    return DecompressDataError;
  }
  MszipFastEntry codeLengthTable[1u << kMszipCodeLengthRootBits];
  MszipBuildFastTable(codeLengths, 19, codeLengthShape, kMszipFastTemplates.codeLength,
                      kMszipCodeLengthRootBits, codeLengthTable, 1u << kMszipCodeLengthRootBits);

  // Both codes' lengths, and room for a run's last words to run 15 bytes
  // past them.
  uint8_t lengths[286 + 30 + 16];
  // Both codes' lengths counted together as they are decoded, by length.
  uint32_t counts[kMszipMaxCodeLength + 1] = {};
  constexpr MszipBitWord codeMask = MszipMask(kMszipCodeLengthRootBits);
  constexpr MszipBitWord byteOnes = ~static_cast<MszipBitWord>(0) / 0xFF;
  constexpr uint32_t perWord = sizeof(MszipBitWord);
  const uint32_t total = hlit + hdist;
  uint32_t previous = 0;
  uint32_t i = 0;
  while (i < total) {
    // A refill holds the codes of kMszipRunsPerRefill runs and their extra
    // bits; the runs are read without a test of the bits left.
    MszipRefillHeld(b);
    for (uint32_t k = 0; k < kMszipRunsPerRefill; ++k) {
      // Every value is a run (see MszipFastTemplates), so that single
      // lengths and runs take the same path.
      const MszipFastEntry e = codeLengthTable[b.buffer & codeMask];
      if (e & kMszipFastSpecial) return DecompressDataError;
      const MszipBitWord saved = b.buffer;
      MszipDrop(b, MszipFastDrop(e));
      const uint32_t run =
          (MszipFastValueField(e) & 0xFF) +
          static_cast<uint32_t>((saved & MszipMask(MszipFastDrop(e))) >> MszipFastCodeLength(e));
      const uint32_t runs = e >> 24;
      const uint32_t length = runs == kMszipRunOfPrevious ? previous : runs;
      previous = length;
      if (i + run > total) return DecompressDataError;
      // Sixteen lengths at once, then sixteen at a time: the last words may
      // also write lengths still to be decoded, or the room after them.
      const MszipBitWord word = length * byteOnes;
      for (uint32_t j = 0; j < 16; j += perWord) memcpy(lengths + i + j, &word, perWord);
      for (uint32_t j = 16; j < run; j += 16) {
        for (uint32_t w = 0; w < 16; w += perWord) memcpy(lengths + i + j + w, &word, perWord);
      }
      counts[length] += run;
      i += run;
      if (i == total) break;
    }
  }
  MszipStoreBits(state, b);

  // Both codes must be ones the reference build accepts: complete and within
  // their slots, which their shapes alone tell.  The distance lengths are
  // counted apart; the literal/length code has the rest of the counts.
  MszipCodeShape distanceShape{};
  for (uint32_t k = hlit; k < total; ++k) ++distanceShape.count[lengths[k]];
  MszipCodeShape literalShape{};
  for (uint32_t len = 0; len <= kMszipMaxCodeLength; ++len) {
    literalShape.count[len] = counts[len] - distanceShape.count[len];
  }
  MszipJudgeShape(literalShape, hlit);
  if (literalShape.result != MszipBuildComplete ||
      MszipReferenceSlots(literalShape, 9) > kMszipLiteralSlots) {
    return DecompressDataError;
  }
  MszipJudgeShape(distanceShape, hdist);
  if (distanceShape.result != MszipBuildComplete ||
      MszipReferenceSlots(distanceShape, 6) > kMszipDistanceSlots) {
    return DecompressDataError;
  }
  if (MszipBuildFastTable(lengths, hlit, literalShape, kMszipFastTemplates.literal,
                          kMszipLiteralRootBits, state->literalTable,
                          kMszipFastLiteralSlots) != MszipBuildComplete ||
      MszipBuildFastTable(lengths + hlit, hdist, distanceShape, kMszipFastTemplates.distance,
                          kMszipDistanceRootBits, state->distanceTable,
                          kMszipFastDistanceSlots) != MszipBuildComplete) {
    return DecompressDataError;
  }
  return MszipInflateCodesOf<Cell>(state, state->literalTable, state->distanceTable);
}

// Resolves a root entry that is a link to its sub-table's entry.  REQUIRES:
// the code's bits (at most 15) are in the buffer.
MSZIP_INLINE MszipFastEntry MszipFastResolve(const MszipFastEntry* table, uint32_t rootBits,
                                             MszipBitWord buffer, MszipFastEntry e) {
  if ((e & kMszipFastLink) == 0) return e;
  return table[MszipFastValueField(e) + ((buffer >> rootBits) & MszipMask(MszipFastDrop(e)))];
}

MSZIP_INLINE MszipFastEntry MszipFastLookup(const MszipFastEntry* table, uint32_t rootBits,
                                            MszipBitWord buffer) {
  return MszipFastResolve(table, rootBits, buffer, table[buffer & MszipMask(rootBits)]);
}

// Takes the literal `e` of the fast loop and looks up the next entry,
// after a word refill when `refill`.  REQUIRES: `e`'s bits in the buffer, and
// the next code's too unless `refill`.
template <typename Cell>
MSZIP_INLINE MszipFastEntry MszipFastLiteralStep(MszipBits& b, Cell*& out, MszipFastEntry e,
                                                 const MszipFastEntry* table, bool refill) {
  MszipDrop(b, MszipFastDrop(e));
  *out++ = static_cast<uint8_t>(e >> 16);
  if (refill) MszipRefillWord(b);
  return MszipFastLookup(table, kMszipLiteralRootBits, b.buffer);
}

// The value of a length or distance entry: its base plus the extra bits that
// follow its code in `saved`, the buffer as it was before the entry's bits
// were dropped.
MSZIP_INLINE uint32_t MszipFastValue(MszipFastEntry e, MszipBitWord saved) {
  // (e >> 8) & 63 is the code length here: no flag bit is set.
  return MszipFastValueField(e) +
         static_cast<uint32_t>((saved & MszipMask(MszipFastDrop(e))) >> ((e >> 8) & 63));
}

// Bytes a fast match copy writes without a test, and so the most it may write
// past a match's end.
constexpr uint32_t kMszipCopyRun = 16;

// Copies `length` bytes from `from`, `apart` bytes behind `out` or (only
// with `apart` >= kMszipCopyRun) ahead of it, as a copy byte by byte would,
// by machine words where it can.  REQUIRES: kMszipCopyRun bytes of room after
// the match's end inside the bytes this call may still produce, and, for a
// source ahead, as many readable after the source's end.  The words may run
// past the match's end; bytes there are put back afterwards, since they may
// be the previous block's bytes that a later match still reads.  Cells past
// the end are not yet written (markers stand for the previous block), so
// they are left as the words leave them.
template <typename Cell>
MSZIP_INLINE Cell* MszipFastCopy(Cell* out, const Cell* from, uint32_t apart, uint32_t length) {
  constexpr uint32_t kPerWord = sizeof(MszipBitWord) / sizeof(Cell);
  constexpr bool kPutBack = sizeof(Cell) == 1;
  Cell* const end = out + length;
  Cell after[kMszipCopyRun];
  if (kPutBack) memcpy(after, end, sizeof after);
  if (apart >= kPerWord) {
    // A word read behind `out` lies wholly before the word written, so it
    // holds final bytes; one ahead of it is read before any write reaches
    // it.  Either way the result is that of a copy byte by byte.  Most
    // matches are short: the first run of words goes without a test.
    for (uint32_t i = 0; i < kMszipCopyRun; i += kPerWord) {
      MszipBitWord w;
      memcpy(&w, from + i, sizeof w);
      memcpy(out + i, &w, sizeof w);
    }
    out += kMszipCopyRun;
    from += kMszipCopyRun;
    while (out < end) {
      MszipBitWord w;
      memcpy(&w, from, sizeof w);
      memcpy(out, &w, sizeof w);
      out += kPerWord;
      from += kPerWord;
    }
  } else if (apart == 1) {
    const MszipBitWord w =
        static_cast<MszipBitWord>(*from) *
        (~static_cast<MszipBitWord>(0) / static_cast<MszipBitWord>(static_cast<Cell>(~Cell(0))));
    do {
      memcpy(out, &w, sizeof w);
      out += kPerWord;
    } while (out < end);
  } else {
    do {
      *out++ = *from++;
    } while (out < end);
  }
  if (kPutBack) memcpy(end, after, sizeof after);
  return end;
}

// Room that one round of the fast loop needs: input for its refills (each
// reads a word and uses fewer than a word's bytes), and output for three
// literals, a match of 258 bytes and what a copy may write past it.
constexpr size_t kMszipFastInputRoom = 8 * sizeof(MszipBitWord);
constexpr size_t kMszipFastOutputRoom = 3 + 258 + kMszipCopyRun;
constexpr bool kMszipWideBuffer = kMszipWordBits >= 64;

// The fast loop of MszipInflateCodesBody: decodes codes while a round's room
// of input and output is left.  Returns false when it stopped for want of
// room (the exact loop takes over, `e` forgotten), true when the block ended
// or failed in it, with *result set.  It works on its own copy of the bit
// reader, which lives in registers: the copy in the caller has its address
// taken by the byte refill.
//
// A refill leaves at least kMszipWordBits - 8 bits: 56 on a 64-bit target,
// enough for a literal/length code with its extra bits (15 + 5) and a
// distance code with its own (15 + 13), or for three literal codes; on a
// 32-bit target (24 bits) a refill comes before every further code.  The
// next literal/length entry is looked up as soon as its bits are in the
// buffer, so that the look-up overlaps the work on the current code.
template <typename Cell>
MSZIP_INLINE bool MszipFastLoop(MszipBits& bits, Cell*& outRef, Cell* const outEnd,
                                Cell* const window, const uint32_t history, const uint32_t linear,
                                uint32_t& markers, const MszipFastEntry* literalTable,
                                const MszipFastEntry* distanceTable, int32_t* result) {
  if (static_cast<size_t>(bits.end - bits.next) < kMszipFastInputRoom ||
      static_cast<size_t>(outEnd - outRef) < kMszipFastOutputRoom) {
    return false;
  }
  const uintptr_t inputFast = reinterpret_cast<uintptr_t>(bits.end - kMszipFastInputRoom);
  const uintptr_t outputFast = reinterpret_cast<uintptr_t>(outEnd - kMszipFastOutputRoom);
  MszipBits b = bits;
  Cell* out = outRef;
  bool ended = false;
  MszipRefillWord(b);
  MszipFastEntry e = MszipFastLookup(literalTable, kMszipLiteralRootBits, b.buffer);
  while (reinterpret_cast<uintptr_t>(b.next) <= inputFast &&
         reinterpret_cast<uintptr_t>(out) <= outputFast) {
    // 64-bit: every round starts full.  `e` was looked up from bits already
    // in the buffer, so its load does not wait for this refill.
    if (kMszipWideBuffer) MszipRefillWord(b);
    if (e & kMszipFastLiteral) {
      e = MszipFastLiteralStep(b, out, e, literalTable, !kMszipWideBuffer);
      if (e & kMszipFastLiteral) {
        e = MszipFastLiteralStep(b, out, e, literalTable, !kMszipWideBuffer);
        if (e & kMszipFastLiteral) {
          e = MszipFastLiteralStep(b, out, e, literalTable, !kMszipWideBuffer);
          continue;
        }
      }
      // The length and distance below need their bits again.
      MszipRefillWord(b);
    }
    if (e & kMszipFastSpecial) {
      if (MszipFastValueField(e) != 0) *result = DecompressDataError;  // not the end of block
      MszipDrop(b, MszipFastDrop(e));
      ended = true;
      break;
    }
    MszipBitWord saved = b.buffer;
    MszipDrop(b, MszipFastDrop(e));
    const uint32_t length = MszipFastValue(e, saved);
    // 64-bit: at least 36 bits are left, enough for the distance code, which
    // is looked up from them while the refill (for its extra bits and the
    // next code) goes on beside it.
    const MszipBitWord rest = b.buffer;
    MszipRefillWord(b);
    e = MszipFastLookup(distanceTable, kMszipDistanceRootBits, kMszipWideBuffer ? rest : b.buffer);
    if (e & kMszipFastSpecial) {
      *result = DecompressDataError;
      ended = true;
      break;
    }
    uint32_t distance;
    if (kMszipWideBuffer) {
      saved = b.buffer;
      MszipDrop(b, MszipFastDrop(e));
      distance = MszipFastValue(e, saved);
    } else {
      // 24 bits hold the code but maybe not its 13 extra bits as well.
      const uint32_t codeLength = MszipFastCodeLength(e);
      MszipDrop(b, codeLength);
      MszipRefillWord(b);
      const uint32_t extra = MszipFastDrop(e) - codeLength;
      distance = MszipFastValueField(e) + static_cast<uint32_t>(b.buffer & MszipMask(extra));
      MszipDrop(b, extra);
    }
    // 64-bit: at least 28 bits are left for the next code.
    if (!kMszipWideBuffer) MszipRefillWord(b);
    e = MszipFastLookup(literalTable, kMszipLiteralRootBits, b.buffer);
    const uint32_t position = static_cast<uint32_t>(out - window);
    if (distance - 1u < position + linear) {
      out = MszipFastCopy(out, out - distance, distance, length);
    } else if (sizeof(Cell) == 1 && distance <= position + history &&
               distance >= position + length + kMszipCopyRun &&
               kMszipWindowSize - distance >= kMszipCopyRun) {
      // Wholly inside the previous block's bytes, which lie ahead of `out`,
      // and far enough from both ends of the window for the word copy.
      out = MszipFastCopy(out, out + (kMszipWindowSize - distance), kMszipWindowSize - distance,
                          length);
    } else {
      // Reaching behind the block's start (or distance 0): the exact copy,
      // which also judges the distance.
      Cell* const copied = MszipCopyMatch(out, window, history, linear, distance, length, markers);
      if (copied == nullptr) {
        *result = DecompressDataError;
        ended = true;
        break;
      }
      out = copied;
    }
  }
  bits = b;
  outRef = out;
  return ended;
}

// The body of MszipInflateCodes, compiled once for the baseline instruction
// set and, on x86-64, once more for processors with BMI2, whose shifts by a
// count in any register take one instruction (the decoder shifts by a table
// entry's count several times per code).
template <typename Cell>
MSZIP_INLINE int32_t MszipInflateCodesBody(MszipState* state, const MszipFastEntry* literalTable,
                                           const MszipFastEntry* distanceTable) {
  MszipBits b = MszipLoadBits(state);
  Cell* const window = MszipOutputStart<Cell>(state);
  const uint32_t history = state->history;
  // Bytes always go to the circular window; only cells may have theirs behind.
  const uint32_t linear = sizeof(Cell) == 1 ? 0 : state->linearHistory;
  uint32_t markers = 0;
  Cell* out = MszipOutputNext<Cell>(state);
  Cell* const outEnd = out + state->outputLeft;  // outputLeft is never 0 here
  constexpr MszipBitWord literalMask = MszipMask(kMszipLiteralRootBits);
  constexpr MszipBitWord distanceMask = MszipMask(kMszipDistanceRootBits);
  int32_t result = DecompressOk;
  MszipFastEntry e;

  if (MszipFastLoop(b, out, outEnd, window, history, linear, markers, literalTable, distanceTable,
                    &result)) {
    goto done;
  }

  // The rest of the block, one code at a time, with every limit checked.
  for (;;) {
    // The header or the code before may have used bits past the end: then
    // nothing after it is the block's.
    if (MszipUsedPastEnd(b)) {
      result = DecompressDataError;
      break;
    }
    MszipNeed(b, kMszipMaxCodeLength);
    e = MszipFastResolve(literalTable, kMszipLiteralRootBits, b.buffer,
                         literalTable[b.buffer & literalMask]);
    if (e & kMszipFastLiteral) {
      MszipDrop(b, MszipFastDrop(e));
      *out++ = static_cast<uint8_t>(e >> 16);
      if (out == outEnd) break;
      continue;
    }
    if (e & kMszipFastSpecial) {
      if (MszipFastValueField(e) != 0) result = DecompressDataError;  // not the end of block
      MszipDrop(b, MszipFastDrop(e));
      break;
    }
    uint32_t codeLength = MszipFastCodeLength(e);
    MszipDrop(b, codeLength);
    const uint32_t length = MszipFastValueField(e) + MszipTake(b, MszipFastDrop(e) - codeLength);

    MszipNeed(b, kMszipMaxCodeLength);
    e = MszipFastResolve(distanceTable, kMszipDistanceRootBits, b.buffer,
                         distanceTable[b.buffer & distanceMask]);
    if (e & kMszipFastSpecial) {
      result = DecompressDataError;
      break;
    }
    codeLength = MszipFastCodeLength(e);
    MszipDrop(b, codeLength);
    const uint32_t distance = MszipFastValueField(e) + MszipTake(b, MszipFastDrop(e) - codeLength);
    // Output stops the moment the limit is reached, inside the match.
    const uint32_t left = static_cast<uint32_t>(outEnd - out);
    const uint32_t n = length < left ? length : left;
    Cell* const copied = MszipCopyMatch(out, window, history, linear, distance, n, markers);
    if (copied == nullptr) {
      result = DecompressDataError;
      break;
    }
    out = copied;
    if (out == outEnd) break;
  }

done:
  MszipStoreBits(state, b);
  if (markers != 0) state->markers = 1;
  MszipSetOutputNext(state, out);
  state->outputLeft = static_cast<uint32_t>(outEnd - out);
  return result;
}

#if defined(__x86_64__) && defined(__GNUC__)
template <typename Cell>
__attribute__((target("bmi2"), noinline)) int32_t MszipInflateCodesBmi2(
    MszipState* state, const MszipFastEntry* literalTable, const MszipFastEntry* distanceTable) {
  return MszipInflateCodesBody<Cell>(state, literalTable, distanceTable);
}
#define MSZIP_HAVE_BMI2_BODY 1
#endif

template <typename Cell>
int32_t MszipInflateCodesOf(MszipState* state, const MszipFastEntry* literalTable,
                            const MszipFastEntry* distanceTable) {
#ifdef MSZIP_HAVE_BMI2_BODY
  // The processor's features, read once by the compiler's run-time support
  // before any code of the program runs.
  if (__builtin_cpu_supports("bmi2")) {
    return MszipInflateCodesBmi2<Cell>(state, literalTable, distanceTable);
  }
#endif
  return MszipInflateCodesBody<Cell>(state, literalTable, distanceTable);
}

template <typename Cell>
int32_t MszipInflateOf(MszipState* state, uint32_t outputLength, uint32_t* produced) {
  const uint32_t limit = outputLength < state->outputLimit ? outputLength : state->outputLimit;
  state->outputLeft = limit;
  while (state->lastBlock == 0 && state->outputLeft != 0) {
    if (MszipInflateBlockOf<Cell>(state) != DecompressOk) return DecompressDataError;
    // A Deflate block (its last code, or the header of a stored block) that
    // used bits past the input's end: the block was cut short.
    if (MszipUsedPastEnd(MszipLoadBits(state))) return DecompressDataError;
  }
  *produced = limit - state->outputLeft;
  return DecompressOk;
}

}  // namespace

int32_t MszipInflate(MszipState* state, uint32_t outputLength, uint32_t* produced) {
  return MszipInflateOf<uint8_t>(state, outputLength, produced);
}

int32_t MszipInflateCells(MszipState* state, uint32_t outputLength, uint32_t* produced) {
  return MszipInflateOf<uint16_t>(state, outputLength, produced);
}

int32_t MszipInflateBlock(MszipState* state) {
  return MszipInflateBlockOf<uint8_t>(state);
}

int32_t MszipInflateStored(MszipState* state) {
  return MszipInflateStoredOf<uint8_t>(state);
}

int32_t MszipInflateDynamic(MszipState* state) {
  return MszipInflateDynamicOf<uint8_t>(state);
}

int32_t MszipInflateCodes(MszipState* state, const MszipFastEntry* literalTable,
                          const MszipFastEntry* distanceTable) {
  return MszipInflateCodesOf<uint8_t>(state, literalTable, distanceTable);
}
