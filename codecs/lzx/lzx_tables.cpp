// lzx_tables.cpp: LZX Huffman tables: building lookup tables (with tree
// nodes for long codes) from code lengths, and reading the code lengths of a
// block's trees through the pre-tree, coded against the previous block's.
//
// Touches the decoder's length arrays, tables, nodes and bit reader.
#include <string.h>

#include "codecs/lzx/lzx_internal.h"

bool LzxBuildTable(uint32_t symbolCount, const uint8_t* lengths, int tableBits, int16_t* table,
                   int16_t (*nodes)[2]) {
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
    memset(table, 0, tableSize * sizeof(int16_t));
    return true;
  }

  // The symbols by length, each length in increasing symbol order (a
  // counting sort; the group of length 0 is sorted too and never used).
  uint16_t sorted[kLzxMainSymbolsMax];
  uint32_t next[17];
  next[0] = 0;
  for (int k = 1; k <= 16; ++k) next[k] = next[k - 1] + count[k - 1];
  for (uint32_t s = 0; s < symbolCount; ++s) sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);

  // Codes of tableBits bits or fewer take consecutive runs of entries from
  // the table's start, shorter codes first: the canonical order.
  const uint16_t* symbol = sorted + count[0];
  uint32_t entry = 0;
  for (int k = 1; k <= tableBits; ++k) {
    const uint32_t run = 1u << (tableBits - k);
    if (run >= 4) {
      // Runs of 4 or more entries, 4 at a time.
      for (uint32_t i = 0; i < count[k]; ++i, ++symbol) {
        const uint64_t four = uint64_t{*symbol} * 0x0001000100010001ull;
        for (uint32_t j = 0; j < run; j += 4) memcpy(table + entry + j, &four, 8);
        entry += run;
      }
      continue;
    }
    for (uint32_t i = 0; i < count[k]; ++i, ++symbol) {
      const int16_t value = static_cast<int16_t>(*symbol);
      for (uint32_t j = 0; j < run; ++j) table[entry + j] = value;
      entry += run;
    }
  }
  memset(table + entry, 0, (tableSize - entry) * sizeof(int16_t));

  // Longer codes hang below the table in tree nodes numbered from
  // symbolCount; they are rare, so their walk may be slow.
  const int shift = 16 - tableBits;
  uint32_t nextNode = symbolCount;
  for (int k = tableBits + 1; k <= 16; ++k) {
    uint32_t code = start[k];
    for (uint32_t i = 0; i < count[k]; ++i, ++symbol, code += 1u << (16 - k)) {
      int16_t* slot = &table[code >> shift];
      for (int bit = 15 - tableBits; bit > 15 - k; --bit) {
        if (*slot == 0) {
          // A complete code over n symbols needs fewer than n nodes.
          if (nextNode >= 2 * symbolCount) return false;
          nodes[nextNode][0] = 0;
          nodes[nextNode][1] = 0;
          *slot = static_cast<int16_t>(-static_cast<int32_t>(nextNode));
          ++nextNode;
        }
        if (*slot > 0) return false;  // a leaf on the way: cannot happen in a prefix code
        slot = &nodes[-*slot][(code >> bit) & 1];
      }
      *slot = static_cast<int16_t>(*symbol);
    }
  }
  return true;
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
  const uint32_t bits = decoder->bitBuffer;
  int e = table[bits >> (32 - tableBits)];
  for (int bit = 31 - tableBits; e < 0 && bit >= 16; --bit) e = nodes[-e][(bits >> bit) & 1];
  // Codes are at most 16 bits long, so a built table never leaves e negative.
  if (e < 0) e = 0;
  LzxRemoveBits(decoder, lengths[e]);
  return e;
}

bool LzxReadLengths(LzxDecoder* decoder, uint32_t count, const uint8_t* previous,
                    uint8_t* lengths) {
  uint8_t preLengths[kLzxPreTreeSymbols];
  for (uint32_t s = 0; s < kLzxPreTreeSymbols; ++s) {
    preLengths[s] = static_cast<uint8_t>(LzxGetBits(decoder, 4));
  }
  if (decoder->inputExhausted) return false;
  int16_t preTable[1 << kLzxPreTreeTableBits];
  int16_t preNodes[2 * kLzxPreTreeSymbols][2];
  if (!LzxBuildTable(kLzxPreTreeSymbols, preLengths, kLzxPreTreeTableBits, preTable, preNodes)) {
    return false;
  }
  uint32_t i = 0;
  while (i < count) {
    const int c = LzxDecodeSymbol(decoder, preTable, preNodes, preLengths, kLzxPreTreeTableBits);
    if (decoder->inputExhausted) return false;
    if (c <= 16) {
      lengths[i] = kLzxDelta.value[previous[i] - c + 17];
      ++i;
      continue;
    }
    uint32_t run;
    uint8_t value = 0;
    if (c == 17) {
      run = LzxGetBits(decoder, 4) + 4;
    } else if (c == 18) {
      run = LzxGetBits(decoder, 5) + 20;
    } else {
      run = LzxGetBits(decoder, 1) + 4;
      const int d = LzxDecodeSymbol(decoder, preTable, preNodes, preLengths, kLzxPreTreeTableBits);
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
  return !decoder->inputExhausted;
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
  if (!LzxBuildTable(mainCount, decoder->mainLengths, kLzxMainTableBits, decoder->mainTable,
                     decoder->mainNodes)) {
    return false;
  }
  if (!LzxReadLengths(decoder, kLzxLengthSymbols, decoder->previousLengthLengths,
                      decoder->lengthLengths)) {
    return false;
  }
  return LzxBuildTable(kLzxLengthSymbols, decoder->lengthLengths, kLzxLengthTableBits,
                       decoder->lengthTable, decoder->lengthNodes);
}

bool LzxReadAlignedTree(LzxDecoder* decoder) {
  for (uint32_t s = 0; s < kLzxAlignedSymbols; ++s) {
    decoder->alignedLengths[s] = static_cast<uint8_t>(LzxGetBits(decoder, 3));
  }
  if (decoder->inputExhausted) return false;
  return LzxBuildAlignedTable(decoder->alignedLengths, decoder->alignedTable);
}
