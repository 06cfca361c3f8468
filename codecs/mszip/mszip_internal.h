// mszip_internal.h: the records and internal steps of the MSZIP decompressor.
//
// Shared by the files of codecs/mszip/ and by the unit tests, which drive the
// table builder and the block steps directly.  Nothing outside codecs/mszip/
// and the tests includes this header.
#ifndef ORBIVANE_CODECS_MSZIP_MSZIP_INTERNAL_H_
#define ORBIVANE_CODECS_MSZIP_MSZIP_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include "codecs/decompressor.h"  // DecompressFreeFn, results, kMszipSignature

// One slot of a decoding table.
//   op 99      invalid code (a dummy that fills an incomplete code)
//   op 16      literal; `value` is the byte
//   op 15      end of block
//   op > 16    link to a sub-table indexed by the next (op - 16) bits; `value`
//              is the sub-table's first slot, counted from the first slot of
//              the table space the build was given (the root's slot)
//   op 0..13   length or distance code; `value` is the base, `op` the number
//              of extra bits that follow
// `bits` is the number of bits the entry accounts for.
struct HuffEntry {
  uint8_t op;
  uint8_t bits;
  uint16_t value;
};

constexpr uint8_t kHuffInvalid = 99;
constexpr uint8_t kHuffLiteral = 16;
constexpr uint8_t kHuffEndOfBlock = 15;

// The decoding window: every block's output buffer, treated as circular.
constexpr uint32_t kMszipWindowSize = 32768;

// The slots in which a dynamic block's codes must fit when the reference
// builder lays them out (with 9 lookup bits for the literal/length code and 6
// for the distance code): a code that needs more makes the block invalid.
constexpr uint32_t kMszipLiteralSlots = 800;
constexpr uint32_t kMszipDistanceSlots = 150;

// Slots of the fixed tables.
constexpr uint32_t kMszipFixedLiteralSlots = 520;
constexpr uint32_t kMszipFixedDistanceSlots = 32;

// The bit buffer is one machine word wide, refilled a word at a time; bits
// are taken from its low end.  A 64-bit buffer on a 32-bit target would cost
// two registers and a shift pair for every operation.
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef uint64_t MszipBitWord;
#else
typedef uint32_t MszipBitWord;
#endif
constexpr uint32_t kMszipWordBits = sizeof(MszipBitWord) * 8;

// Decoding tables of the literal/length and distance codes, one 32-bit entry
// per slot, indexed first by the next kMszip...RootBits bits of the stream.
//   bits 0..7    bits to drop: the code's length plus the extra bits that
//                follow it (lengths, distances); the index width of the
//                sub-table for a link
//   bits 8..11   the code's own length
//   bit 12       0
//   bit 13       link to a sub-table, indexed by the bits after the root's
//   bit 14       end of block (value 0) or an invalid code (value 1)
//   bit 15       literal
//   bits 16..31  value: the literal byte, the length or distance base, or a
//                link's first slot
// A sub-table's entries count the whole code, root bits included.  Length
// and distance entries carry no flag, so bits 8..13 are their code length
// alone: a shift by (entry >> 8) that takes the count modulo 64 needs no mask.
typedef uint32_t MszipFastEntry;
constexpr MszipFastEntry kMszipFastLink = 1u << 13;
constexpr MszipFastEntry kMszipFastSpecial = 1u << 14;
constexpr MszipFastEntry kMszipFastLiteral = 1u << 15;
constexpr MszipFastEntry kMszipFastEndOfBlock = kMszipFastSpecial;
constexpr MszipFastEntry kMszipFastInvalid = kMszipFastSpecial | (1u << 16);

constexpr MszipFastEntry MszipFastMake(uint32_t value, uint32_t codeLength, uint32_t drop,
                                       MszipFastEntry flags) {
  return (value << 16) | flags | (codeLength << 8) | drop;
}
constexpr uint32_t MszipFastDrop(MszipFastEntry e) {
  return e & 0xFF;
}
constexpr uint32_t MszipFastCodeLength(MszipFastEntry e) {
  return (e >> 8) & 0xF;
}
constexpr uint32_t MszipFastValueField(MszipFastEntry e) {
  return e >> 16;
}

constexpr uint32_t kMszipLiteralRootBits = 11;
constexpr uint32_t kMszipDistanceRootBits = 8;
// The code-length code has no code longer than 7 bits: one level.
constexpr uint32_t kMszipCodeLengthRootBits = 7;
// Every sub-table serves at least one code longer than the root, and has at
// most 1 << (15 - root bits) slots; these bounds can never be exceeded.
constexpr uint32_t kMszipFastLiteralSlots = (1u << kMszipLiteralRootBits) + 286 * 16;
constexpr uint32_t kMszipFastDistanceSlots = (1u << kMszipDistanceRootBits) + 30 * 128;

struct MszipState {
  int32_t lastBlock;       // BFINAL of the Deflate block being decoded
  const uint8_t* input;    // first compressed byte after "CK"
  uint8_t* outputNext;     // where the next output byte goes
  uint8_t* outputStart;    // start of the 32768-byte output buffer
  uint32_t inputLength;    // compressed bytes after "CK"
  uint32_t inputUsed;      // bytes moved into bitBuffer or copied so far
  uint32_t outputLeft;     // bytes that may still be produced in this call
  uint32_t outputLimit;    // maxBlockSize
  MszipBitWord bitBuffer;  // the next bit of the stream is bit 0
  uint32_t bitCount;       // valid bits in bitBuffer
  uint32_t inputOverrun;   // zero bytes the refill put in after the input's
                           // end; using any of their bits is a data error
  // Bytes of this folder that matches may reach behind outputStart: the
  // whole window after a block that filled it, else 0.  The one field that
  // carries over from block to block; create and reset clear it.
  uint32_t history;
  // Set when a block decoded into cells wrote a marker.
  uint32_t markers;
  // Cells only: how many cells right behind outputStart are the previous
  // block's own (a run of blocks decoded into one array), 32768 or 0.
  uint32_t linearHistory;
  MszipFastEntry literalTable[kMszipFastLiteralSlots];
  MszipFastEntry distanceTable[kMszipFastDistanceSlots];
};

struct MszipHandle {
  uint32_t signature;  // kMszipSignature while alive
  DecompressFreeFn free;
  uint32_t maxBlockSize;
  MszipState* state;
};

// Results of MszipBuildTable.
enum MszipBuildResult : int32_t {
  MszipBuildComplete = 0,
  MszipBuildIncomplete = 1,      // dummy codes (op 99) fill the unused patterns
  MszipBuildOverSubscribed = 2,  // more codes than patterns (or a length above 16)
  MszipBuildOutOfSlots = 3,      // the tables need more than `slotLimit` slots
};

// Prepares `state` for one block.  Returns DecompressOk, or DecompressDataError
// when the input is shorter than 2 bytes or does not start with "CK".
int32_t MszipBeginBlock(MszipState* state, const uint8_t* input, uint32_t inputLength,
                        uint8_t* output, uint32_t outputLimit);

// Decodes Deflate blocks until a final one ends or `outputLength` (clamped to
// outputLimit) bytes are produced; stores the count produced.  Returns
// DecompressOk or DecompressDataError.
int32_t MszipInflate(MszipState* state, uint32_t outputLength, uint32_t* produced);

// The same into 16-bit cells (see mszip_cells.h): a match reaching behind
// the block's start, as far as `history` allows, writes markers.
int32_t MszipInflateCells(MszipState* state, uint32_t outputLength, uint32_t* produced);

// One Deflate block: header bits and the block's body.  DecompressOk or
// DecompressDataError (likewise for the steps below).
int32_t MszipInflateBlock(MszipState* state);
int32_t MszipInflateStored(MszipState* state);
int32_t MszipInflateDynamic(MszipState* state);
// Decodes literals and matches with the given tables until the end-of-block
// code or until outputLeft reaches 0.
int32_t MszipInflateCodes(MszipState* state, const MszipFastEntry* literalTable,
                          const MszipFastEntry* distanceTable);

#endif  // ORBIVANE_CODECS_MSZIP_MSZIP_INTERNAL_H_
