// lzx_tables.cpp: LZX Huffman tables: building lookup tables (with tree
// nodes for long codes) from code lengths, and reading the code lengths of a
// block's trees through the pre-tree, coded against the previous block's.
//
// Touches the decoder's length arrays, tables, nodes and bit reader.
#include <string.h>

#include "codecs/lzx/lzx_internal.h"

namespace {

// Writes `count` entries of value `entry`, count a power of two; the stores
// of one length are alike, so their loop is predicted.
template <typename Entry>
inline void FillEntries(Entry* out, uint32_t count, uint32_t entry) {
  static_assert(sizeof(Entry) == 2, "16-bit entries");
  if (count >= 8) {
    const uint64_t four = uint64_t{entry & 0xFFFF} * 0x0001000100010001ull;
    uint64_t eight[2] = {four, four};
    for (uint32_t j = 0; j < count; j += 8) memcpy(out + j, eight, 16);
  } else if (count == 4) {
    const uint64_t four = uint64_t{entry & 0xFFFF} * 0x0001000100010001ull;
    memcpy(out, &four, 8);
  } else if (count == 2) {
    const uint32_t two = (entry & 0xFFFF) * 0x00010001u;
    memcpy(out, &two, 4);
  } else {
    *out = static_cast<Entry>(entry);
  }
}

// The two layouts of a table entry: the narrow one of LzxLookUp (symbol << 5
// | length, minus the node number for a longer code) and the wide one of
// LzxLookUpWide.  Both leave 0 for "no entry yet".
struct NarrowLayout {
  using Entry = int16_t;
  static uint32_t Leaf(uint32_t symbol, int length) {
    return (symbol << kLzxEntryLengthBits) | static_cast<uint32_t>(length);
  }
  static Entry Node(uint32_t node) { return static_cast<Entry>(-static_cast<int32_t>(node)); }
  static bool IsNode(Entry e) { return e < 0; }
  static uint32_t NodeOf(Entry e) { return static_cast<uint32_t>(-e); }
};

struct WideLayout {
  using Entry = uint16_t;
  static uint32_t Leaf(uint32_t symbol, int length) {
    return (symbol << kLzxWideLengthBits) | static_cast<uint32_t>(length);
  }
  static Entry Node(uint32_t node) { return static_cast<Entry>(kLzxWideNode + node); }
  static bool IsNode(Entry e) { return e >= kLzxWideNode; }
  static uint32_t NodeOf(Entry e) { return e - kLzxWideNode; }
};

template <typename Layout>
bool BuildTable(uint32_t symbolCount, const uint8_t* lengths, int tableBits,
                typename Layout::Entry* table, int16_t (*nodes)[2]) {
  using Entry = typename Layout::Entry;
  uint32_t count[17] = {};
  for (uint32_t s = 0; s < symbolCount; ++s) {
    if (lengths[s] > 16) return false;
    ++count[lengths[s]];
  }
  // start[k]: first code of length k, left-aligned in 16 bits.
  uint32_t start[18];
  start[1] = 0;
  for (int k = 1; k <= 16; ++k) start[k + 1] = start[k] + (count[k] << (16 - k));
  const uint32_t tableSize = 1u << tableBits;
  if (start[17] != 65536) {
    if (start[17] != 0) return false;
    memset(table, 0, tableSize * sizeof(Entry));
    return true;
  }

  // The symbols sorted by code length, each length in increasing symbol
  // order: the canonical order of their codes.
  uint32_t offset[17];
  offset[0] = 0;
  for (int k = 1; k <= 16; ++k) offset[k] = offset[k - 1] + count[k - 1];
  uint16_t sorted[kLzxMainSymbolsMax];
  for (uint32_t s = 0; s < symbolCount; ++s)
    sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);

  // Codes of tableBits bits or fewer take consecutive runs of entries from
  // the table's start, shorter codes first.
  const uint16_t* symbol = sorted + count[0];
  Entry* out = table;
  for (int k = 1; k <= tableBits; ++k) {
    const uint32_t run = 1u << (tableBits - k);
    for (uint32_t i = 0; i < count[k]; ++i, ++symbol, out += run) {
      FillEntries(out, run, Layout::Leaf(*symbol, k));
    }
  }
  memset(out, 0, (tableSize - static_cast<uint32_t>(out - table)) * sizeof(Entry));

  // Longer codes hang below the table in tree nodes numbered from
  // symbolCount; they are rare, so their walk may be slow.  A complete code
  // over n symbols needs fewer than n nodes.
  const int shift = 16 - tableBits;
  uint32_t nextNode = symbolCount;
  for (int k = tableBits + 1; k <= 16; ++k) {
    uint32_t code = start[k];
    for (uint32_t i = 0; i < count[k]; ++i, ++symbol, code += 1u << (16 - k)) {
      Entry* first = &table[code >> shift];
      if (*first == 0) {
        if (nextNode >= 2 * symbolCount) return false;
        nodes[nextNode][0] = 0;
        nodes[nextNode][1] = 0;
        *first = Layout::Node(nextNode);
        ++nextNode;
      }
      if (!Layout::IsNode(*first)) return false;  // a leaf on the way: not a prefix code
      int16_t* slot = &nodes[Layout::NodeOf(*first)][(code >> (15 - tableBits)) & 1];
      for (int bit = 14 - tableBits; bit > 15 - k; --bit) {
        if (*slot == 0) {
          if (nextNode >= 2 * symbolCount) return false;
          nodes[nextNode][0] = 0;
          nodes[nextNode][1] = 0;
          *slot = static_cast<int16_t>(-static_cast<int32_t>(nextNode));
          ++nextNode;
        }
        if (*slot > 0) return false;
        slot = &nodes[-*slot][(code >> bit) & 1];
      }
      *slot = static_cast<int16_t>(*symbol);
    }
  }
  return true;
}

}  // namespace

bool LzxBuildTable(uint32_t symbolCount, const uint8_t* lengths, int tableBits, int16_t* table,
                   int16_t (*nodes)[2]) {
  return BuildTable<NarrowLayout>(symbolCount, lengths, tableBits, table, nodes);
}

bool LzxBuildWideTable(uint32_t symbolCount, const uint8_t* lengths, int tableBits, uint16_t* table,
                       int16_t (*nodes)[2]) {
  return BuildTable<WideLayout>(symbolCount, lengths, tableBits, table, nodes);
}

bool LzxBuildAlignedTable(const uint8_t* lengths, uint8_t* table) {
  uint16_t count[17] = {};
  for (uint32_t s = 0; s < kLzxAlignedSymbols; ++s) ++count[lengths[s]];
  // 16-bit arithmetic on purpose: the completeness test is modulo 65536.
  uint16_t start[18];
  start[1] = 0;
  for (int k = 1; k <= 16; ++k) {
    start[k + 1] = static_cast<uint16_t>(start[k] + (count[k] << (16 - k)));
  }
  if (start[17] != 0) return false;
  uint32_t index[8];
  for (int k = 1; k <= 7; ++k) index[k] = start[k] >> 9;
  uint8_t built[128] = {};
  for (uint32_t s = 0; s < kLzxAlignedSymbols; ++s) {
    const int k = lengths[s];
    if (k == 0) continue;
    const uint32_t run = 1u << (7 - k);
    if (index[k] + run > 128) return false;
    for (uint32_t i = 0; i < run; ++i) built[index[k] + i] = static_cast<uint8_t>(s);
    index[k] += run;
  }
  memcpy(table, built, sizeof(built));
  return true;
}

int LzxDecodeSymbol(LzxDecoder* decoder, const int16_t* table, const int16_t (*nodes)[2],
                    const uint8_t* lengths, int tableBits) {
  const int e = LzxLookUp(decoder->bitBuffer, tableBits, table, nodes, lengths);
  LzxRemoveBits(decoder, LzxEntryLength(e));
  return LzxEntrySymbol(e);
}

namespace {

// The bit reader of LzxRemoveBits and LzxDecodeSymbol, held in locals while
// a tree's lengths are read: the length stores could otherwise alias the
// decoder's fields and force them through memory on every bit.  Same
// steps, same state once written back.
struct LengthBits {
  uint32_t buf;
  int left;
  const uint8_t* in;
  const uint8_t* end;
  bool exhausted;

  explicit LengthBits(const LzxDecoder* d)
      : buf(d->bitBuffer),
        left(d->bitsLeft),
        in(d->inputNext),
        end(d->inputEnd),
        exhausted(d->inputExhausted != 0) {}

  void Store(LzxDecoder* d) const {
    d->bitBuffer = buf;
    d->bitsLeft = static_cast<int8_t>(left);
    d->inputNext = in;
    if (exhausted) d->inputExhausted = 1;
  }

  inline void Remove(int n) {
    buf <<= n;
    left -= n;
    for (int round = 0; round < 2 && left <= 0; ++round) {
      if (in >= end) {
        exhausted = true;
        if (left < -32) left = -32;
        break;
      }
      buf |= (static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8)) << -left;
      in += 2;
      left += 16;
    }
  }
  inline uint32_t Get(int n) {
    const uint32_t value = buf >> (32 - n);
    Remove(n);
    return value;
  }
  inline int Symbol(const int16_t* table, const int16_t (*nodes)[2], const uint8_t* lengths) {
    const int e = LzxLookUp(buf, kLzxPreTreeTableBits, table, nodes, lengths);
    Remove(LzxEntryLength(e));
    return LzxEntrySymbol(e);
  }
};

bool ReadLengthsWith(LengthBits& bits, uint32_t count, const uint8_t* previous, uint8_t* lengths) {
  uint8_t preLengths[kLzxPreTreeSymbols];
  for (uint32_t s = 0; s < kLzxPreTreeSymbols; ++s) {
    preLengths[s] = static_cast<uint8_t>(bits.Get(4));
  }
  if (bits.exhausted) return false;
  int16_t preTable[1 << kLzxPreTreeTableBits];
  int16_t preNodes[2 * kLzxPreTreeSymbols][2];
  if (!LzxBuildTable(kLzxPreTreeSymbols, preLengths, kLzxPreTreeTableBits, preTable, preNodes)) {
    return false;
  }
  uint32_t i = 0;
  while (i < count) {
    const int c = bits.Symbol(preTable, preNodes, preLengths);
    if (bits.exhausted) return false;
    if (c <= 16) {
      lengths[i] = kLzxDelta.value[previous[i] - c + 17];
      ++i;
      continue;
    }
    uint32_t run;
    uint8_t value = 0;
    if (c == 17) {
      run = bits.Get(4) + 4;
    } else if (c == 18) {
      run = bits.Get(5) + 20;
    } else {
      run = bits.Get(1) + 4;
      const int d = bits.Symbol(preTable, preNodes, preLengths);
      // A second symbol of 18 or 19 over a small previous length lies outside
      // the delta table: such a run is corrupt.
      const int index = previous[i] - d + 17;
      if (index < 0) return false;
      value = kLzxDelta.value[index];
    }
    if (run > count - i) run = count - i;
    memset(lengths + i, value, run);
    i += run;
  }
  return !bits.exhausted;
}

}  // namespace

bool LzxReadLengths(LzxDecoder* decoder, uint32_t count, const uint8_t* previous,
                    uint8_t* lengths) {
  LengthBits bits(decoder);
  const bool ok = ReadLengthsWith(bits, count, previous, lengths);
  bits.Store(decoder);
  return ok;
}

bool LzxReadTrees(LzxDecoder* decoder) {
  const uint32_t slotSymbols = 8u * decoder->positionSlots;
  const uint32_t mainCount = kLzxLiterals + slotSymbols;
  memcpy(decoder->previousMainLengths, decoder->mainLengths, mainCount);
  memcpy(decoder->previousLengthLengths, decoder->lengthLengths, kLzxLengthSymbols);
  if (!LzxReadLengths(decoder, kLzxLiterals, decoder->previousMainLengths, decoder->mainLengths)) {
    return false;
  }
  if (!LzxReadLengths(decoder, slotSymbols, decoder->previousMainLengths + kLzxLiterals,
                      decoder->mainLengths + kLzxLiterals)) {
    return false;
  }
  if (!LzxBuildWideTable(mainCount, decoder->mainLengths, kLzxMainTableBits, decoder->mainTable,
                         decoder->mainNodes)) {
    return false;
  }
  if (!LzxReadLengths(decoder, kLzxLengthSymbols, decoder->previousLengthLengths,
                      decoder->lengthLengths)) {
    return false;
  }
  return LzxBuildWideTable(kLzxLengthSymbols, decoder->lengthLengths, kLzxLengthTableBits,
                           decoder->lengthTable, decoder->lengthNodes);
}

bool LzxReadAlignedTree(LzxDecoder* decoder) {
  for (uint32_t s = 0; s < kLzxAlignedSymbols; ++s) {
    decoder->alignedLengths[s] = static_cast<uint8_t>(LzxGetBits(decoder, 3));
  }
  if (decoder->inputExhausted) return false;
  return LzxBuildAlignedTable(decoder->alignedLengths, decoder->alignedTable);
}
