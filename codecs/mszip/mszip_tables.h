// mszip_tables.h: the constant tables of Deflate and the Huffman table builders.
//
// Two builders, both constexpr, so that the fixed tables (kMszipFixedTables,
// below) are computed by the compiler.  The reference builder, MszipBuildTable,
// defines which codes are valid: its verdict on a code, its slot limits
// included, decides whether a block is valid, and the decoder reaches the same
// verdict from the code's shape (MszipShapeOf, MszipReferenceSlots).
// MszipBuildFastTable builds the tables that code lengths, literals, lengths
// and distances are decoded with.  Each builder touches only the slots it is
// given.
#ifndef ORBIVANE_CODECS_MSZIP_MSZIP_TABLES_H_
#define ORBIVANE_CODECS_MSZIP_MSZIP_TABLES_H_

#include <stdint.h>
#include <string.h>  // memcpy

#include <bit>          // std::bit_floor
#include <type_traits>  // std::is_constant_evaluated

#include "codecs/mszip/mszip_internal.h"  // HuffEntry, MszipBuildResult, slot counts

// Order in which a dynamic block sends the code-length code lengths.
inline constexpr uint8_t kMszipCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length codes 257 to 287.  286 and 287 carry 99 extra bits, which makes them
// invalid codes wherever they are met.
inline constexpr uint16_t kMszipLengthBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                                  17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                                  99, 115, 131, 163, 195, 227, 258, 0,  0};
inline constexpr uint8_t kMszipLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Distance codes 0 to 29.
inline constexpr uint16_t kMszipDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kMszipDistanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The copy routines rely on this: no distance reaches further back than the
// window.
static_assert(kMszipDistanceBase[29] + (1u << kMszipDistanceExtra[29]) - 1 == kMszipWindowSize);
// ... and on no match being longer than 258 bytes.
static_assert(kMszipLengthBase[27] + (1u << kMszipLengthExtra[27]) - 1 == 258);

inline constexpr uint32_t kMszipMaxCodeLength = 16;
inline constexpr uint32_t kMszipMaxCodes = 288;

// Builds the decoding tables of a canonical Huffman code into `slots`.
//   lengths[0..n)  code length of each value, 0 (unused) to 16; n <= 288
//   s              values below s are simple: op 16 (below 256) or 15
//   base, extra    for values v >= s: the entry's value base[v - s] and its op
//                  extra[v - s]; may be null when no value reaches s
//   slotLimit      slots available at `slots`
//   *lookupBits    in: the root width wanted; out: the width used (0 when all
//                  lengths are 0, and then slot 0 alone is written, as an
//                  invalid code)
// Returns MszipBuildComplete, MszipBuildIncomplete (dummy codes, entries of op
// 99, fill the unused bit patterns; not reported when the longest code has 1
// bit), MszipBuildOverSubscribed (also for a length above 16 or n above 288)
// or MszipBuildOutOfSlots.
//
// Codes are placed in canonical order (by length, then by value).  Each table
// level is indexed by `l` bits at most; a code that does not fit in the levels
// open so far opens a sub-table, sized to the fewest bits that the codes still
// to come under the same prefix need, and entered in its parent as a link.
// Tables take consecutive slots; a link's value is its sub-table's first slot
// counted from `slots`.  Each link points to a higher slot than any slot of
// its own table, so following links always ends.
constexpr int32_t MszipBuildTable(const uint8_t* lengths, uint32_t n, uint32_t s,
                                  const uint16_t* base, const uint8_t* extra, HuffEntry* slots,
                                  uint32_t slotLimit, uint32_t* lookupBits) {
  if (n > kMszipMaxCodes) return MszipBuildOverSubscribed;

  uint32_t count[kMszipMaxCodeLength + 1] = {};
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] > kMszipMaxCodeLength) return MszipBuildOverSubscribed;
    ++count[lengths[i]];
  }
  if (count[0] == n) {
    // A code without codes: its one slot, read with no lookup bits, is an
    // invalid code, so that using the code fails instead of decoding through
    // whatever an earlier block's tables left there.
    if (slotLimit < 1) return MszipBuildOutOfSlots;
    slots[0] = HuffEntry{kHuffInvalid, 0, 0};
    *lookupBits = 0;
    return MszipBuildComplete;
  }

  uint32_t shortest = 1;
  while (count[shortest] == 0) ++shortest;
  uint32_t longest = kMszipMaxCodeLength;
  while (count[longest] == 0) --longest;
  uint32_t l = *lookupBits;
  if (l < shortest) l = shortest;
  if (l > longest) l = longest;
  *lookupBits = l;

  // Patterns left at each length; what is left at the longest length becomes
  // dummy codes.
  int32_t left = 1 << shortest;
  for (uint32_t len = shortest; len < longest; ++len, left <<= 1) {
    left -= static_cast<int32_t>(count[len]);
    if (left < 0) return MszipBuildOverSubscribed;
  }
  left -= static_cast<int32_t>(count[longest]);
  if (left < 0) return MszipBuildOverSubscribed;
  const uint32_t dummies = static_cast<uint32_t>(left);
  count[longest] += dummies;

  // Values sorted by code length, then by value.
  uint32_t offset[kMszipMaxCodeLength + 1] = {};
  for (uint32_t len = 1; len < longest; ++len) offset[len + 1] = offset[len] + count[len];
  uint16_t values[kMszipMaxCodes] = {};
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] != 0) values[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  }
  const uint32_t realCodes = offset[longest];

  // The code being placed, bit-reversed (its first bit is bit 0).
  uint32_t code = 0;
  int32_t level = -1;
  int32_t consumed = -static_cast<int32_t>(l);  // code bits taken by the levels above
  uint32_t tableStart[kMszipMaxCodeLength + 1] = {};
  uint32_t tableSizes[kMszipMaxCodeLength + 1] = {};
  uint32_t prefix[kMszipMaxCodeLength + 1] = {};  // code bits under which each level opened
  uint32_t current = 0;                           // first slot of the current table
  uint32_t tableSize = 0;
  uint32_t used = 0;
  uint32_t next = 0;  // next entry of values[]

  for (uint32_t k = shortest; k <= longest; ++k) {
    for (uint32_t a = count[k]; a-- != 0;) {
      // a: codes of length k still to place after this one.
      while (static_cast<int32_t>(k) > consumed + static_cast<int32_t>(l)) {
        ++level;
        consumed += static_cast<int32_t>(l);
        const uint32_t w = static_cast<uint32_t>(consumed);
        uint32_t z = longest - w;
        if (z > l) z = l;
        uint32_t j = k - w;
        uint32_t f = 1u << j;
        if (f > a + 1) {
          f -= a + 1;
          uint32_t len = k;
          while (++j < z) {
            f <<= 1;
            ++len;
            if (f <= count[len]) break;
            f -= count[len];
          }
        }
        tableSize = 1u << j;
        if (used + tableSize > slotLimit) return MszipBuildOutOfSlots;
        current = used;
        used += tableSize;
        tableStart[level] = current;
        tableSizes[level] = tableSize;
        if (level != 0) {
          prefix[level] = code;
          const uint32_t index = code >> (w - l);
          if (index >= tableSizes[level - 1]) return MszipBuildOutOfSlots;
          slots[tableStart[level - 1] + index] =
              HuffEntry{static_cast<uint8_t>(16 + j), static_cast<uint8_t>(l),
                        static_cast<uint16_t>(current)};
        }
      }

      const uint32_t w = static_cast<uint32_t>(consumed);
      HuffEntry entry{kHuffInvalid, static_cast<uint8_t>(k - w), 0};
      if (next < realCodes) {
        const uint32_t v = values[next++];
        if (v < s) {
          entry.op = v < 256 ? kHuffLiteral : kHuffEndOfBlock;
          entry.value = static_cast<uint16_t>(v);
        } else {
          entry.op = extra[v - s];
          entry.value = base[v - s];
        }
      }
      const uint32_t step = 1u << (k - w);
      for (uint32_t i = code >> w; i < tableSize; i += step) slots[current + i] = entry;

      // Next code of this length, counting in bit-reversed order.
      uint32_t bit = 1u << (k - 1);
      while ((code & bit) != 0) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;

      // Close the levels whose prefix the next code no longer has.
      while ((code & ((1u << consumed) - 1)) != prefix[level]) {
        --level;
        consumed -= static_cast<int32_t>(l);
      }
    }
  }
  return dummies != 0 && longest != 1 ? MszipBuildIncomplete : MszipBuildComplete;
}

// ---- Decoding tables -------------------------------------------------------
//
// MszipBuildTable above is the reference: its verdict on a code, the slots its
// layout needs included, decides whether a block is valid.  The decoder never
// runs it on a dynamic block: the code's shape alone gives the same verdict
// (MszipShapeOf, MszipReferenceSlots).  The decoder reads the
// one-entry-per-slot tables built below, whose roots are wide enough that
// nearly every code resolves in one look-up.

// The code lengths of one code, counted.
struct MszipCodeShape {
  uint32_t count[kMszipMaxCodeLength + 1];
  uint32_t shortest;  // 0 when all lengths are 0
  uint32_t longest;
  int32_t result;  // what MszipBuildTable returns, slots aside
};

// Judges a code of `n` values from shape.count[0..15] alone, as
// MszipBuildTable does before it places a code: over-subscribed, incomplete
// (dummy codes needed and the longest code longer than 1 bit) or complete.
// Sets the shape's other fields.
constexpr void MszipJudgeShape(MszipCodeShape& shape, uint32_t n) {
  shape.shortest = 0;
  shape.longest = 0;
  shape.result = MszipBuildComplete;
  if (shape.count[0] == n) return;
  shape.shortest = 1;
  while (shape.count[shape.shortest] == 0) ++shape.shortest;
  shape.longest = 15;
  while (shape.count[shape.longest] == 0) --shape.longest;
  int32_t left = 1;
  for (uint32_t len = 1; len <= shape.longest; ++len) {
    left = 2 * left - static_cast<int32_t>(shape.count[len]);
    if (left < 0) {
      shape.result = MszipBuildOverSubscribed;
      return;
    }
  }
  if (left != 0 && shape.longest != 1) shape.result = MszipBuildIncomplete;
}

// Counts `lengths[0..n)` (each 0 to 15) and judges the code (MszipJudgeShape);
// a length above 15 or n above 288 makes it over-subscribed.
constexpr MszipCodeShape MszipShapeOf(const uint8_t* lengths, uint32_t n) {
  MszipCodeShape shape{};
  shape.result = MszipBuildOverSubscribed;
  if (n > kMszipMaxCodes) return shape;
  // Four counters per length, each taking every fourth value: runs of equal
  // lengths, the rule in a dynamic header, then do not wait on the same
  // counter one value after another.
  uint32_t lanes[4][kMszipMaxCodeLength + 1] = {};
  uint8_t any = 0;
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    any |= lengths[i] | lengths[i + 1] | lengths[i + 2] | lengths[i + 3];
    ++lanes[0][lengths[i] & 15];
    ++lanes[1][lengths[i + 1] & 15];
    ++lanes[2][lengths[i + 2] & 15];
    ++lanes[3][lengths[i + 3] & 15];
  }
  for (; i < n; ++i) {
    any |= lengths[i];
    ++lanes[0][lengths[i] & 15];
  }
  if (any > 15) return shape;
  for (uint32_t len = 0; len <= 15; ++len) {
    shape.count[len] = lanes[0][len] + lanes[1][len] + lanes[2][len] + lanes[3][len];
  }
  MszipJudgeShape(shape, n);
  return shape;
}

// Slots that MszipBuildTable needs for a code that MszipShapeOf judged
// complete (a lone code of one bit included), with `lookupBits` asked for,
// when no table level starts with a code exactly as long as the level is
// wide while longer codes follow under it: true of every code of up to 30
// values at 6 bits and of up to 288 values at 9, where such a level would
// need more codes than there are values.
//
// The root is indexed by l bits: lookupBits, raised to the shortest length
// and lowered to the longest.  Below it, each prefix of l, 2l, ... bits that
// some longer code has opens a table, indexed by as many bits as the longest
// code under that prefix has beyond it, l at most.  Canonical codes take the
// code space in order of length, so the prefixes of each depth end one after
// another: with the space counted in units of 2^-15, a prefix of d bits spans
// 2^(15 - d) units, and the codes of each length that end one have the
// length of the longest code under it.
constexpr uint32_t MszipReferenceSlots(const MszipCodeShape& shape, uint32_t lookupBits) {
  if (shape.shortest == 0) return 1;
  uint32_t l = lookupBits < shape.longest ? lookupBits : shape.longest;
  if (l < shape.shortest) l = shape.shortest;
  uint32_t slots = 1u << l;
  for (uint32_t depth = l; depth < shape.longest; depth += l) {
    uint32_t units = 0;
    for (uint32_t len = 1; len <= shape.longest; ++len) {
      const uint32_t end = units + (shape.count[len] << (15 - len));
      if (len > depth) {
        const uint32_t width = len - depth < l ? len - depth : l;
        slots += ((end >> (15 - depth)) - (units >> (15 - depth))) << width;
      }
      units = end;
    }
  }
  return slots;
}

// Each value's table entry without its code length: the entry of a code of
// `len` bits is the template plus len * kMszipFastLengthUnit, which sets the
// code length and adds it to the bits to drop (see MszipFastEntry).
constexpr MszipFastEntry kMszipFastLengthUnit = (1u << 8) | 1u;

// The run of code 16 repeats the length before it.
constexpr uint32_t kMszipRunOfPrevious = 16;

struct MszipFastTemplates {
  MszipFastEntry literal[kMszipMaxCodes];  // literals, end of block, lengths
  MszipFastEntry distance[30];
  // Code lengths as runs: value bits 0..7 the run's length before the extra
  // bits (1 for a single length), bits 8..15 the length that runs, or
  // kMszipRunOfPrevious; the extra bits are dropped with the code.
  MszipFastEntry codeLength[19];
};

constexpr MszipFastTemplates MszipMakeFastTemplates() {
  MszipFastTemplates t{};
  for (uint32_t v = 0; v < 256; ++v) t.literal[v] = MszipFastMake(v, 0, 0, kMszipFastLiteral);
  t.literal[256] = MszipFastMake(0, 0, 0, kMszipFastEndOfBlock);
  for (uint32_t v = 257; v < kMszipMaxCodes; ++v) {
    const uint32_t x = kMszipLengthExtra[v - 257];
    t.literal[v] = x == kHuffInvalid ? MszipFastMake(1, 0, 0, kMszipFastSpecial)
                                     : MszipFastMake(kMszipLengthBase[v - 257], 0, x, 0);
  }
  for (uint32_t v = 0; v < 30; ++v) {
    t.distance[v] = MszipFastMake(kMszipDistanceBase[v], 0, kMszipDistanceExtra[v], 0);
  }
  for (uint32_t v = 0; v < 16; ++v) t.codeLength[v] = MszipFastMake(1 | (v << 8), 0, 0, 0);
  t.codeLength[16] = MszipFastMake(3 | (kMszipRunOfPrevious << 8), 0, 2, 0);
  t.codeLength[17] = MszipFastMake(3, 0, 3, 0);
  t.codeLength[18] = MszipFastMake(11, 0, 7, 0);
  return t;
}

inline constexpr MszipFastTemplates kMszipFastTemplates = MszipMakeFastTemplates();

// The code after `code` (bit-reversed, `len` bits) in canonical order: the
// last zero bit of the code as sent, that is the highest zero bit here, is
// set and the ones after it cleared.  The last code of a complete code stays
// as it is.
constexpr uint32_t MszipNextCode(uint32_t code, uint32_t len) {
  const uint32_t bit = std::bit_floor(code ^ ((1u << len) - 1));
  return (code & (bit - 1)) | bit;
}

// Each byte with its bits in reverse order.
struct MszipByteReversal {
  uint8_t reversed[256];
};

constexpr MszipByteReversal MszipMakeByteReversal() {
  MszipByteReversal r{};
  for (uint32_t v = 0; v < 256; ++v) {
    for (uint32_t bit = 0; bit < 8; ++bit) {
      r.reversed[v] = static_cast<uint8_t>(r.reversed[v] | (((v >> bit) & 1) << (7 - bit)));
    }
  }
  return r;
}

inline constexpr MszipByteReversal kMszipByteReversal = MszipMakeByteReversal();

// The low `len` (0 to 16) bits of `canonical` in reverse order: a code as
// sent, first bit highest, turned into the bit pattern the tables are
// indexed by.
constexpr uint32_t MszipReverseCode(uint32_t canonical, uint32_t len) {
  const uint32_t wide =
      (static_cast<uint32_t>(kMszipByteReversal.reversed[canonical & 0xFF]) << 8) |
      kMszipByteReversal.reversed[(canonical >> 8) & 0xFF];
  return wide >> (16 - len);
}

// Copies table[0..filled) to table[filled..2 * filled): one block copy at
// run time (the root doubles up to 11 times per table), entry by entry in
// the compiler.
constexpr void MszipRepeatSlots(MszipFastEntry* table, uint32_t filled) {
  if (std::is_constant_evaluated()) {
    for (uint32_t i = 0; i < filled; ++i) table[filled + i] = table[i];
  } else {
    memcpy(table + filled, table, filled * sizeof(MszipFastEntry));
  }
}

// Builds the table of a code that MszipShapeOf judged complete, or incomplete
// with no code longer than `rootBits`, into table[0..slotLimit).  Value v's
// entry is templates[v] plus its code length (kMszipFastLengthUnit).  Bit
// patterns no code has read as invalid codes; so does every pattern of a code
// without codes.  Returns
// MszipBuildComplete, or MszipBuildOutOfSlots should the sub-tables not fit
// (the slot counts of the state rule that out).
//
// The root is filled by runs: after the codes of up to k bits are placed at
// their bit-reversed patterns in its first 1 << k slots, those slots are
// copied once above themselves, which repeats every shorter code at all the
// patterns that begin with it.  Longer codes share a sub-table per root slot,
// as wide as the longest of them needs.
constexpr int32_t MszipBuildFastTable(const uint8_t* lengths, uint32_t n,
                                      const MszipCodeShape& shape, const MszipFastEntry* templates,
                                      uint32_t rootBits, MszipFastEntry* table,
                                      uint32_t slotLimit) {
  const uint32_t rootSize = 1u << rootBits;
  if (slotLimit < rootSize) return MszipBuildOutOfSlots;

  // The entries in canonical order, by code length and then by value:
  // at[len] is where the next entry of a code of `len` bits goes, and the
  // values without a code go behind all the others.  Four values are placed
  // at a time, each position counting the equal lengths before it among the
  // four, so that equal lengths in a row, the rule in a dynamic header, wait
  // on a stored position only once per four values; four values without a
  // code are passed over at once.
  uint32_t at[kMszipMaxCodeLength + 1] = {};
  uint32_t position = 0;
  for (uint32_t k = 1; k <= 16; ++k) {
    at[k & 15] = position;  // 1 to 15, then 0
    position += shape.count[k & 15];
  }
  // Only the entries written below are read: sorted[0..n).
  MszipFastEntry sorted[kMszipMaxCodes];
  uint32_t v = 0;
  for (; v + 4 <= n; v += 4) {
    if ((lengths[v] | lengths[v + 1] | lengths[v + 2] | lengths[v + 3]) == 0) continue;
    const uint32_t a = lengths[v] & 15u, b = lengths[v + 1] & 15u;
    const uint32_t c = lengths[v + 2] & 15u, d = lengths[v + 3] & 15u;
    const uint32_t pa = at[a];
    const uint32_t pb = at[b] + (a == b);
    const uint32_t pc = at[c] + (a == c) + (b == c);
    const uint32_t pd = at[d] + (a == d) + (b == d) + (c == d);
    sorted[pa] = templates[v] + a * kMszipFastLengthUnit;
    sorted[pb] = templates[v + 1] + b * kMszipFastLengthUnit;
    sorted[pc] = templates[v + 2] + c * kMszipFastLengthUnit;
    sorted[pd] = templates[v + 3] + d * kMszipFastLengthUnit;
    // In this order, the last store to a position is the one past all four.
    at[a] = pa + 1;
    at[b] = pb + 1;
    at[c] = pc + 1;
    at[d] = pd + 1;
  }
  for (; v < n; ++v) {
    const uint32_t a = lengths[v] & 15u;
    sorted[at[a]++] = templates[v] + a * kMszipFastLengthUnit;
  }

  // The codes that fit the root, counted as sent (first bit highest): each
  // is the one before it plus 1, and a longer code starts from the next
  // code of the length before it with a 0 added.
  uint32_t canonical = 0;
  uint32_t next = 0;  // next entry of sorted[]
  // No code is shorter than the shortest: the root starts as that many bits'
  // worth of invalid codes (two slots at least, for a code without codes).
  const uint32_t rootLongest = shape.longest < rootBits ? shape.longest : rootBits;
  const uint32_t first = shape.shortest > 1 && shape.shortest <= rootLongest ? shape.shortest : 1;
  uint32_t filled = 2u << (first - 1);
  for (uint32_t k = 0; k < filled; ++k) table[k] = kMszipFastInvalid;
  for (uint32_t len = first; len <= rootLongest; ++len) {
    if (len > first) {
      MszipRepeatSlots(table, filled);
      filled *= 2;
      canonical <<= 1;
    }
    for (uint32_t a = shape.count[len]; a != 0; --a) {
      const MszipFastEntry e = sorted[next++];
      const uint32_t code = MszipReverseCode(canonical++, len);
      table[code] = e;
    }
  }
  while (filled < rootSize) {
    MszipRepeatSlots(table, filled);
    filled *= 2;
  }

  // Codes longer than the root, bit-reversed from here on (the code's first
  // bit is bit 0).  A complete code's codes of each length are consecutive
  // in canonical order, and those under one root slot are too.
  uint32_t code = MszipReverseCode(canonical, rootLongest);
  uint32_t used = rootSize;
  uint32_t prefix = rootSize;  // root slot of the open sub-table (none yet)
  uint32_t subStart = 0;
  uint32_t subSize = 0;
  for (uint32_t len = rootBits + 1; len <= shape.longest; ++len) {
    for (uint32_t a = shape.count[len]; a != 0; --a) {
      if ((code & (rootSize - 1)) != prefix) {
        // Open the sub-table: as wide as needed for the space under this
        // root slot to be used up by this code and those after it.
        prefix = code & (rootSize - 1);
        uint32_t bits = len - rootBits;
        int32_t space = (1 << bits) - static_cast<int32_t>(a);
        uint32_t k = len;
        while (space > 0 && k < shape.longest) {
          ++bits;
          ++k;
          space = 2 * space - static_cast<int32_t>(shape.count[k]);
        }
        subSize = 1u << bits;
        if (used + subSize > slotLimit) return MszipBuildOutOfSlots;
        subStart = used;
        used += subSize;
        table[prefix] = MszipFastMake(subStart, 0, bits, kMszipFastLink);
      }
      const MszipFastEntry entry = sorted[next++];
      for (uint32_t i = code >> rootBits; i < subSize; i += 1u << (len - rootBits)) {
        table[subStart + i] = entry;
      }
      code = MszipNextCode(code, len);
    }
  }

  return MszipBuildComplete;
}

// The tables of a fixed-code block.
struct MszipFixedTables {
  HuffEntry fixedLiteralTable[kMszipFixedLiteralSlots];
  HuffEntry fixedDistanceTable[kMszipFixedDistanceSlots];
  uint32_t fixedLiteralBits;
  uint32_t fixedDistanceBits;
  int32_t literalResult;
  int32_t distanceResult;
  MszipFastEntry literalTable[1u << kMszipLiteralRootBits];
  MszipFastEntry distanceTable[1u << kMszipDistanceRootBits];
};

constexpr MszipFixedTables MszipBuildFixedTables() {
  MszipFixedTables tables{};
  uint8_t lengths[kMszipMaxCodes] = {};
  for (uint32_t i = 0; i < 144; ++i) lengths[i] = 8;
  for (uint32_t i = 144; i < 256; ++i) lengths[i] = 9;
  for (uint32_t i = 256; i < 280; ++i) lengths[i] = 7;
  for (uint32_t i = 280; i < 288; ++i) lengths[i] = 8;
  tables.fixedLiteralBits = 9;
  tables.literalResult =
      MszipBuildTable(lengths, 288, 257, kMszipLengthBase, kMszipLengthExtra,
                      tables.fixedLiteralTable, kMszipFixedLiteralSlots, &tables.fixedLiteralBits);
  for (uint32_t i = 0; i < 30; ++i) lengths[i] = 5;
  tables.fixedDistanceBits = 5;
  tables.distanceResult = MszipBuildTable(lengths, 30, 0, kMszipDistanceBase, kMszipDistanceExtra,
                                          tables.fixedDistanceTable, kMszipFixedDistanceSlots,
                                          &tables.fixedDistanceBits);
  // No fixed code is longer than either root.
  MszipBuildFastTable(lengths, 30, MszipShapeOf(lengths, 30), kMszipFastTemplates.distance,
                      kMszipDistanceRootBits, tables.distanceTable, 1u << kMszipDistanceRootBits);
  for (uint32_t i = 0; i < 144; ++i) lengths[i] = 8;
  for (uint32_t i = 144; i < 256; ++i) lengths[i] = 9;
  for (uint32_t i = 256; i < 280; ++i) lengths[i] = 7;
  for (uint32_t i = 280; i < 288; ++i) lengths[i] = 8;
  MszipBuildFastTable(lengths, 288, MszipShapeOf(lengths, 288), kMszipFastTemplates.literal,
                      kMszipLiteralRootBits, tables.literalTable, 1u << kMszipLiteralRootBits);
  return tables;
}

// Built by the compiler: constant data from the start of the process, shared
// read-only by every decoder on every thread.
inline constexpr MszipFixedTables kMszipFixedTables = MszipBuildFixedTables();

#endif  // ORBIVANE_CODECS_MSZIP_MSZIP_TABLES_H_
