// lzx_internal.h: the LZX decompressor's records, constant tables and the
// procedures its source files share.
//
// Only codecs/lzx/*.cpp and the LZX unit tests include this header.  All
// decoder state lives in one LzxDecoder per handle; the tables below are
// constant and shared read-only.
#ifndef ORBIVANE_CODECS_LZX_LZX_INTERNAL_H_
#define ORBIVANE_CODECS_LZX_LZX_INTERNAL_H_

#include <stdint.h>

#include "codecs/decompressor.h"  // DecompressAllocFn, DecompressFreeFn, result codes

// Forces the inlining of the small procedures of the hot loops.
#if defined(__GNUC__)
#define LZX_INLINE inline __attribute__((always_inline))
#else
#define LZX_INLINE inline
#endif

// ---- Sizes ----------------------------------------------------------------

constexpr uint32_t kLzxMinWindowSize = 1u << 15;
constexpr uint32_t kLzxMaxWindowSize = 1u << 21;
// The window allocation: the window, a 257-byte mirror of its first 257
// positions, and 4 bytes that no well-formed match reaches.
constexpr uint32_t kLzxMirrorSize = 257;
constexpr uint32_t kLzxWindowExtra = 261;

constexpr uint32_t kLzxLiterals = 256;
constexpr uint32_t kLzxMaxPositionSlots = 52;  // room in the arrays
constexpr uint32_t kLzxMainSymbolsMax = kLzxLiterals + 8 * kLzxMaxPositionSlots;  // 672
constexpr uint32_t kLzxLengthSymbols = 249;
constexpr uint32_t kLzxPreTreeSymbols = 20;
constexpr uint32_t kLzxAlignedSymbols = 8;

constexpr int kLzxMainTableBits = 12;
constexpr int kLzxLengthTableBits = 10;
constexpr int kLzxPreTreeTableBits = 8;
constexpr int kLzxAlignedTableBits = 7;

constexpr uint32_t kLzxMinMatch = 2;
constexpr uint32_t kLzxMaxMatch = 257;

// Block types and block states.
enum LzxBlockType : uint32_t {
  LzxBlockNone = 0,
  LzxBlockVerbatim = 1,
  LzxBlockAligned = 2,
  LzxBlockUncompressed = 3,
};
enum LzxBlockState : uint32_t {
  LzxStateHeader = 1,  // a block header is expected
  LzxStateInside = 2,  // inside a block
};

// The call translation stops after this many calls since reset.
constexpr uint32_t kLzxTranslationFrameLimit = 32768;

// ---- Constant tables ------------------------------------------------------

// Extra bits of position slot s: none for 0 to 3, s / 2 - 1 for 4 to 35,
// 17 from 36 on.
constexpr uint8_t LzxExtraBitsOf(uint32_t slot) {
  return slot < 4 ? 0 : (slot < 36 ? static_cast<uint8_t>(slot / 2 - 1) : 17);
}

struct LzxPositionTables {
  uint8_t extraBits[51];
  int32_t baseMinus2[51];  // base(s) - 2
};

constexpr LzxPositionTables LzxMakePositionTables() {
  LzxPositionTables t{};
  int32_t base = 0;
  for (uint32_t s = 0; s < 51; ++s) {
    t.extraBits[s] = LzxExtraBitsOf(s);
    t.baseMinus2[s] = base - 2;
    base += static_cast<int32_t>(1u << t.extraBits[s]);
  }
  return t;
}

inline constexpr LzxPositionTables kLzxPositions = LzxMakePositionTables();
static_assert(kLzxPositions.baseMinus2[4] == 2 && kLzxPositions.baseMinus2[8] == 14);
static_assert(kLzxPositions.baseMinus2[50] == 2097150);

// Entry k is k modulo 17: indexed by previous length - code + 17.
struct LzxDeltaTable {
  uint8_t value[34];
};
constexpr LzxDeltaTable LzxMakeDeltaTable() {
  LzxDeltaTable t{};
  for (uint32_t k = 0; k < 34; ++k) t.value[k] = static_cast<uint8_t>(k % 17);
  return t;
}
inline constexpr LzxDeltaTable kLzxDelta = LzxMakeDeltaTable();

// Position slots for a power-of-two window: the smallest n, at least 5, whose
// position base reaches the window size.
constexpr uint32_t LzxPositionSlotsFor(uint32_t windowSize) {
  uint32_t n = 4;
  uint64_t sum = 4;
  while (sum < windowSize) {
    sum += uint64_t{1} << LzxExtraBitsOf(n);
    ++n;
  }
  return n;
}
static_assert(LzxPositionSlotsFor(1u << 15) == 30 && LzxPositionSlotsFor(1u << 20) == 42 &&
              LzxPositionSlotsFor(1u << 21) == 50);

// ---- Records --------------------------------------------------------------

struct LzxDecoder {
  uint8_t* window;  // windowSize + kLzxWindowExtra bytes
  uint32_t windowSize;
  uint32_t windowMask;
  uint32_t R0, R1, R2;
  // Main and length tables in the wide layout (see LzxLookUpWide).
  uint16_t mainTable[1 << kLzxMainTableBits];
  uint16_t lengthTable[1 << kLzxLengthTableBits];
  uint8_t mainLengths[kLzxMainSymbolsMax];
  uint8_t lengthLengths[kLzxLengthSymbols];
  uint8_t alignedTable[1 << kLzxAlignedTableBits];
  uint8_t alignedLengths[kLzxAlignedSymbols];
  int16_t mainNodes[2 * kLzxMainSymbolsMax][2];
  int16_t lengthNodes[2 * kLzxLengthSymbols][2];
  const uint8_t* inputNext;
  const uint8_t* inputEnd;    // the call's input + its length + 4: the read-ahead bound
  const uint8_t* inputLimit;  // the call's input + its length: what the stream may use
  uint8_t* outputNext;
  uint8_t previousMainLengths[kLzxMainSymbolsMax];
  uint8_t previousLengthLengths[kLzxLengthSymbols];
  uint32_t bitBuffer;  // next bit at bit 31; bitsLeft + 16 valid bits, zeros below
  int8_t bitsLeft;
  uint8_t positionSlots;
  uint8_t translationHeaderPending;
  uint8_t inputExhausted;
  // Set once the window has been filled since reset: from then on a match
  // may reach back the whole window, before it only to the folder's start.
  uint8_t windowFull;
  // The chunk decoders run their bit-instruction build (set at create when
  // the processor has them; a test may clear it to run the other).
  uint8_t bitInstructions;
  // The chunk decoders run their fast stage (set at create; a test or a
  // fuzzer may clear it to decode with the exact loop alone, which gives the
  // same results).
  uint8_t fastStage;
  int32_t windowPosition;
  uint32_t translationSize;
  uint32_t translationPosition;
  uint32_t frameCount;
  uint32_t blockSize;
  int32_t blockRemaining;
  uint32_t blockType;
  uint32_t blockState;
  DecompressAllocFn alloc;
  DecompressFreeFn free;
};

struct LzxHandle {
  uint32_t signature;  // kLzxSignature while live
  DecompressFreeFn free;
  uint32_t largestBlock;
  LzxDecoder* decoder;
};

// ---- Bit input (lzx_bits.cpp) ---------------------------------------------

// Loads the first 32 bits at inputNext (no end test: the caller's input is
// followed by readable padding); does nothing while blockType is 3.
void LzxPrime(LzxDecoder* decoder);
// Drops the next n bits (0 to 17) and refills; sets inputExhausted, reading
// nothing, when a word is needed and inputNext is not below inputEnd.
void LzxRemoveBits(LzxDecoder* decoder, int n);
// Returns the next n bits (1 to 16), first bit most significant.
uint32_t LzxGetBits(LzxDecoder* decoder, int n);

// ---- Huffman tables (lzx_tables.cpp) ---------------------------------------

// Builds the lookup table of 2^tableBits entries (packed as described at
// LzxLookUp) and the tree nodes, numbered from symbolCount, of the codes
// longer than the table, for a canonical code.  `nodes` has room
// for 2 * symbolCount pairs.  An all-zero set gives an all-zero table.
// @return false for an incomplete or over-subscribed code (table and nodes
// as they were).
bool LzxBuildTable(uint32_t symbolCount, const uint8_t* lengths, int tableBits, int16_t* table,
                   int16_t (*nodes)[2]);
// LzxBuildTable with the entries in the wide layout (see LzxLookUpWide);
// the same nodes, and the same answer for every set of lengths.
bool LzxBuildWideTable(uint32_t symbolCount, const uint8_t* lengths, int tableBits, uint16_t* table,
                       int16_t (*nodes)[2]);
// Builds the 128-entry aligned-offset table from 8 lengths (0 to 7), with the
// completeness test taken modulo 65536.
bool LzxBuildAlignedTable(const uint8_t* lengths, uint8_t* table);
// Reads `count` code lengths through a pre-tree, coded against `previous`.
bool LzxReadLengths(LzxDecoder* decoder, uint32_t count, const uint8_t* previous, uint8_t* lengths);
// Reads and builds the main and length trees of a verbatim or aligned block.
bool LzxReadTrees(LzxDecoder* decoder);
// Reads and builds the aligned-offset tree.
bool LzxReadAlignedTree(LzxDecoder* decoder);

// Decodes one symbol outside the chunk decoders (pre-tree, header fields).
int LzxDecodeSymbol(LzxDecoder* decoder, const int16_t* table, const int16_t (*nodes)[2],
                    const uint8_t* lengths, int tableBits);

// Table entries.  An entry of 0 or more is a symbol whose code fits the
// table, packed with the code's length: symbol << 5 | length, so a look-up
// yields both at once.  A negative entry is minus the number of a tree node;
// the children of nodes are bare symbols (or minus further nodes).  An empty
// tree's table is all 0: symbol 0, removing no bits.
constexpr int kLzxEntryLengthBits = 5;
constexpr int kLzxEntryLengthMask = (1 << kLzxEntryLengthBits) - 1;
static_assert((kLzxMainSymbolsMax << kLzxEntryLengthBits) <= 32767, "packed entries fit 15 bits");

inline int LzxEntrySymbol(int entry) {
  return entry >> kLzxEntryLengthBits;
}
inline int LzxEntryLength(int entry) {
  return entry & kLzxEntryLengthMask;
}

// The walk below a table for the rare codes longer than it: from the node
// reference `e` (minus a node number) one node per bit; returns the symbol.
template <typename Word>
inline int LzxWalkNodes(Word buf, int tableBits, int e, const int16_t (*nodes)[2]) {
  constexpr int kWidth = static_cast<int>(8 * sizeof(Word));
  int bit = kWidth - 1 - tableBits;
  do {
    e = nodes[-e][(buf >> bit) & 1];
    --bit;
  } while (e < 0 && bit >= kWidth - 16);
  return e < 0 ? 0 : e;  // unreachable with a built table: codes are at most 16 bits
}

// Looks up the symbol whose code starts at the top bit of `buf` and returns
// it packed as a table entry, with its code length: one look-up, then one
// node per bit for the rare codes longer than the table.
template <typename Word>
LZX_INLINE int LzxLookUp(Word buf, int tableBits, const int16_t* table, const int16_t (*nodes)[2],
                         const uint8_t* lengths) {
  constexpr int kWidth = static_cast<int>(8 * sizeof(Word));
  int e = table[buf >> (kWidth - tableBits)];
  if (e < 0) {
    e = LzxWalkNodes(buf, tableBits, e, nodes);
    e = (e << kLzxEntryLengthBits) | lengths[e];
  }
  return e;
}

// The wide layout of the main and length tables: an entry below
// kLzxWideNode is a symbol whose code fits the table, symbol << 6 | length,
// so that a shift by the whole entry (counts taken modulo 64, as x86 shifts
// take them) removes the code; an entry of kLzxWideNode or more is
// kLzxWideNode plus the number of the tree node where a longer code goes on.
// An empty tree's table is all 0, as in the narrow layout.
constexpr int kLzxWideLengthBits = 6;
constexpr uint32_t kLzxWideLengthMask = (1u << kLzxWideLengthBits) - 1;
constexpr uint32_t kLzxWideNode = 0xC000;
static_assert((kLzxMainSymbolsMax << kLzxWideLengthBits) < kLzxWideNode &&
                  kLzxWideNode + 2 * kLzxMainSymbolsMax <= 0xFFFF,
              "wide entries and node references fit 16 bits apart");

// The walk of LzxLookUpWide below the table, from the entry `entry`
// (kLzxWideNode or more); returns the symbol's wide entry.
template <typename Word>
inline uint32_t LzxWalkWide(Word buf, int tableBits, uint32_t entry, const int16_t (*nodes)[2],
                            const uint8_t* lengths) {
  const int symbol = LzxWalkNodes(buf, tableBits, -static_cast<int>(entry - kLzxWideNode), nodes);
  return (static_cast<uint32_t>(symbol) << kLzxWideLengthBits) | lengths[symbol];
}

// LzxLookUp for a table in the wide layout: the entry of the symbol whose
// code starts at the top bit of `buf`, symbol << 6 | length.
template <typename Word>
LZX_INLINE uint32_t LzxLookUpWide(Word buf, int tableBits, const uint16_t* table,
                                  const int16_t (*nodes)[2], const uint8_t* lengths) {
  constexpr int kWidth = static_cast<int>(8 * sizeof(Word));
  const uint32_t e = table[buf >> (kWidth - tableBits)];
  if (e >= kLzxWideNode) return LzxWalkWide(buf, tableBits, e, nodes, lengths);
  return e;
}

// ---- Blocks (lzx_blocks.cpp) -----------------------------------------------

// Decodes `length` bytes (at most the window size minus windowPosition),
// copies them to outputNext and undoes the call translation on them.
// @return true on success; false on any corruption, with nothing copied.
bool LzxDecodeFrame(LzxDecoder* decoder, uint32_t length);
// Undoes the 0xE8 call translation in place over bytes[0, length); returns
// translationPosition + length.
uint32_t LzxTranslateCalls(uint32_t translationPosition, uint32_t translationSize, uint8_t* bytes,
                           uint32_t length);

// Puts the decoder in the state of a fresh folder (the reset of LzxReset).
void LzxResetDecoder(LzxDecoder* decoder);

#endif  // ORBIVANE_CODECS_LZX_LZX_INTERNAL_H_
