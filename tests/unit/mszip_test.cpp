// mszip_test.cpp: the MSZIP decompressor on its own: hand-written blocks, the
// entries' contracts, the table builder, and zlib's deflate as an independent
// encoder and inflate as an independent decoder.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codecs/mszip/mszip.h"
#include "codecs/mszip/mszip_cells.h"
#include "codecs/mszip/mszip_internal.h"
#include "codecs/mszip/mszip_tables.h"
#include "tests/support/deflate_bits.h"
#include "tests/support/test_io.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
#define MSZIP_TEST_HAVE_ZLIB 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Helpers -------------------------------------------------------------

using deflatebits::BitWriter;

// Canonical codes for a set of code lengths.
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[17] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
  void Write(BitWriter& w, int symbol) const { w.PutCode(codes[symbol], lengths[symbol]); }
};

Code FixedLiteralCode() {
  std::vector<uint8_t> l(288);
  for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return Code(l);
}
// All 32 five-bit patterns, codes 30 and 31 included.
Code FixedDistanceCode() {
  return Code(std::vector<uint8_t>(32, 5));
}

// Header of a dynamic block whose code-length code gives symbols 0..15 four
// bits each, so that every length is sent as one plain symbol.
void WriteDynamicHeader(BitWriter& w, bool final, const std::vector<uint8_t>& literalLengths,
                        const std::vector<uint8_t>& distanceLengths) {
  w.Put(final ? 1 : 0, 1);
  w.Put(2, 2);
  w.Put(static_cast<uint32_t>(literalLengths.size() - 257), 5);
  w.Put(static_cast<uint32_t>(distanceLengths.size() - 1), 5);
  w.Put(19 - 4, 4);
  for (int i = 0; i < 19; ++i) w.Put(kMszipCodeLengthOrder[i] < 16 ? 4 : 0, 3);
  for (uint8_t l : literalLengths) w.PutCode(l, 4);
  for (uint8_t l : distanceLengths) w.PutCode(l, 4);
}

Bytes Ck(const Bytes& deflate) {
  Bytes b(2 + deflate.size());
  b[0] = 'C';
  b[1] = 'K';
  std::copy(deflate.begin(), deflate.end(), b.begin() + 2);
  return b;
}

// A live handle over plain malloc/free, with the 32768-byte window.
struct Decoder {
  void* handle = nullptr;
  Bytes window = Bytes(32768, 0);
  explicit Decoder(uint32_t blockSize = 32768) {
    uint32_t inputSize = 0;
    EXPECT_EQ(MszipCreate(&blockSize, Malloc, Free, &inputSize, &handle), DecompressOk);
  }
  ~Decoder() {
    if (handle != nullptr) {
      EXPECT_EQ(MszipDestroy(handle), DecompressOk);
    }
  }
  // Decodes one block; `out` receives the bytes produced.
  int32_t Run(const Bytes& input, Bytes* out, uint32_t limit = 32768) {
    uint32_t length = limit;
    int32_t r = MszipDecompress(handle, input.data(), static_cast<uint32_t>(input.size()),
                                window.data(), &length);
    out->assign(window.begin(), window.begin() + (r == DecompressOk ? length : 0));
    return r;
  }
  // Decodes one stored block of exactly `content` (32768 bytes), so that the
  // next block has it as history.
  void Fill(const Bytes& content) {
    ASSERT_EQ(content.size(), 32768u);
    Bytes block = {'C', 'K', 0x01, 0x00, 0x80, 0xFF, 0x7F};
    block.insert(block.end(), content.begin(), content.end());
    Bytes out;
    ASSERT_EQ(Run(block, &out), DecompressOk);
    ASSERT_EQ(out, content);
  }
  static void* Malloc(uint32_t size) { return malloc(size); }
  static void Free(void* p) { free(p); }
};

std::string Str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// ---- Hand-written blocks -------------------------------------------------

struct VectorCase {
  const char* name;
  Bytes input;
  int32_t result;
  std::string output;
};

TEST(MszipDecompress, HandWrittenBlocks) {
  const std::vector<VectorCase> cases = {
      {"fixed block with only end of block", {'C', 'K', 0x03, 0x00}, DecompressOk, ""},
      {"stored abc", {'C', 'K', 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, DecompressOk, "abc"},
      {"only CK: the block header lies past the end", {'C', 'K'}, DecompressDataError, ""},
      {"empty", {}, DecompressDataError, ""},
      {"one byte", {'C'}, DecompressDataError, ""},
      {"wrong signature", {'X', 'K', 0x03, 0x00}, DecompressDataError, ""},
      {"lower-case signature", {'c', 'k', 0x03, 0x00}, DecompressDataError, ""},
      {"HLIT 287", {'C', 'K', 0xF5, 0x00, 0x00, 0x00}, DecompressDataError, ""},
      {"HLIT 288", {'C', 'K', 0xFD, 0x00, 0x00, 0x00}, DecompressDataError, ""},
      {"HDIST 31", {'C', 'K', 0x05, 0x1E, 0x00, 0x00}, DecompressDataError, ""},
      {"block type 3", {'C', 'K', 0x07, 0x00}, DecompressDataError, ""},
      {"stored NLEN not the complement",
       {'C', 'K', 0x01, 0x03, 0x00, 0xFC, 0xFE, 'a', 'b', 'c'},
       DecompressDataError,
       ""},
      {"stored LEN beyond the input",
       {'C', 'K', 0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c'},
       DecompressDataError,
       ""},
      {"non-final stored block, then a fixed one",
       {'C', 'K', 0x00, 0x02, 0x00, 0xFD, 0xFF, 'x', 'y', 0x03, 0x00},
       DecompressOk,
       "xy"},
      {"bytes after the final block are ignored",
       {'C', 'K', 0x01, 0x01, 0x00, 0xFE, 0xFF, 'q', 0xFF, 0xFF},
       DecompressOk,
       "q"},
  };
  for (const VectorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    Bytes out;
    EXPECT_EQ(d.Run(c.input, &out), c.result);
    EXPECT_EQ(Str(out), c.output);
  }
}

TEST(MszipDecompress, OutputLimitStopsInsideAStoredBlock) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(0, 2);
  Bytes block = w.Finish();
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  block.push_back(300 & 0xFF);
  block.push_back(300 >> 8);
  block.push_back(static_cast<uint8_t>(~300 & 0xFF));
  block.push_back(static_cast<uint8_t>((~300 >> 8) & 0xFF));
  block.insert(block.end(), data.begin(), data.end());

  Decoder d;
  Bytes out;
  ASSERT_EQ(d.Run(Ck(block), &out, 100), DecompressOk);
  EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 100));
  // A limit of 0 decodes nothing: even a block of only "CK" succeeds.
  ASSERT_EQ(d.Run(Bytes{'C', 'K'}, &out, 0), DecompressOk);
  EXPECT_TRUE(out.empty());
}

// Fixed-code block: the given symbols, then end of block.
struct Sym {
  int literalOrLength;  // 0..255 literal, 257.. length code
  int extra = 0;
  int extraBits = 0;
  int distanceCode = -1;
  int distanceExtra = 0;
  int distanceExtraBits = 0;
};
Bytes FixedBlock(const std::vector<Sym>& syms) {
  static const Code lit = FixedLiteralCode();
  static const Code dist = FixedDistanceCode();
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  for (const Sym& s : syms) {
    lit.Write(w, s.literalOrLength);
    w.Put(s.extra, s.extraBits);
    if (s.distanceCode >= 0) {
      dist.Write(w, s.distanceCode);
      w.Put(s.distanceExtra, s.distanceExtraBits);
    }
  }
  lit.Write(w, 256);
  return Ck(w.Finish());
}

TEST(MszipHistory, DistanceOneAtBlockStartRepeatsTheBufferEnd) {
  Decoder d;
  Bytes previous(32768, 'y');
  previous[32767] = 'Z';
  d.Fill(previous);
  Bytes out;
  // Length code 257 (3 bytes), distance code 0 (1 back).
  ASSERT_EQ(d.Run(FixedBlock({{257, 0, 0, 0}}), &out), DecompressOk);
  EXPECT_EQ(Str(out), "ZZZ");
}

TEST(MszipHistory, MatchRunsThroughTheWindowEnd) {
  Decoder d;
  Bytes previous(32768);
  for (int i = 0; i < 32768; ++i) previous[i] = static_cast<uint8_t>(i % 251);
  d.Fill(previous);
  Bytes out;
  // Two literals, then 6 bytes from 5 back: offsets 32765..32767, then the
  // two new literals at offsets 0 and 1, then offset 2 (the match's first
  // byte).  Distance code 4 is 5..6 with 1 extra bit.  Length code 260 is 6.
  ASSERT_EQ(d.Run(FixedBlock({{'a'}, {'b'}, {260, 0, 0, 4, 0, 1}}), &out), DecompressOk);
  const uint8_t e = 32765 % 251, f = 32766 % 251, g = 32767 % 251;
  EXPECT_EQ(out, (Bytes{'a', 'b', e, f, g, 'a', 'b', e}));
}

TEST(MszipHistory, FullWindowDistanceCopiesTheBlockFromItsOwnPosition) {
  Decoder d;
  Bytes previous(32768);
  for (int i = 0; i < 32768; ++i) previous[i] = static_cast<uint8_t>(i * 7);
  d.Fill(previous);
  Bytes out;
  // Length code 264 (10 bytes), distance code 29 with extra 8191: 32768.
  ASSERT_EQ(d.Run(FixedBlock({{264, 0, 0, 29, 8191, 13}}), &out), DecompressOk);
  Bytes expected;
  for (int i = 0; i < 10; ++i) expected.push_back(static_cast<uint8_t>(i * 7));
  EXPECT_EQ(out, expected);
}

TEST(MszipHistory, BytesAfterAWordCopyStayHistory) {
  // Word copies may write past a match's end; the previous block's bytes
  // there must come back before a match reads them.  Sixteen literals, a
  // 3-byte match from 1 back, then a 10-byte match from 32768 back, which
  // reads the previous block's bytes right behind the first match; then the
  // same after a 3-byte match from the previous block's bytes (32748 back).
  // The literals after them keep the decoder in its fast loop throughout.
  Decoder d;
  Bytes previous(32768);
  for (int i = 0; i < 32768; ++i) previous[i] = static_cast<uint8_t>(i * 7 + 1);
  d.Fill(previous);
  std::vector<Sym> syms(16, Sym{'a'});
  syms.push_back({257, 0, 0, 0});
  syms.push_back({264, 0, 0, 29, 8191, 13});
  syms.push_back({257, 0, 0, 29, 32748 - 24577, 13});
  syms.push_back({264, 0, 0, 29, 8191, 13});
  for (int i = 0; i < 100; ++i) syms.push_back({'z'});
  Bytes out;
  ASSERT_EQ(d.Run(FixedBlock(syms), &out), DecompressOk);
  Bytes expected(19, 'a');
  for (int i = 19; i < 29; ++i) expected.push_back(previous[i]);
  for (int i = 49; i < 52; ++i) expected.push_back(previous[i]);
  for (int i = 32; i < 42; ++i) expected.push_back(previous[i]);
  expected.insert(expected.end(), 100, 'z');
  EXPECT_EQ(out, expected);
}

TEST(MszipHistory, MatchesReachNoFurtherBackThanTheFolder) {
  // Block "abc" then a 3-byte match: from 3 back it starts at the folder's
  // first byte; from 4 back it would start before it.  Distance codes 2 and
  // 3 are the distances 3 and 4.
  const Bytes fromFirst = FixedBlock({{'a'}, {'b'}, {'c'}, {257, 0, 0, 2}});
  const Bytes beforeFirst = FixedBlock({{'a'}, {'b'}, {'c'}, {257, 0, 0, 3}});
  const Bytes oneBack = FixedBlock({{257, 0, 0, 0}});
  Bytes full(32768);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 29 + 1);
  Bytes shortBlock = {'C', 'K', 0x01, 100, 0x00, 155, 0xFF};
  shortBlock.resize(shortBlock.size() + 100, 'q');
  // The same inside a block long enough for the fast loop: 20 literals, a
  // 3-byte match, 200 literals.  From 100 back the match lies wholly in the
  // previous block's bytes, far enough from both ends of the window for the
  // fast loop's own copy; from 20 back it starts at the block's first byte.
  // Distance code 13 is 97 to 128 (5 extra bits), code 8 is 17 to 24 (3).
  auto longBlock = [](int distanceCode, int extra, int extraBits) {
    std::vector<Sym> syms;
    for (int i = 0; i < 20; ++i) syms.push_back({'a' + i % 7});
    syms.push_back({257, 0, 0, distanceCode, extra, extraBits});
    for (int i = 0; i < 200; ++i) syms.push_back({'z' - i % 5});
    return FixedBlock(syms);
  };
  const Bytes back100 = longBlock(13, 3, 5);
  const Bytes back20 = longBlock(8, 3, 3);
  auto longOutput = [](const Bytes& match) {
    Bytes out;
    for (int i = 0; i < 20; ++i) out.push_back(static_cast<uint8_t>('a' + i % 7));
    out.insert(out.end(), match.begin(), match.end());
    for (int i = 0; i < 200; ++i) out.push_back(static_cast<uint8_t>('z' - i % 5));
    return out;
  };
  enum Before { Nothing, FullBlock, FullBlockThenReset, ShortBlock };
  struct Case {
    const char* name;
    Before before;
    const Bytes* block;
    int32_t result;
    Bytes output;
  };
  const Case cases[] = {
      {"first block, from the folder's first byte",
       Nothing,
       &fromFirst,
       DecompressOk,
       {'a', 'b', 'c', 'a', 'b', 'c'}},
      {"first block, from before it", Nothing, &beforeFirst, DecompressDataError, {}},
      {"first block of a fresh handle, 1 back", Nothing, &oneBack, DecompressDataError, {}},
      {"after a full block, 1 back", FullBlock, &oneBack, DecompressOk, Bytes(3, full[32767])},
      {"after a reset: the earlier folder is not history",
       FullBlockThenReset,
       &oneBack,
       DecompressDataError,
       {}},
      {"after a short block the buffer's end is not history",
       ShortBlock,
       &oneBack,
       DecompressDataError,
       {}},
      {"fast loop: first block, from its first byte", Nothing, &back20, DecompressOk,
       longOutput({'a', 'b', 'c'})},
      {"fast loop: first block, from before it", Nothing, &back100, DecompressDataError, {}},
      {"fast loop: after a full block", FullBlock, &back100, DecompressOk,
       longOutput(Bytes(full.end() - 80, full.end() - 77))},
      {"fast loop: after a reset", FullBlockThenReset, &back100, DecompressDataError, {}},
      {"fast loop: after a short block", ShortBlock, &back100, DecompressDataError, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    Bytes out;
    if (c.before == ShortBlock) {
      ASSERT_EQ(d.Run(shortBlock, &out), DecompressOk);
    }
    if (c.before == FullBlock || c.before == FullBlockThenReset) d.Fill(full);
    if (c.before == FullBlockThenReset) {
      ASSERT_EQ(MszipReset(d.handle), DecompressOk);
    }
    EXPECT_EQ(d.Run(*c.block, &out), c.result);
    EXPECT_EQ(out, c.output);
  }
}

TEST(MszipHistory, DistanceZeroIsADataError) {
  // No table of a stream holds distance 0; a distance table built by hand
  // does: every slot a code of no bits, of base 0.  Literal 'a', then a
  // 3-byte match from there, even with a full window of history.
  static const Code lit = FixedLiteralCode();
  BitWriter w;
  lit.Write(w, 'a');
  lit.Write(w, 257);
  lit.Write(w, 256);
  const Bytes input = Ck(w.Finish());
  const std::vector<MszipFastEntry> distanceZero(1u << kMszipDistanceRootBits, 0);
  std::vector<MszipState> state(1);
  Bytes window(32768, 'w');
  ASSERT_EQ(MszipBeginBlock(state.data(), input.data(), static_cast<uint32_t>(input.size()),
                            window.data(), 32768),
            DecompressOk);
  state[0].history = 32768;
  state[0].outputLeft = 32768;
  EXPECT_EQ(MszipInflateCodes(state.data(), kMszipFixedTables.literalTable, distanceZero.data()),
            DecompressDataError);
  EXPECT_EQ(window[0], 'a');
  EXPECT_EQ(window[1], 'w');  // nothing of the match was written
}

TEST(MszipDecompress, InvalidFixedCodesAreDataErrors) {
  struct Case {
    const char* name;
    Sym sym;
  };
  for (const Case& c :
       {Case{"length code 286", {286}}, Case{"length code 287", {287}},
        Case{"distance code 30", {257, 0, 0, 30}}, Case{"distance code 31", {257, 0, 0, 31}}}) {
    SCOPED_TRACE(c.name);
    Decoder d;
    Bytes out;
    EXPECT_EQ(d.Run(FixedBlock({{'x'}, c.sym}), &out), DecompressDataError);
  }
}

// Fixed-code streams whose last bits end exactly where a test wants them:
// "CK", a final fixed block, `literals`, a 3-byte match from `distanceCode`
// (with `distanceExtra` in its extra bits), end of block.
Bytes FixedMatchBlock(const std::vector<int>& literals, int distanceCode, int distanceExtra = 0,
                      int distanceExtraBits = 0) {
  std::vector<Sym> syms;
  for (int literal : literals) syms.push_back({literal});
  syms.push_back({257, 0, 0, distanceCode, distanceExtra, distanceExtraBits});
  return FixedBlock(syms);
}

Bytes Prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + n);
}

TEST(MszipDecompress, BitsPastTheInputsEndAreADataError) {
  // Header (3 bits), six 9-bit literals and length code 257 (7 bits) end
  // exactly at byte 2 + 8; the distance code (5 zero bits: distance 1)
  // follows, then end of block (7 bits) up to bit 76.  Zero bits in place of
  // the lost distance code would give the very bytes the stream means.
  const std::vector<int> nine = {0x90, 0x91, 0x92, 0x93, 0x94, 0x95};
  const Bytes distanceCut = FixedMatchBlock(nine, 0);
  const std::string nineOut = "\x90\x91\x92\x93\x94\x95\x95\x95\x95";
  // Header, a 9-bit and six 8-bit literals, length code 257 and distance
  // code 4 end at byte 2 + 9; the distance's one extra bit (1: distance 6)
  // follows.
  const Bytes extraCut = FixedMatchBlock({0x90, 'a', 'b', 'c', 'd', 'e', 'f'}, 4, 1, 1);
  const std::string extraOut =
      "\x90"
      "abcdefabc";
  // Literal 'A' (8 bits) ends at bit 11; end of block runs to bit 18.
  const Bytes literalA = FixedBlock({{'A'}});
  ASSERT_EQ(distanceCut.size(), 2u + 10);
  ASSERT_EQ(extraCut.size(), 2u + 10);
  ASSERT_EQ(literalA.size(), 2u + 3);

  struct Case {
    const char* name;
    Bytes input;
    uint32_t limit;
    int32_t result;
    std::string output;
  };
  const Case cases[] = {
      // Valid: the last byte only partly used, or bits past the end never used.
      {"end of block in the last byte's low bits", {'C', 'K', 0x03, 0x00}, 32768, DecompressOk, ""},
      {"a whole stream", distanceCut, 32768, DecompressOk, nineOut},
      {"the output limit comes before the end of block", Prefix(distanceCut, 11), 9, DecompressOk,
       nineOut},
      {"the limit comes before the lost bits", Prefix(distanceCut, 10), 6, DecompressOk,
       nineOut.substr(0, 6)},
      {"an empty stored block ends the input",
       {'C', 'K', 0x01, 0x00, 0x00, 0xFF, 0xFF},
       32768,
       DecompressOk,
       ""},
      {"stored bytes, then an empty final stored block",
       {'C', 'K', 0x00, 0x02, 0x00, 0xFD, 0xFF, 'x', 'y', 0x01, 0x00, 0x00, 0xFF, 0xFF},
       32768,
       DecompressOk,
       "xy"},
      {"a non-final block fills the limit at the input's end",
       {'C', 'K', 0x00, 0x01, 0x00, 0xFE, 0xFF, 'q'},
       1,
       DecompressOk,
       "q"},
      // Refused: some bit the stream uses lies past the end.
      {"end of block 2 bits past the end", {'C', 'K', 0x03}, 32768, DecompressDataError, ""},
      {"end of block after a literal, past the end", Prefix(literalA, 4), 32768,
       DecompressDataError, ""},
      {"the distance code past the end", Prefix(distanceCut, 10), 9, DecompressDataError, ""},
      {"the distance's extra bit past the end", Prefix(extraCut, 11), 10, DecompressDataError, ""},
      {"end of block past the end, after a match", Prefix(distanceCut, 11), 32768,
       DecompressDataError, ""},
      {"the next block's header past the end",
       {'C', 'K', 0x00, 0x01, 0x00, 0xFE, 0xFF, 'q'},
       32768,
       DecompressDataError,
       ""},
      {"a stored block's NLEN cut",
       {'C', 'K', 0x01, 0x00, 0x00, 0xFF},
       32768,
       DecompressDataError,
       ""},
      {"a stored block's LEN cut", {'C', 'K', 0x01, 0x00}, 32768, DecompressDataError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever follows the input in memory is never read.
    for (uint8_t after : {0x00, 0xFF, 0x55}) {
      SCOPED_TRACE(after);
      Bytes buffer = c.input;
      buffer.resize(buffer.size() + 12, after);
      const uint32_t length = static_cast<uint32_t>(c.input.size());
      Decoder serial(c.limit);
      uint32_t produced = 32768;
      const int32_t r =
          MszipDecompress(serial.handle, buffer.data(), length, serial.window.data(), &produced);
      EXPECT_EQ(r, c.result);
      if (r == DecompressOk) {
        EXPECT_EQ(Str(Bytes(serial.window.begin(), serial.window.begin() + produced)), c.output);
      }
      // Decoded into cells, by a handle whose block size is the limit.
      Decoder cellsDecoder(c.limit);
      std::vector<uint16_t> cells(32768);
      int32_t markers = 0;
      const int32_t rc = MszipDecompressCells(cellsDecoder.handle, buffer.data(), length,
                                              cells.data(), &produced, &markers);
      EXPECT_EQ(rc, c.result);
      if (rc == DecompressOk) {
        EXPECT_EQ(markers, 0);
        Bytes bytes(produced);
        MszipResolveCells(cells.data(), produced, nullptr, bytes.data());
        EXPECT_EQ(Str(bytes), c.output);
      }
    }
  }
}

// ---- Create, handles, memory -----------------------------------------------

TEST(MszipCreate, SizesBlocksAndInputBuffers) {
  struct Case {
    uint32_t in, block;
  };
  for (const Case& c : {Case{0, 32768}, Case{1, 1}, Case{1000, 1000}, Case{32768, 32768},
                        Case{32769, 32768}, Case{0xFFFFFFFFu, 32768}}) {
    SCOPED_TRACE(c.in);
    uint32_t block = c.in, inputSize = 0;
    ASSERT_EQ(MszipCreate(&block, nullptr, nullptr, &inputSize, nullptr), DecompressOk);
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(inputSize, c.block + 12);
  }
}

TEST(MszipCreate, AllocatesTwoBlocksAndFreesThemAtDestroy) {
  testio::Reset();
  uint32_t block = 0, inputSize = 0;
  void* handle = nullptr;
  ASSERT_EQ(MszipCreate(&block, testio::Alloc, testio::Free, &inputSize, &handle), DecompressOk);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(*static_cast<uint32_t*>(handle), kMszipSignature);
  EXPECT_EQ(testio::GetStats().liveAllocations, 2u);
  Bytes window(32768);
  uint8_t in[] = {'C', 'K', 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'};
  uint32_t length = 32768;
  ASSERT_EQ(MszipDecompress(handle, in, sizeof in, window.data(), &length), DecompressOk);
  EXPECT_EQ(testio::GetStats().calls[static_cast<int>(testio::Op::Alloc)], 2u);
  EXPECT_EQ(MszipReset(handle), DecompressOk);
  EXPECT_EQ(MszipDestroy(handle), DecompressOk);
  EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
}

TEST(MszipCreate, AllocationFailureLeavesNothingAllocated) {
  for (uint64_t nth : {1, 2}) {
    SCOPED_TRACE(nth);
    testio::Reset();
    testio::AddFault({testio::Op::Alloc, nth});
    uint32_t block = 32768, inputSize = 0;
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(MszipCreate(&block, testio::Alloc, testio::Free, &inputSize, &handle),
              DecompressNoMemory);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
}

// Frees nothing until the test ends, so that a destroyed handle can still be
// looked at.
std::vector<void*> deferred;
void* DeferAlloc(uint32_t size) {
  return malloc(size);
}
void DeferFree(void* p) {
  deferred.push_back(p);
}

TEST(MszipHandle, EveryEntryRefusesADestroyedOrForeignHandle) {
  uint32_t block = 32768, inputSize = 0;
  void* handle = nullptr;
  ASSERT_EQ(MszipCreate(&block, DeferAlloc, DeferFree, &inputSize, &handle), DecompressOk);
  ASSERT_EQ(MszipDestroy(handle), DecompressOk);
  EXPECT_EQ(deferred.size(), 2u);

  uint32_t foreign[4] = {kQuantumSignature, 0, 0, 0};
  Bytes window(32768);
  uint8_t in[] = {'C', 'K', 0x03, 0x00};
  for (void* h : {handle, static_cast<void*>(foreign)}) {
    uint32_t length = 32768;
    EXPECT_EQ(MszipDecompress(h, in, sizeof in, window.data(), &length), DecompressBadHandle);
    EXPECT_EQ(length, 32768u);
    EXPECT_EQ(MszipReset(h), DecompressBadHandle);
    EXPECT_EQ(MszipDestroy(h), DecompressBadHandle);
  }
  EXPECT_EQ(deferred.size(), 2u);  // the refused destroy freed nothing
  for (void* p : deferred) free(p);
  deferred.clear();
}

TEST(MszipDecompress, RefusesInputLongerThanTheBlockSizePlus12) {
  Decoder d(1000);
  Bytes input(1013, 0);
  input[0] = 'C';
  input[1] = 'K';
  input[2] = 0x03;  // a fixed block with only end of block
  Bytes out;
  EXPECT_EQ(d.Run(input, &out), DecompressTooLarge);
  input.resize(1012);
  EXPECT_EQ(d.Run(input, &out), DecompressOk);
}

TEST(MszipDecompress, BlockSizeCapsTheOutputLength) {
  Decoder d(1000);
  // 3 literals and a 258-byte match repeated: far more than 1000 bytes.
  std::vector<Sym> syms = {{'a'}, {'b'}, {'c'}};
  for (int i = 0; i < 10; ++i) syms.push_back({285, 0, 0, 2});  // length 258, distance 3
  Bytes out;
  ASSERT_EQ(d.Run(FixedBlock(syms), &out, 32768), DecompressOk);
  ASSERT_EQ(out.size(), 1000u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], "abc"[i % 3]) << i;
}

// ---- The table builder ---------------------------------------------------

struct BuildCase {
  const char* name;
  std::vector<uint8_t> lengths;
  uint32_t limit;
  uint32_t bitsIn;
  int32_t result;
  uint32_t bitsOut;
};

TEST(MszipBuildTable, Results) {
  const std::vector<BuildCase> cases = {
      {"all lengths zero", {0, 0, 0, 0}, 16, 7, MszipBuildComplete, 0},
      {"two codes of one bit", {1, 1}, 16, 7, MszipBuildComplete, 1},
      {"one code of one bit", {0, 1, 0}, 16, 7, MszipBuildComplete, 1},
      {"one code of two bits", {2, 0}, 16, 7, MszipBuildIncomplete, 2},
      {"lengths 1 and 2", {1, 2}, 16, 7, MszipBuildIncomplete, 2},
      {"three codes of one bit", {1, 1, 1}, 16, 7, MszipBuildOverSubscribed, 0},
      {"over-subscribed at the longest length", {1, 2, 2, 2}, 16, 7, MszipBuildOverSubscribed, 0},
      {"length above 16", {1, 17}, 16, 7, MszipBuildOverSubscribed, 0},
      {"lookup bits raised to the shortest length",
       {3, 3, 3, 3, 3, 3, 3, 3},
       16,
       1,
       MszipBuildComplete,
       3},
      {"root larger than the limit", {3, 3, 3, 3, 3, 3, 3, 3}, 7, 7, MszipBuildOutOfSlots, 3},
      {"root exactly the limit", {3, 3, 3, 3, 3, 3, 3, 3}, 8, 7, MszipBuildComplete, 3},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HuffEntry> slots(64, HuffEntry{7, 7, 7});
    uint32_t bits = c.bitsIn;
    const int32_t r = MszipBuildTable(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()), 16,
                                      nullptr, nullptr, slots.data(), c.limit, &bits);
    EXPECT_EQ(r, c.result);
    if (r == MszipBuildComplete || r == MszipBuildIncomplete) {
      EXPECT_EQ(bits, c.bitsOut);
    }
    if (c.lengths == std::vector<uint8_t>{0, 0, 0, 0}) {
      // One slot, read with no bits, says "invalid code"; no other is written.
      EXPECT_EQ(slots[0].op, kHuffInvalid);
      EXPECT_EQ(slots[0].bits, 0);
      for (size_t i = 1; i < slots.size(); ++i) EXPECT_EQ(slots[i].op, 7);
    }
  }
}

TEST(MszipBuildTable, IncompleteCodesFillWithInvalidEntries) {
  std::vector<HuffEntry> slots(4);
  const uint8_t one[] = {0, 1};
  uint32_t bits = 7;
  ASSERT_EQ(MszipBuildTable(one, 2, 2, nullptr, nullptr, slots.data(), 4, &bits),
            MszipBuildComplete);
  ASSERT_EQ(bits, 1u);
  EXPECT_EQ(slots[0].op, kHuffLiteral);
  EXPECT_EQ(slots[0].value, 1);
  EXPECT_EQ(slots[1].op, kHuffInvalid);
  EXPECT_EQ(slots[1].value, 0);  // set, never left over
}

TEST(MszipBuildTable, FixedTablesAreBuiltByTheCompiler) {
  // These hold at compile time, or this file does not build.
  static_assert(kMszipFixedTables.fixedLiteralTable[0].op == kHuffEndOfBlock);
  static_assert(kMszipFixedTables.fixedDistanceTable[0].value == 1);
  // Every fixed code decodes to its own symbol.
  const Code lit = FixedLiteralCode();
  for (int sym = 0; sym < 288; ++sym) {
    uint32_t reversed = 0;
    for (int i = 0; i < lit.lengths[sym]; ++i) {
      reversed |= ((lit.codes[sym] >> (lit.lengths[sym] - 1 - i)) & 1) << i;
    }
    const HuffEntry e = kMszipFixedTables.fixedLiteralTable[reversed];
    EXPECT_EQ(e.bits, lit.lengths[sym]);
    if (sym < 256) {
      EXPECT_EQ(e.op, kHuffLiteral);
      EXPECT_EQ(e.value, sym);
    } else if (sym == 256) {
      EXPECT_EQ(e.op, kHuffEndOfBlock);
    } else {
      EXPECT_EQ(e.op, kMszipLengthExtra[sym - 257]);
      EXPECT_EQ(e.value, kMszipLengthBase[sym - 257]);
    }
  }
}

// Code length counts (index = length 1..15) found to need exactly the given
// slots with 9 (literal/length) or 6 (distance) lookup bits.
const uint32_t kLiteral800[16] = {0, 0, 0, 2, 6, 4, 0, 14, 2, 9, 77, 50, 37, 29, 48, 4};
const uint32_t kLiteral802[16] = {0, 0, 2, 1, 2, 3, 2, 2, 8, 11, 27, 25, 31, 42, 51, 74};
const uint32_t kDistance150[16] = {0, 0, 3, 1, 0, 1, 0, 7, 9, 1, 1, 1, 1, 1, 1, 2};
const uint32_t kDistance152[16] = {0, 0, 3, 1, 0, 1, 0, 7, 9, 1, 1, 1, 0, 3, 1, 2};

// Lengths for `n` values from counts; `first` takes the shortest length.
std::vector<uint8_t> LengthsFromCounts(const uint32_t counts[16], size_t n, int first = -1) {
  std::vector<uint8_t> all;
  for (int len = 1; len <= 15; ++len) all.insert(all.end(), counts[len], static_cast<uint8_t>(len));
  EXPECT_LE(all.size(), n);
  std::vector<uint8_t> lengths(n, 0);
  size_t next = 0;
  if (first >= 0) lengths[first] = all[next++];
  for (size_t v = 0; v < n && next < all.size(); ++v) {
    if (static_cast<int>(v) != first) lengths[v] = all[next++];
  }
  return lengths;
}

TEST(MszipBuildTable, SlotLimitsOfDynamicTables) {
  struct Case {
    const char* name;
    const uint32_t* counts;
    uint32_t n, s, bits, slots;
  };
  for (const Case& c : {Case{"literal 800", kLiteral800, 286, 257, 9, 800},
                        Case{"literal 802", kLiteral802, 286, 257, 9, 802},
                        Case{"distance 150", kDistance150, 30, 0, 6, 150},
                        Case{"distance 152", kDistance152, 30, 0, 6, 152}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> lengths = LengthsFromCounts(c.counts, c.n);
    const uint16_t* base = c.s ? kMszipLengthBase : kMszipDistanceBase;
    const uint8_t* extra = c.s ? kMszipLengthExtra : kMszipDistanceExtra;
    std::vector<HuffEntry> slots(c.slots);
    uint32_t bits = c.bits;
    EXPECT_EQ(MszipBuildTable(lengths.data(), c.n, c.s, base, extra, slots.data(), c.slots, &bits),
              MszipBuildComplete);
    bits = c.bits;
    EXPECT_EQ(
        MszipBuildTable(lengths.data(), c.n, c.s, base, extra, slots.data(), c.slots - 1, &bits),
        MszipBuildOutOfSlots);
  }
}

// ---- Decoding tables ------------------------------------------------------

// A random complete code of `n` codes (2 or more, at most 15 bits long) on
// random values below `values`.  Splitting the leaf split last half of the
// time (or `chain` eighths of the time) grows long chains, so that long
// codes and sub-tables are common.
std::vector<uint8_t> RandomCompleteLengths(std::mt19937& rng, uint32_t n, uint32_t values,
                                           uint32_t chain = 4) {
  std::vector<uint8_t> leaves = {1, 1};
  size_t last = 0;
  while (leaves.size() < n) {
    const size_t i = rng() % 8 < chain ? last : rng() % leaves.size();
    if (leaves[i] == 15) {
      last = rng() % leaves.size();
      continue;
    }
    ++leaves[i];
    leaves.push_back(leaves[i]);
    last = rng() % 2 ? i : leaves.size() - 1;
  }
  std::vector<uint32_t> order(values);
  for (uint32_t v = 0; v < values; ++v) order[v] = v;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<uint8_t> lengths(values, 0);
  for (size_t i = 0; i < leaves.size(); ++i) lengths[order[i]] = leaves[i];
  return lengths;
}

struct RefSymbol {
  uint32_t op;  // as HuffEntry: 16 literal, 15 end of block, 99 invalid, else extra bits
  uint32_t value;
  uint32_t bits;
};

// The symbol that the bit pattern `p` (first bit lowest) starts with, through
// a table of the reference builder and its links.
RefSymbol RefDecode(const HuffEntry* root, uint32_t rootBits, uint32_t p) {
  HuffEntry e = root[p & ((1u << rootBits) - 1)];
  uint32_t used = 0;
  while (e.op > kHuffLiteral && e.op != kHuffInvalid) {
    used += e.bits;
    e = root[e.value + ((p >> used) & ((1u << (e.op - 16)) - 1))];
  }
  return {e.op, e.value, used + e.bits};
}

// Every 15-bit pattern decodes through the fast table to what the reference
// table gives: the same symbol with the same bits.
void ExpectSameDecoding(const HuffEntry* ref, uint32_t refBits, const MszipFastEntry* fast,
                        uint32_t rootBits) {
  int faults = 0;
  for (uint32_t p = 0; p < (1u << 15) && faults < 5; ++p) {
    MszipFastEntry e = fast[p & ((1u << rootBits) - 1)];
    if (e & kMszipFastLink) {
      e = fast[MszipFastValueField(e) + ((p >> rootBits) & ((1u << MszipFastDrop(e)) - 1))];
    }
    const RefSymbol r = RefDecode(ref, refBits, p);
    const uint32_t value = MszipFastValueField(e);
    bool same;
    if (e & kMszipFastLiteral) {
      same = r.op == kHuffLiteral && r.value == value && r.bits == MszipFastDrop(e) &&
             r.bits == MszipFastCodeLength(e);
    } else if (e & kMszipFastSpecial) {
      same =
          value == 0 ? r.op == kHuffEndOfBlock && r.bits == MszipFastDrop(e) : r.op == kHuffInvalid;
    } else {
      same = r.op == MszipFastDrop(e) - MszipFastCodeLength(e) && r.value == value &&
             r.bits == MszipFastCodeLength(e);
    }
    if (!same) {
      ADD_FAILURE() << "pattern " << p << ": fast entry " << std::hex << e << std::dec
                    << ", reference op " << r.op << " value " << r.value << " bits " << r.bits;
      ++faults;
    }
  }
}

TEST(MszipFastTable, FixedTablesDecodeAsTheReferenceOnes) {
  ExpectSameDecoding(kMszipFixedTables.fixedLiteralTable, kMszipFixedTables.fixedLiteralBits,
                     kMszipFixedTables.literalTable, kMszipLiteralRootBits);
  ExpectSameDecoding(kMszipFixedTables.fixedDistanceTable, kMszipFixedTables.fixedDistanceBits,
                     kMszipFixedTables.distanceTable, kMszipDistanceRootBits);
}

TEST(MszipFastTable, ShapeCountsEveryLengthWhereverItStands) {
  // The counts are kept in four lanes, each taking every fourth value, and
  // the values left over when the count does not divide by four go to the
  // first: every value must be counted once, and a length above 15 refused
  // wherever it stands.
  std::mt19937 rng(1414);
  for (uint32_t n : {1u, 3u, 4u, 5u, 19u, 30u, 257u, 286u, 287u, 288u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> lengths(n);
    for (uint8_t& l : lengths) l = static_cast<uint8_t>(rng() % 16);
    const MszipCodeShape shape = MszipShapeOf(lengths.data(), n);
    uint32_t sum = 0;
    for (uint32_t len = 0; len <= 15; ++len) {
      const uint32_t expected =
          static_cast<uint32_t>(std::count(lengths.begin(), lengths.end(), len));
      EXPECT_EQ(shape.count[len], expected) << "length " << len;
      sum += shape.count[len];
    }
    EXPECT_EQ(sum, n);
    for (uint32_t at : {0u, n / 2, n - 1}) {
      std::vector<uint8_t> bad = lengths;
      bad[at] = 16;
      EXPECT_EQ(MszipShapeOf(bad.data(), n).result, MszipBuildOverSubscribed) << "at " << at;
    }
  }
}

TEST(MszipFastTable, RandomCodesDecodeAsTheReferenceAndItsSlotsArePredicted) {
  std::mt19937 rng(2718);
  int linked = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    const bool literal = round % 3 != 0;
    const uint32_t values = literal ? 286 : 30;
    const uint32_t n = 2 + rng() % (values - 1);
    const std::vector<uint8_t> lengths = RandomCompleteLengths(rng, n, values);
    const MszipCodeShape shape = MszipShapeOf(lengths.data(), values);
    ASSERT_EQ(shape.result, MszipBuildComplete);
    const uint32_t s = literal ? 257 : 0;
    const uint16_t* base = literal ? kMszipLengthBase : kMszipDistanceBase;
    const uint8_t* extra = literal ? kMszipLengthExtra : kMszipDistanceExtra;
    std::vector<HuffEntry> ref(4096);
    uint32_t refBits = literal ? 9 : 6;
    if (literal) {
      // The slots the reference layout needs, exactly.
      const uint32_t slots = MszipReferenceSlots(shape, 9);
      EXPECT_EQ(
          MszipBuildTable(lengths.data(), values, s, base, extra, ref.data(), slots - 1, &refBits),
          MszipBuildOutOfSlots);
      refBits = 9;
      ASSERT_EQ(
          MszipBuildTable(lengths.data(), values, s, base, extra, ref.data(), slots, &refBits),
          MszipBuildComplete);
    } else {
      ASSERT_EQ(MszipBuildTable(lengths.data(), values, s, base, extra, ref.data(), 4096, &refBits),
                MszipBuildComplete);
    }
    const uint32_t rootBits = literal ? kMszipLiteralRootBits : kMszipDistanceRootBits;
    std::vector<MszipFastEntry> fast(literal ? kMszipFastLiteralSlots : kMszipFastDistanceSlots);
    const MszipFastEntry* templates =
        literal ? kMszipFastTemplates.literal : kMszipFastTemplates.distance;
    ASSERT_EQ(MszipBuildFastTable(lengths.data(), values, shape, templates, rootBits, fast.data(),
                                  static_cast<uint32_t>(fast.size())),
              MszipBuildComplete);
    ExpectSameDecoding(ref.data(), refBits, fast.data(), rootBits);
    linked += shape.longest > rootBits;
  }
  // The cases reached what they are for.
  EXPECT_GT(linked, 20);
}

// Random code lengths of every kind for `values` values: complete codes
// (some with very long chains of codes, which need many sub-tables), the
// same with one length made longer or shorter (incomplete or
// over-subscribed), a single code, and no code at all.
std::vector<uint8_t> RandomLengths(std::mt19937& rng, uint32_t values) {
  const uint32_t kind = values < 2 ? rng() % 2 : rng() % 8;
  std::vector<uint8_t> lengths(values, 0);
  if (kind == 0) return lengths;
  if (kind == 1) {
    lengths[rng() % values] = static_cast<uint8_t>(1 + rng() % 15);
    return lengths;
  }
  lengths = RandomCompleteLengths(rng, 2 + rng() % (values - 1), values, kind == 3 ? 7 : 4);
  if (kind == 2) {
    uint32_t at = rng() % values;
    while (lengths[at] == 0) at = (at + 1) % values;
    lengths[at] = static_cast<uint8_t>(rng() % 2 ? std::min(lengths[at] + 1, 15)
                                                 : std::max(lengths[at] - 1, 1));
  }
  return lengths;
}

TEST(MszipFastTable, ShapesGiveTheReferenceVerdictAndItsSlots) {
  // The decoder judges a dynamic block's codes by their shapes alone; the
  // verdict must be the reference build's in the slots it has (800 with 9
  // lookup bits, 150 with 6), and a complete code's slot count exact.
  std::mt19937 rng(1618);
  int accepted = 0, refusedForSlots = 0, refusedAsCodes = 0, threeLevels = 0;
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE(round);
    const bool literal = round % 2 == 0;
    uint32_t values = literal ? 257 + rng() % 30 : 1 + rng() % 30;
    std::vector<uint8_t> lengths;
    if (round % 8 < 2) {
      // The shapes found at the slot limits, one slot inside or outside, on
      // random values.
      values = literal ? 286 : 30;
      const uint32_t* const counts[2][2] = {{kLiteral800, kLiteral802},
                                            {kDistance150, kDistance152}};
      lengths = LengthsFromCounts(counts[literal ? 0 : 1][rng() % 2], values);
      std::shuffle(lengths.begin(), lengths.end(), rng);
    } else {
      lengths = RandomLengths(rng, values);
    }
    const uint32_t bits = literal ? 9 : 6;
    const uint32_t limit = literal ? kMszipLiteralSlots : kMszipDistanceSlots;
    const uint32_t s = literal ? 257 : 0;
    const uint16_t* base = literal ? kMszipLengthBase : kMszipDistanceBase;
    const uint8_t* extra = literal ? kMszipLengthExtra : kMszipDistanceExtra;
    const MszipCodeShape shape = MszipShapeOf(lengths.data(), values);
    const uint32_t slots = MszipReferenceSlots(shape, bits);
    std::vector<HuffEntry> ref(4096);
    uint32_t refBits = bits;
    const int32_t verdict =
        MszipBuildTable(lengths.data(), values, s, base, extra, ref.data(), limit, &refBits);
    const bool ours = shape.result == MszipBuildComplete && slots <= limit;
    EXPECT_EQ(ours, verdict == MszipBuildComplete) << "slots " << slots;
    if (shape.result == MszipBuildComplete) {
      refBits = bits;
      EXPECT_EQ(
          MszipBuildTable(lengths.data(), values, s, base, extra, ref.data(), slots, &refBits),
          MszipBuildComplete);
      refBits = bits;
      EXPECT_EQ(
          MszipBuildTable(lengths.data(), values, s, base, extra, ref.data(), slots - 1, &refBits),
          MszipBuildOutOfSlots);
      threeLevels += shape.longest > 2 * bits;
    } else if (shape.result == MszipBuildOverSubscribed) {
      EXPECT_EQ(verdict, MszipBuildOverSubscribed);
    } else {
      // Incomplete: the reference may run out of slots before it finds out.
      EXPECT_TRUE(verdict == MszipBuildIncomplete || verdict == MszipBuildOutOfSlots) << verdict;
    }
    accepted += ours;
    refusedForSlots += shape.result == MszipBuildComplete && !ours;
    refusedAsCodes += shape.result != MszipBuildComplete;
  }
  // The cases reached what they are for.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refusedForSlots, 20);
  EXPECT_GT(refusedAsCodes, 100);
  EXPECT_GT(threeLevels, 20);
}

// ---- Dynamic blocks --------------------------------------------------------

// A dynamic block holding `text` as literals, with the given literal/length
// and distance lengths (the literals used and 256 must have codes).
Bytes DynamicBlock(const std::vector<uint8_t>& literalLengths,
                   const std::vector<uint8_t>& distanceLengths, const std::string& text) {
  BitWriter w;
  WriteDynamicHeader(w, true, literalLengths, distanceLengths);
  const Code lit(literalLengths);
  for (char ch : text) lit.Write(w, static_cast<uint8_t>(ch));
  lit.Write(w, 256);
  return Ck(w.Finish());
}

TEST(MszipDynamic, TablesUpToTheirSlotLimitsDecode) {
  struct Case {
    const char* name;
    const uint32_t* literal;
    const uint32_t* distance;
    int32_t result;
  };
  const uint32_t twoDistances[16] = {0, 2};
  for (const Case& c : {Case{"literal 800", kLiteral800, twoDistances, DecompressOk},
                        Case{"literal 802", kLiteral802, twoDistances, DecompressDataError},
                        Case{"distance 150", kLiteral800, kDistance150, DecompressOk},
                        Case{"distance 152", kLiteral800, kDistance152, DecompressDataError}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> lit = LengthsFromCounts(c.literal, 286);
    ASSERT_TRUE(lit['a'] != 0 && lit['b'] != 0 && lit[256] != 0);
    const std::vector<uint8_t> dist = LengthsFromCounts(c.distance, 30);
    Decoder d;
    Bytes out;
    EXPECT_EQ(d.Run(DynamicBlock(lit, dist, "abba"), &out), c.result);
    if (c.result == DecompressOk) {
      EXPECT_EQ(Str(out), "abba");
    }
  }
}

TEST(MszipDynamic, IncompleteLiteralCodeIsADataError) {
  std::vector<uint8_t> lit(258, 0);
  lit['a'] = 1;
  lit[256] = 2;  // 1 + 1/2 of the code space: incomplete
  Decoder d;
  Bytes out;
  EXPECT_EQ(d.Run(DynamicBlock(lit, {1, 1}, "a"), &out), DecompressDataError);
  lit[257] = 2;  // now complete
  EXPECT_EQ(d.Run(DynamicBlock(lit, {1, 1}, "aa"), &out), DecompressOk);
  EXPECT_EQ(Str(out), "aa");
}

// Header whose code-length code is one code of one bit, for symbol `symbol`.
BitWriter SingleCodeLengthCodeHeader(int symbol) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(2, 2);
  w.Put(0, 5);       // HLIT 257
  w.Put(0, 5);       // HDIST 1
  w.Put(19 - 4, 4);  // HCLEN 19
  for (int i = 0; i < 19; ++i) w.Put(kMszipCodeLengthOrder[i] == symbol ? 1 : 0, 3);
  return w;
}

TEST(MszipDynamic, UnassignedPatternOfASingleOneBitCodeLengthCodeIsADataError) {
  // The only code is "0"; a "1" hits the dummy code the builder added.
  for (int symbol : {0, 8, 18}) {
    SCOPED_TRACE(symbol);
    BitWriter w = SingleCodeLengthCodeHeader(symbol);
    w.Put(0, 1);
    w.Put(1, 1);
    Decoder d;
    Bytes out;
    EXPECT_EQ(d.Run(Ck(w.Finish()), &out), DecompressDataError);
  }
}

TEST(MszipDynamic, CodesWithoutLengthsAreInvalidWhenUsed) {
  // Block 1 fills the first slots of both tables: literal/length code 0 is
  // the one-bit code of 'a', distance code 4 (base 5, 1 extra bit) the one-
  // bit code "0".  Block 2 has a code without any lengths; using that code
  // must not decode through what block 1 left.
  std::vector<uint8_t> lit1(258, 0);
  lit1['a'] = 1;
  lit1[256] = 2;
  lit1[257] = 2;
  BitWriter w1;
  WriteDynamicHeader(w1, true, lit1, {2, 2, 0, 0, 1});
  Code(lit1).Write(w1, 256);
  const Bytes block1 = Ck(w1.Finish());

  // Code-length code without codes, then zero bits (on a fresh handle its
  // slot was never written by any build).
  BitWriter noCodeLengths;
  noCodeLengths.Put(1, 1);
  noCodeLengths.Put(2, 2);
  noCodeLengths.Put(0, 5);
  noCodeLengths.Put(0, 5);
  noCodeLengths.Put(0, 4);
  noCodeLengths.Put(0, 12);
  // Literal/length code without codes.
  BitWriter noLiterals;
  WriteDynamicHeader(noLiterals, true, std::vector<uint8_t>(258, 0), {1, 1});
  noLiterals.Put(0, 16);
  // Distance code without codes: literals alone decode; a match does not.
  std::vector<uint8_t> lit2(258, 0);
  for (int ch = 'a'; ch <= 'f'; ++ch) lit2[ch] = 3;
  lit2[256] = 3;
  lit2[257] = 3;  // length 3
  const Code code2(lit2);
  BitWriter literalsOnly, withMatch;
  for (BitWriter* w : {&literalsOnly, &withMatch}) {
    WriteDynamicHeader(*w, true, lit2, {0});
    for (int ch = 'a'; ch <= 'f'; ++ch) code2.Write(*w, ch);
  }
  code2.Write(literalsOnly, 256);
  code2.Write(withMatch, 257);
  withMatch.Put(0, 2);  // what block 1's distance code 4 would take
  code2.Write(withMatch, 256);

  struct Case {
    const char* name;
    Bytes block;
    int32_t result;
    std::string output;
  };
  const Case cases[] = {
      {"code-length code", Ck(noCodeLengths.Finish()), DecompressDataError, ""},
      {"literal/length code", Ck(noLiterals.Finish()), DecompressDataError, ""},
      {"distance code, no match", Ck(literalsOnly.Finish()), DecompressOk, "abcdef"},
      {"distance code, a match", Ck(withMatch.Finish()), DecompressDataError, ""},
  };
  for (const Case& c : cases) {
    for (bool afterBlock1 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (afterBlock1 ? ", after block 1" : ", fresh handle"));
      Decoder d;
      Bytes out;
      if (afterBlock1) {
        ASSERT_EQ(d.Run(block1, &out), DecompressOk);
      }
      EXPECT_EQ(d.Run(c.block, &out, 100), c.result);
      EXPECT_EQ(Str(out), c.output);
    }
  }
}

TEST(MszipDynamic, RunsOfLengthsCrossIntoTheDistanceLengths) {
  // Code-length code: 3 bits each for lengths 0 to 4 and runs 16, 17, 18.
  std::vector<uint8_t> clLengths(19, 0);
  for (int v : {0, 1, 2, 3, 4, 16, 17, 18}) clLengths[v] = 3;
  const Code cl(clLengths);
  struct Step {
    int symbol;
    uint32_t extra;  // run length less its base (16: 3, 17: 3, 18: 11)
  };
  // 'a' and 'b' 2 bits; 256, and length codes 283 to 285 3 bits; distance
  // codes 0 to 7 3 bits.  The run of 16 after 283 gives 284, 285 and
  // distance code 0; the next gives distance codes 1 to 6.
  const std::vector<Step> repeatsAcross = {{18, 97 - 11},
                                           {2, 0},
                                           {2, 0},
                                           {18, 138 - 11},
                                           {18, 256 - 237 - 11},
                                           {3, 0},
                                           {18, 283 - 257 - 11},
                                           {3, 0},
                                           {16, 0},
                                           {16, 3},
                                           {3, 0},
                                           {18, 22 - 11}};
  // 'a', 'b', 256 and 257 (length 3) 2 bits; distance codes 2 and 3
  // (distances 3 and 4) 1 bit.  One run of zeros covers lengths 258 to 285
  // and distance codes 0 and 1.  A run of 16 before any length repeats
  // zeros.
  const std::vector<Step> zerosAcross = {
      {16, 0}, {18, 94 - 11}, {2, 0},        {2, 0}, {18, 138 - 11}, {18, 256 - 237 - 11},
      {2, 0},  {2, 0},        {18, 30 - 11}, {1, 0}, {1, 0},         {18, 26 - 11}};
  struct Case {
    const char* name;
    const std::vector<Step>* steps;
    std::vector<std::pair<int, int>> literals;   // value, length
    std::vector<std::pair<int, int>> distances;  // code, length
    std::vector<int> body;                       // literal/length values
    int distanceCode;                            // of the match in the body
    std::string output;
  };
  const std::string ab = "ab";
  std::string abab;
  while (abab.size() < 2 + 258) abab += ab;
  const Case cases[] = {
      {"repeats",
       &repeatsAcross,
       {{'a', 2}, {'b', 2}, {256, 3}, {283, 3}, {284, 3}, {285, 3}},
       {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}},
       {'a', 'b', 285},
       1,
       abab.substr(0, 2 + 258)},
      {"zeros",
       &zerosAcross,
       {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}},
       {{2, 1}, {3, 1}},
       {'a', 'b', 'a', 257},
       2,
       "abaaba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lit(286, 0), dist(30, 0);
    for (auto [v, l] : c.literals) lit[v] = static_cast<uint8_t>(l);
    for (auto [v, l] : c.distances) dist[v] = static_cast<uint8_t>(l);
    const Code litCode(lit), distCode(dist);
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(286 - 257, 5);
    w.Put(30 - 1, 5);
    w.Put(19 - 4, 4);
    for (int i = 0; i < 19; ++i) w.Put(clLengths[kMszipCodeLengthOrder[i]], 3);
    for (const Step& s : *c.steps) {
      cl.Write(w, s.symbol);
      if (s.symbol == 16) w.Put(s.extra, 2);
      if (s.symbol == 17) w.Put(s.extra, 3);
      if (s.symbol == 18) w.Put(s.extra, 7);
    }
    for (int v : c.body) {
      litCode.Write(w, v);
      if (v > 256) {
        w.Put(0, kMszipLengthExtra[v - 257]);
        distCode.Write(w, c.distanceCode);
        w.Put(0, kMszipDistanceExtra[c.distanceCode]);
      }
    }
    litCode.Write(w, 256);
    Decoder d;
    Bytes out;
    ASSERT_EQ(d.Run(Ck(w.Finish()), &out), DecompressOk);
    EXPECT_EQ(Str(out), c.output);
  }
}

TEST(MszipDynamic, RepeatPastTheLastLengthIsADataError) {
  // Code-length code: "0" for length 1, "10" for 17 (3 + 3 bits zeros),
  // "11" for 18 (11 + 7 bits zeros).
  std::vector<uint8_t> clLengths(19, 0);
  clLengths[1] = 1;
  clLengths[17] = 2;
  clLengths[18] = 2;
  const Code cl(clLengths);
  for (uint32_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(0, 5);  // HLIT 257
    w.Put(2, 5);  // HDIST 3: 260 lengths in all
    w.Put(19 - 4, 4);
    for (int i = 0; i < 19; ++i) w.Put(clLengths[kMszipCodeLengthOrder[i]], 3);
    cl.Write(w, 1);  // value 0: length 1
    cl.Write(w, 18);
    w.Put(127, 7);  // values 1..138: 0
    cl.Write(w, 18);
    w.Put(117 - 11, 7);  // values 139..255: 0
    cl.Write(w, 1);      // value 256: length 1
    cl.Write(w, 17);
    w.Put(extra, 3);  // 3 zeros fill the distance lengths; 4 run past them
    w.PutCode(0, 1);  // literal 0
    w.PutCode(1, 1);  // end of block
    Decoder d;
    Bytes out;
    if (extra == 0) {
      ASSERT_EQ(d.Run(Ck(w.Finish()), &out), DecompressOk);
      EXPECT_EQ(out, Bytes{0});
    } else {
      EXPECT_EQ(d.Run(Ck(w.Finish()), &out), DecompressDataError);
    }
  }
}

#ifdef MSZIP_TEST_HAVE_ZLIB

// ---- Against zlib ----------------------------------------------------------

Bytes ReadFileBytes(const char* path, size_t limit) {
  Bytes b;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return b;
  b.resize(limit);
  b.resize(fread(b.data(), 1, limit, f));
  fclose(f);
  return b;
}

struct Source {
  std::string name;
  Bytes data;
};

std::vector<Source> Sources() {
  const size_t kSize = 200000;
  std::vector<Source> s;
  std::mt19937 rng(12345);
  {
    // Text: words drawn from a small vocabulary, with punctuation.
    static const char* words[] = {"cabinet", "folder",  "block",  "the",      "of",
                                  "window",  "Huffman", "length", "distance", "a",
                                  "setup",   "screen",  "saver",  "and"};
    std::string t;
    while (t.size() < kSize) {
      t += words[rng() % 14];
      t += (rng() % 9 == 0) ? ".\n" : " ";
    }
    s.push_back({"text", Bytes(t.begin(), t.begin() + kSize)});
  }
  {
    Bytes code = ReadFileBytes("/usr/lib/x86_64-linux-gnu/libc.so.6", kSize);
    if (code.size() < kSize) {
      // Not on this system: something with the structure of code instead.
      code.clear();
      while (code.size() < kSize) {
        code.push_back(0xE8);
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(rng() % 4 ? 0 : rng()));
        code.push_back(static_cast<uint8_t>(0x48 + rng() % 3));
      }
    }
    s.push_back({"machine code", code});
  }
  {
    Bytes r(kSize);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    s.push_back({"random", r});
  }
  {
    Bytes runs;
    while (runs.size() < kSize) {
      const size_t length = 1 + rng() % 3000;  // drawn before the value, always
      runs.insert(runs.end(), length, static_cast<uint8_t>(rng()));
    }
    runs.resize(kSize);
    s.push_back({"long runs", runs});
  }
  return s;
}

struct DeflateSettings {
  const char* name;
  int level;
  int strategy;
  bool flushInside;  // a Z_SYNC_FLUSH halfway: several Deflate blocks, one empty stored
};

// The MSZIP blocks of a folder: each 32 KiB of input is "CK" + a raw Deflate
// stream primed with the previous 32 KiB.
std::vector<Bytes> CompressFolder(const Bytes& data, const DeflateSettings& settings) {
  std::vector<Bytes> blocks;
  for (size_t start = 0; start < data.size(); start += 32768) {
    const size_t size = std::min<size_t>(32768, data.size() - start);
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, settings.level, Z_DEFLATED, -15, 9, settings.strategy), Z_OK);
    if (start != 0) {
      EXPECT_EQ(deflateSetDictionary(&z, data.data() + start - 32768, 32768), Z_OK);
    }
    Bytes out(2 + deflateBound(&z, size) + 64);
    out[0] = 'C';
    out[1] = 'K';
    z.next_in = const_cast<uint8_t*>(data.data() + start);
    z.next_out = out.data() + 2;
    z.avail_out = static_cast<uInt>(out.size() - 2);
    if (settings.flushInside) {
      z.avail_in = static_cast<uInt>(size / 2);
      EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
      z.avail_in = static_cast<uInt>(size - size / 2);
    } else {
      z.avail_in = static_cast<uInt>(size);
    }
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(2 + z.total_out);
    deflateEnd(&z);
    EXPECT_LE(out.size(), 32780u);
    blocks.push_back(out);
  }
  return blocks;
}

const DeflateSettings kSettings[] = {
    {"level 0 (stored)", 0, Z_DEFAULT_STRATEGY, false}, {"level 1", 1, Z_DEFAULT_STRATEGY, false},
    {"level 6", 6, Z_DEFAULT_STRATEGY, false},          {"level 9", 9, Z_DEFAULT_STRATEGY, false},
    {"level 9 flushed", 9, Z_DEFAULT_STRATEGY, true},   {"fixed codes", 6, Z_FIXED, false},
    {"Huffman only", 6, Z_HUFFMAN_ONLY, false},         {"runs only", 6, Z_RLE, false},
    {"filtered, flushed", 4, Z_FILTERED, true},
};

// Calls check(source, blocks) with the MSZIP blocks of every source under
// every setting.
template <typename Check>
void ForEachZlibFolder(Check check) {
  for (const Source& src : Sources()) {
    for (const DeflateSettings& settings : kSettings) {
      // A flush inside random data would make a block larger than MSZIP allows.
      if (settings.flushInside && src.name == "random") continue;
      SCOPED_TRACE(src.name + ", " + settings.name);
      check(src, CompressFolder(src.data, settings));
    }
  }
}

TEST(MszipZlib, DecodesWhatDeflateWrote) {
  ForEachZlibFolder([](const Source& src, const std::vector<Bytes>& blocks) {
    Decoder d;
    Bytes out;
    size_t offset = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_EQ(d.Run(blocks[i], &out), DecompressOk) << "block " << i;
      const size_t size = std::min<size_t>(32768, src.data.size() - offset);
      ASSERT_EQ(out.size(), size) << "block " << i;
      ASSERT_TRUE(std::equal(out.begin(), out.end(), src.data.begin() + offset)) << "block " << i;
      offset += size;
    }
  });
}

TEST(MszipZlib, OutputLimitStopsAnywhereInsideABlock) {
  const Source text = Sources()[0];
  const std::vector<Bytes> blocks = CompressFolder(text.data, kSettings[3]);
  for (uint32_t limit = 1; limit < 2000; limit += 7) {
    SCOPED_TRACE(limit);
    Decoder d;
    Bytes out;
    ASSERT_EQ(d.Run(blocks[0], &out), DecompressOk);  // history for block 1
    ASSERT_EQ(d.Run(blocks[1], &out, limit), DecompressOk);
    ASSERT_EQ(out.size(), limit);
    ASSERT_TRUE(std::equal(out.begin(), out.end(), text.data.begin() + 32768));
  }
}

// zlib's inflate of one MSZIP block primed with `history`; true when it
// reached the end of the stream with at most 32768 bytes.
bool ZlibInflate(const Bytes& block, const Bytes& history, Bytes* out) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  inflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size()));
  out->assign(32768 + 1, 0);
  z.next_in = const_cast<uint8_t*>(block.data() + 2);
  z.avail_in = static_cast<uInt>(block.size() - 2);
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int r = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END && out->size() <= 32768;
}

// `block` damaged as trial number `trial` asks: cut short every fourth
// trial, else one to three bits flipped after "CK".
Bytes Damaged(Bytes block, int trial, std::mt19937& rng) {
  if (trial % 4 == 3) {
    block.resize(2 + rng() % (block.size() - 2));
    return block;
  }
  for (int flips = 1 + trial % 3; flips > 0; --flips) {
    const size_t bit = 16 + rng() % ((block.size() - 2) * 8);
    block[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
  }
  return block;
}

TEST(MszipZlib, CorruptedBlocksAgreeWithZlibOrFailCleanly) {
  std::mt19937 rng(777);
  int agreed = 0, failed = 0;
  for (const Source& src : Sources()) {
    for (const DeflateSettings& settings : {kSettings[2], kSettings[5], kSettings[0]}) {
      SCOPED_TRACE(src.name + ", " + settings.name);
      const std::vector<Bytes> blocks = CompressFolder(src.data, settings);
      const Bytes history(src.data.begin(), src.data.begin() + 32768);
      for (int trial = 0; trial < 60; ++trial) {
        const Bytes bad = Damaged(blocks[1], trial, rng);
        Decoder d;
        d.Fill(history);
        Bytes ours, theirs;
        const int32_t r = d.Run(bad, &ours);
        ASSERT_TRUE(r == DecompressOk || r == DecompressDataError) << r;
        ASSERT_LE(ours.size(), 32768u);
        if (ZlibInflate(bad, history, &theirs)) {
          ASSERT_EQ(r, DecompressOk) << "trial " << trial;
          ASSERT_EQ(ours, theirs) << "trial " << trial;
          ++agreed;
        } else if (r != DecompressOk) {
          ++failed;
        }
        if (trial % 4 == 3 && bad.size() + 16 < blocks[1].size() && r == DecompressOk) {
          // Zeros in place of many lost bytes cannot give back the block.
          EXPECT_NE(ours, Bytes(src.data.begin() + 32768, src.data.begin() + 65536));
        }
      }
    }
  }
  // Both kinds of outcome were exercised.
  EXPECT_GT(agreed, 0);
  EXPECT_GT(failed, 0);
}

// ---- Blocks decoded without their history ----------------------------------

// Decodes `block` into cells with a handle of its own and fills the markers
// in from `previous` (the bytes the block before produced, when it filled
// the window).  Returns what MszipDecompress would: a block with markers and
// no whole window before it is a data error.
int32_t RunCells(const Bytes& block, const Bytes* previous, Bytes* out, bool* marked) {
  Decoder d;
  std::vector<uint16_t> cells(32768, 0xFFFF);
  uint32_t produced = 0;
  int32_t markers = -1;
  const int32_t r =
      MszipDecompressCells(d.handle, block.data(), static_cast<uint32_t>(block.size()),
                           cells.data(), &produced, &markers);
  out->clear();
  *marked = false;
  if (r != DecompressOk) return r;
  EXPECT_TRUE(markers == 0 || markers == 1);
  *marked = markers == 1;
  const bool history = previous != nullptr && previous->size() == 32768;
  if (*marked && !history) return DecompressDataError;
  out->assign(produced, 0);
  MszipResolveCells(cells.data(), produced, *marked ? previous->data() : nullptr, out->data());
  return DecompressOk;
}

TEST(MszipCells, BlocksDecodedAloneGiveTheFolderBack) {
  int marked = 0;
  ForEachZlibFolder([&](const Source&, const std::vector<Bytes>& blocks) {
    Decoder serial;
    Bytes previous;
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes expected, ours;
      bool markers = false;
      ASSERT_EQ(serial.Run(blocks[i], &expected), DecompressOk);
      ASSERT_EQ(RunCells(blocks[i], i == 0 ? nullptr : &previous, &ours, &markers), DecompressOk);
      ASSERT_EQ(ours, expected);
      if (i == 0) {
        EXPECT_FALSE(markers);
      }
      marked += markers ? 1 : 0;
      previous = expected;
    }
  });
  EXPECT_GT(marked, 20);  // the history was needed, and filled in
}

// Decodes `block` as the block after `before` in one array of cells, the
// way a run of blocks is decoded: `before` first (with markers, as the run's
// first block), then `block` right behind it.  `before` yields only literals
// here, so the cells need no bytes to be resolved.
int32_t RunCellsAfter(const Bytes& before, const Bytes& block, Bytes* out) {
  Decoder d;
  std::vector<uint16_t> cells(2 * 32768, 0xFFFF);
  uint32_t first = 0, produced = 0;
  int32_t markers = -1;
  out->clear();
  EXPECT_EQ(MszipDecompressCells(d.handle, before.data(), static_cast<uint32_t>(before.size()),
                                 cells.data(), &first, &markers),
            DecompressOk);
  EXPECT_EQ(markers, 0);
  const int32_t r =
      MszipDecompressCellsAfter(d.handle, block.data(), static_cast<uint32_t>(block.size()),
                                cells.data() + 32768, first == 32768, &produced);
  if (r != DecompressOk) return r;
  out->assign(produced, 0);
  MszipResolveCells(cells.data() + 32768, produced, nullptr, out->data());
  return DecompressOk;
}

TEST(MszipCells, RunsDecodedIntoOneArrayGiveTheFolderBack) {
  // Runs of three blocks: each run's first block with markers, the others
  // copying from the cells behind them; every marker of the run is then a
  // byte of the block before the run.
  constexpr size_t kRun = 3;
  int marked = 0;
  ForEachZlibFolder([&](const Source& src, const std::vector<Bytes>& blocks) {
    Decoder d;
    for (size_t start = 0; start < blocks.size(); start += kRun) {
      SCOPED_TRACE(start);
      const size_t n = std::min(kRun, blocks.size() - start);
      std::vector<uint16_t> cells(n * 32768, 0xFFFF);
      uint32_t total = 0, produced = 0;
      int32_t markers = 0;
      for (size_t i = 0; i < n; ++i) {
        const Bytes& b = blocks[start + i];
        const uint32_t length = static_cast<uint32_t>(b.size());
        uint16_t* at = cells.data() + i * 32768;
        ASSERT_EQ(i == 0 ? MszipDecompressCells(d.handle, b.data(), length, at, &produced, &markers)
                         : MszipDecompressCellsAfter(d.handle, b.data(), length, at,
                                                     produced == 32768, &produced),
                  DecompressOk);
        total += produced;
        ASSERT_TRUE(i + 1 == n || produced == 32768);
      }
      marked += markers;
      ASSERT_TRUE(start != 0 || markers == 0);
      const uint8_t* previous = start == 0 ? nullptr : src.data.data() + (start - 1) * 32768;
      Bytes out(total);
      MszipResolveCells(cells.data(), total, markers ? previous : nullptr, out.data());
      ASSERT_TRUE(std::equal(out.begin(), out.end(), src.data.begin() + start * 32768));
    }
  });
  EXPECT_GT(marked, 10);
}

TEST(MszipCells, MarkersFillInFromTheBufferTheyAreResolvedInto) {
  // A block that copies the previous block's last bytes and then its own:
  // resolving in place over the previous block's buffer must read the old
  // bytes first.
  const Source text = Sources()[0];
  const std::vector<Bytes> blocks = CompressFolder(text.data, kSettings[3]);
  Decoder d;
  std::vector<uint16_t> cells(32768);
  uint32_t produced = 0;
  int32_t markers = 0;
  ASSERT_EQ(
      MszipDecompressCells(d.handle, blocks[1].data(), static_cast<uint32_t>(blocks[1].size()),
                           cells.data(), &produced, &markers),
      DecompressOk);
  ASSERT_EQ(markers, 1);
  Bytes buffer(text.data.begin(), text.data.begin() + 32768);
  MszipResolveCells(cells.data(), produced, buffer.data(), buffer.data());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + produced, text.data.begin() + 32768));
}

TEST(MszipCells, DamagedBlocksFailOrDecodeAsTheSerialDecoderDoes) {
  std::mt19937 rng(4242);
  int failed = 0, decoded = 0;
  for (const Source& src : Sources()) {
    const std::vector<Bytes> blocks = CompressFolder(src.data, kSettings[2]);
    const Bytes history(src.data.begin(), src.data.begin() + 32768);
    for (int trial = 0; trial < 80; ++trial) {
      SCOPED_TRACE(src.name + ", trial " + std::to_string(trial));
      const Bytes bad = Damaged(blocks[1], trial, rng);
      // With the whole window before it, and after a short block (no history).
      for (bool full : {true, false}) {
        Decoder serial;
        Bytes expected, ours;
        if (full) serial.Fill(history);
        const int32_t r = serial.Run(bad, &expected);
        bool markers = false;
        const Bytes shortBlock(100, 'x');
        ASSERT_EQ(RunCells(bad, full ? &history : &shortBlock, &ours, &markers), r) << full;
        ASSERT_EQ(ours, expected);
        // The same block right behind the cells of a block before it.
        ASSERT_EQ(RunCellsAfter(full ? blocks[0] : CompressFolder(shortBlock, kSettings[2])[0], bad,
                                &ours),
                  r)
            << full;
        ASSERT_EQ(ours, expected);
        (r == DecompressOk ? decoded : failed) += 1;
      }
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(decoded, 0);
}

// How many bytes zlib's inflate gets out of `block` (primed with `history`)
// before its input runs out or it fails: as many as all of whose bits are
// in the input.
size_t ZlibDecodable(const Bytes& block, const Bytes& history) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  if (!history.empty()) inflateSetDictionary(&z, history.data(), static_cast<uInt>(history.size()));
  Bytes out(32768 + 1);
  z.next_in = const_cast<uint8_t*>(block.data() + 2);
  z.avail_in = static_cast<uInt>(block.size() - 2);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  const size_t got = z.total_out;
  inflateEnd(&z);
  return got;
}

TEST(MszipZlib, BlocksCutShortFailUnlessTheLostBytesWereNeverUsed) {
  // A folder's block of 32768 bytes, stored without a checksum and cut by 1
  // to 8 bytes.  Its decoding stops at the 32768th byte, so a cut that takes
  // only the end of block (and the bits after it) loses nothing; zlib tells
  // which cuts those are.  Any other cut must fail, serially and in cells,
  // with or without the folder's earlier block as history: zero bits in
  // place of the lost ones decode as something, often as whole blocks of
  // wrong bytes.
  int refused = 0, decoded = 0;
  for (const Source& src : Sources()) {
    for (const DeflateSettings& settings :
         {kSettings[0], kSettings[1], kSettings[3], kSettings[4], kSettings[5], kSettings[6]}) {
      if (settings.flushInside && src.name == "random") continue;
      const std::vector<Bytes> blocks = CompressFolder(src.data, settings);
      for (size_t index : {0u, 1u}) {
        const Bytes history =
            index == 0 ? Bytes() : Bytes(src.data.begin(), src.data.begin() + 32768);
        const Bytes expected(src.data.begin() + index * 32768,
                             src.data.begin() + (index + 1) * 32768);
        for (size_t cut = 1; cut <= 8; ++cut) {
          SCOPED_TRACE(src.name + ", " + settings.name + ", block " + std::to_string(index) +
                       ", cut by " + std::to_string(cut));
          const Bytes block = Prefix(blocks[index], blocks[index].size() - cut);
          const bool whole = ZlibDecodable(block, history) >= 32768;
          // End of block and padding are at most 22 bits.
          if (cut >= 3) {
            ASSERT_FALSE(whole);
          }
          const int32_t result = whole ? DecompressOk : DecompressDataError;
          Decoder serial;
          if (index == 1) serial.Fill(history);
          Bytes ours;
          ASSERT_EQ(serial.Run(block, &ours), result);
          if (whole) {
            ASSERT_EQ(ours, expected);
          }
          bool markers = false;
          ASSERT_EQ(RunCells(block, index == 0 ? nullptr : &history, &ours, &markers), result);
          if (whole) {
            ASSERT_EQ(ours, expected);
          }
          if (index == 1) {
            ASSERT_EQ(RunCellsAfter(blocks[0], block, &ours), result);
            if (whole) {
              ASSERT_EQ(ours, expected);
            }
          }
          (whole ? decoded : refused) += 1;
        }
      }
    }
  }
  EXPECT_GT(refused, 300);
  EXPECT_GT(decoded, 0);
}

#endif  // MSZIP_TEST_HAVE_ZLIB

}  // namespace
