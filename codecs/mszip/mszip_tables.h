// mszip_tables.h: the constant tables of Deflate and the Huffman table builders.
//
// Two builders, both constexpr, so that the fixed tables (kMszipFixedTables,
// below) are computed by the compiler.  The reference builder, MszipBuildTable,
// builds the code-length table that a dynamic block's header is read with, and
// its verdict on a code (its slot limits included) decides whether a block is
// valid.  MszipBuildFastTable builds the tables that literals, lengths and
// distances are decoded with.  Each builder touches only the slots it is given.
#ifndef ORBIVANE_CODECS_MSZIP_MSZIP_TABLES_H_
#define ORBIVANE_CODECS_MSZIP_MSZIP_TABLES_H_

#include <stdint.h>
#include <string.h>  // memcpy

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
// layout needs included, decides whether a block is valid.  The decoder reads
// the one-entry-per-slot tables built below, whose roots are wide enough that
// nearly every code resolves in one look-up.

// The code lengths of one code, counted.
struct MszipCodeShape {
  uint32_t count[kMszipMaxCodeLength + 1];
  uint32_t shortest;  // 0 when all lengths are 0
  uint32_t longest;
  int32_t result;  // what MszipBuildTable returns, slots aside
};

// Counts `lengths[0..n)` (each 0 to 15) and judges the code as MszipBuildTable
// does before it places a code: over-subscribed, incomplete (dummy codes
// needed and the longest code longer than 1 bit) or complete.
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
  shape.result = MszipBuildComplete;
  if (shape.count[0] == n) return shape;
  shape.shortest = 1;
  while (shape.count[shape.shortest] == 0) ++shape.shortest;
  shape.longest = 15;
  while (shape.count[shape.longest] == 0) --shape.longest;
  int32_t left = 1;
  for (uint32_t len = 1; len <= shape.longest; ++len) {
    left = 2 * left - static_cast<int32_t>(shape.count[len]);
    if (left < 0) {
      shape.result = MszipBuildOverSubscribed;
      return shape;
    }
  }
  if (left != 0 && shape.longest != 1) shape.result = MszipBuildIncomplete;
  return shape;
}

// Slots that MszipBuildTable needs for a complete literal/length code with 9
// lookup bits.  Codes up to 15 bits give two levels at most: the root, and
// one sub-table per root slot that longer codes share, indexed by as many
// bits as the longest of those codes has beyond 9.  Canonical codes take the
// code space in order of length, so the codes longer than 9 bits fill whole
// root slots one after another: with the space counted in units of 2^-15, a
// root slot is 64 units, and the sub-table of each slot is sized by the
// length of the code that ends it.
constexpr uint32_t MszipReferenceLiteralSlots(const MszipCodeShape& shape) {
  constexpr uint32_t kRootBits = 9;
  if (shape.longest <= kRootBits) return 1u << shape.longest;
  uint32_t slots = 1u << kRootBits;
  uint32_t units = 0;
  for (uint32_t len = kRootBits + 1; len <= shape.longest; ++len) {
    const uint32_t end = units + (shape.count[len] << (15 - len));
    slots += ((end >> 6) - (units >> 6)) << (len - kRootBits);
    units = end;
  }
  return slots;
}

// The entry of value v with a code of `len` bits (see MszipFastEntry).
constexpr MszipFastEntry MszipFastSymbol(uint32_t v, uint32_t len, uint32_t s, const uint16_t* base,
                                         const uint8_t* extra) {
  if (v < s) {
    if (v < 256) return MszipFastMake(v | (v << 8), len, len, kMszipFastLiteral);
    return MszipFastMake(0, len, len, kMszipFastEndOfBlock);
  }
  const uint32_t x = extra[v - s];
  if (x == kHuffInvalid) return MszipFastMake(1, len, len, kMszipFastSpecial);
  return MszipFastMake(base[v - s], len, len + x, 0);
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
// with no code longer than `rootBits`, into table[0..slotLimit).  Bit
// patterns no code has read as invalid codes; so does every pattern of a code
// without codes.  With `pairs`, a root slot whose bits hold a literal code
// followed by a second literal's whole code decodes both at once.  Returns
// MszipBuildComplete, or MszipBuildOutOfSlots should the sub-tables not fit
// (the slot counts of the state rule that out).
//
// The root is filled by runs: after the codes of up to k bits are placed at
// their bit-reversed patterns in its first 1 << k slots, those slots are
// copied once above themselves, which repeats every shorter code at all the
// patterns that begin with it.  Longer codes share a sub-table per root slot,
// as wide as the longest of them needs.
constexpr int32_t MszipBuildFastTable(const uint8_t* lengths, uint32_t n,
                                      const MszipCodeShape& shape, uint32_t s, const uint16_t* base,
                                      const uint8_t* extra, uint32_t rootBits, bool pairs,
                                      MszipFastEntry* table, uint32_t slotLimit) {
  const uint32_t rootSize = 1u << rootBits;
  if (slotLimit < rootSize) return MszipBuildOutOfSlots;
  table[0] = kMszipFastInvalid;
  table[1] = kMszipFastInvalid;

  // Values sorted by code length, then by value.
  uint32_t offset[kMszipMaxCodeLength + 2] = {};
  for (uint32_t len = 1; len <= kMszipMaxCodeLength; ++len) {
    offset[len + 1] = offset[len] + shape.count[len];
  }
  // Only the entries written below are read: values[0..offset[longest + 1])
  // and codes[] of the codes that fit the root.
  uint16_t values[kMszipMaxCodes];
  for (uint32_t i = 0; i < n; ++i) {
    if (lengths[i] != 0) values[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  }

  uint32_t code = 0;               // bit-reversed: the code's first bit is bit 0
  uint32_t next = 0;               // next entry of values[]
  uint16_t codes[kMszipMaxCodes];  // the code of each entry of values[]
  uint32_t filled = 2;
  for (uint32_t len = 1; len <= shape.longest && len <= rootBits; ++len) {
    if (len > 1) {
      MszipRepeatSlots(table, filled);
      filled *= 2;
    }
    for (uint32_t a = shape.count[len]; a != 0; --a) {
      codes[next] = static_cast<uint16_t>(code);
      table[code] = MszipFastSymbol(values[next++], len, s, base, extra);
      uint32_t bit = 1u << (len - 1);
      while ((code & bit) != 0) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;
    }
  }
  while (filled < rootSize) {
    MszipRepeatSlots(table, filled);
    filled *= 2;
  }

  // Codes longer than the root.  A complete code's codes of each length are
  // consecutive in canonical order, and those under one root slot are too.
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
      const MszipFastEntry entry = MszipFastSymbol(values[next++], len, s, base, extra);
      for (uint32_t i = code >> rootBits; i < subSize; i += 1u << (len - rootBits)) {
        table[subStart + i] = entry;
      }
      uint32_t bit = 1u << (len - 1);
      while ((code & bit) != 0) {
        code ^= bit;
        bit >>= 1;
      }
      code ^= bit;
    }
  }

  if (pairs) {
    // Every root slot whose bits start with a literal's code and go on with
    // a second literal's whole code: the slots a pattern of l1 + l2 bits
    // selects, one in every 1 << (l1 + l2).  values[] runs by code length,
    // so the second codes that fit come first.
    uint32_t shortCodes = 0;
    for (uint32_t len = 1; len < rootBits; ++len) shortCodes += shape.count[len];
    for (uint32_t f = 0; f < shortCodes; ++f) {
      const uint32_t v1 = values[f];
      const uint32_t l1 = lengths[v1];
      // No code after this one is shorter: once even the shortest code no
      // longer fits behind it, no later code finds a second either.
      if (l1 + shape.shortest > rootBits) break;
      if (v1 >= 256) continue;
      for (uint32_t g = 0; g < shortCodes; ++g) {
        const uint32_t v2 = values[g];
        const uint32_t l2 = lengths[v2];
        if (l1 + l2 > rootBits) break;
        if (v2 >= 256) continue;
        const MszipFastEntry entry =
            MszipFastMake(v1 | (v2 << 8), l1, l1 + l2, kMszipFastLiteral | kMszipFastPair);
        for (uint32_t i = codes[f] | (static_cast<uint32_t>(codes[g]) << l1); i < rootSize;
             i += 1u << (l1 + l2)) {
          table[i] = entry;
        }
      }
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
  // No fixed code is longer than either root, and no two literal codes fit
  // one root together.
  MszipBuildFastTable(lengths, 30, MszipShapeOf(lengths, 30), 0, kMszipDistanceBase,
                      kMszipDistanceExtra, kMszipDistanceRootBits, false, tables.distanceTable,
                      1u << kMszipDistanceRootBits);
  for (uint32_t i = 0; i < 144; ++i) lengths[i] = 8;
  for (uint32_t i = 144; i < 256; ++i) lengths[i] = 9;
  for (uint32_t i = 256; i < 280; ++i) lengths[i] = 7;
  for (uint32_t i = 280; i < 288; ++i) lengths[i] = 8;
  MszipBuildFastTable(lengths, 288, MszipShapeOf(lengths, 288), 257, kMszipLengthBase,
                      kMszipLengthExtra, kMszipLiteralRootBits, false, tables.literalTable,
                      1u << kMszipLiteralRootBits);
  return tables;
}

// Built by the compiler: constant data from the start of the process, shared
// read-only by every decoder on every thread.
inline constexpr MszipFixedTables kMszipFixedTables = MszipBuildFixedTables();

#endif  // ORBIVANE_CODECS_MSZIP_MSZIP_TABLES_H_
