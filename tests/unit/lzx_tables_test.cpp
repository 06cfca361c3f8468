// lzx_tables_test.cpp: the LZX bit reader, table building and the reading
// of code lengths through the pre-tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/lzx/lzx_internal.h"
#include "tests/support/lzx_stream.h"

using lzxtest::BitWriter;
using lzxtest::PreSymbol;

namespace {

// A bare decoder record reading from a copy of `bytes` (with the padding
// the engine provides).
class Reader {
 public:
  // The record starts zeroed and reads from this object's own copy, so `bytes` may be a temporary.
  // Every byte of `input_` after the data holds `padding`, which lets a test tell whether those
  // bytes were read.
  explicit Reader(const std::vector<uint8_t>& bytes, uint8_t padding = 0,
                  uint32_t positionSlots = 30)
      : input_(bytes.size() + 16, padding),
        decoder_(static_cast<LzxDecoder*>(calloc(1, sizeof(LzxDecoder)))) {
    memcpy(input_.data(), bytes.data(), bytes.size());
    decoder_->positionSlots = static_cast<uint8_t>(positionSlots);
    decoder_->inputNext = input_.data();
    // The reader may load two 16-bit words past the data before it counts as exhausted. They lie
    // inside the 16 extra bytes of `input_`, so these loads stay within the vector.
    decoder_->inputEnd = input_.data() + bytes.size() + 4;
    // Priming loads the first words into the bit buffer, so both input pointers must be set before
    // it.
    LzxPrime(decoder_);
  }
  ~Reader() { free(decoder_); }
  LzxDecoder* operator->() { return decoder_; }
  LzxDecoder* get() { return decoder_; }

 private:
  std::vector<uint8_t> input_;
  // Owned: the constructor's calloc pairs with the destructor's free. Its input pointers refer to
  // `input_`, which must therefore not be resized after construction.
  LzxDecoder* decoder_;
};

TEST(LzxBits, WordsAreLittleEndianAndBitsComeFromTheTop) {
  Reader r({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A});
  EXPECT_EQ(r->bitBuffer, 0x12345678u);
  EXPECT_EQ(r->bitsLeft, 16);
  EXPECT_EQ(LzxGetBits(r.get(), 4), 0x1u);
  // This read crosses a word boundary: 12 bits come from 0x1234 and 4 from 0x5678.
  EXPECT_EQ(LzxGetBits(r.get(), 16), 0x2345u);
  EXPECT_EQ(LzxGetBits(r.get(), 12), 0x678u);
  EXPECT_EQ(LzxGetBits(r.get(), 1), 1u);  // 0x9ABC starts with 1
  EXPECT_EQ(LzxGetBits(r.get(), 15), 0x1ABCu);
  // Reading 48 bits used up the three real words and pulled in two padding words, exactly as many
  // as are allowed, so the flag is still clear.
  EXPECT_FALSE(r->inputExhausted);
}

TEST(LzxBits, RemovingSeventeenBitsLoadsTwoWords) {
  Reader r({0xFF, 0xFF, 0x01, 0x80, 0x00, 0xC0, 0x00, 0x00});
  LzxRemoveBits(r.get(), 15);  // one bit of the first word left
  EXPECT_EQ(r->bitsLeft, 1);
  // `bitsLeft` goes from 1 to -16. One word brings it only to 0, which is still too few, so a
  // second is loaded and it ends at 16 with 0xC000 and 0x0000 in the buffer.
  LzxRemoveBits(r.get(), 17);
  EXPECT_EQ(r->bitsLeft, 16);
  EXPECT_EQ(r->bitBuffer, 0xC0000000u);
}

TEST(LzxBits, RunningOutSetsTheFlagAndShiftsInZeros) {
  // Two bytes of input: the reader may load the 4 bytes past them, no more,
  // however the memory after them reads.
  Reader r({0x0F, 0x0F}, 0xFF);
  // This brings in the third word, the last one allowed, so the flag is not set yet.
  LzxRemoveBits(r.get(), 16);
  EXPECT_FALSE(r->inputExhausted);
  LzxRemoveBits(r.get(), 16);  // keeping 17 bits ready needs a fourth word
  EXPECT_TRUE(r->inputExhausted);
  EXPECT_EQ(LzxGetBits(r.get(), 16), 0xFFFFu);  // the third word, past the input
  EXPECT_EQ(LzxGetBits(r.get(), 16), 0u);       // nothing more was loaded
}

// ---- LzxBuildTable ------------------------------------------------------------

TEST(LzxBuildTable, EmptySetGivesAnAllZeroTable) {
  std::vector<uint8_t> lengths(249, 0);
  // The 0x777 filler makes sure that the zeros expected below were written by the builder and were
  // not there before.
  std::vector<int16_t> table(256, 0x777);
  int16_t nodes[2 * 249][2];
  EXPECT_TRUE(LzxBuildTable(249, lengths.data(), 8, table.data(), nodes));
  EXPECT_EQ(table, std::vector<int16_t>(256, 0));
}

TEST(LzxBuildTable, IncompleteAndOverSubscribedSetsFailAndLeaveTheTable) {
  // A code of length L takes 65536 >> L units and a complete set adds up to 65536. In the fourth
  // set, lengths 1 to 14 give 65532 and each 15 adds 2, so the three reach 65538, one 15-bit code
  // too many. The two 17s would complete their set in exact arithmetic, and 33 taken modulo 32 is
  // 1, which would make {1, 1}; both must be refused for their length alone.
  const std::vector<std::vector<uint8_t>> bad = {
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // one code: 32768
      {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // 98304
      {2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // 49152
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 0, 0, 0},  // over by 1
      // Lengths above 16, which no pre-tree can send: 17, and 33.
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17, 0, 0},
      {1, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& lengths : bad) {
    std::vector<int16_t> table(256, 0x777);
    int16_t nodes[40][2];
    EXPECT_FALSE(LzxBuildTable(20, lengths.data(), 8, table.data(), nodes));
    EXPECT_EQ(table, std::vector<int16_t>(256, 0x777));
  }
}

TEST(LzxBuildTable, CodesLongerThanTheTableWalkNodes) {
  // Lengths 1 to 16 and a second 16: complete, with codes up to 16 bits.
  std::vector<uint8_t> lengths;
  for (int k = 1; k <= 16; ++k) lengths.push_back(static_cast<uint8_t>(k));
  // Lengths 1 to 16 add up to 65535 units of 65536; the second 16 supplies the missing one.
  lengths.push_back(16);
  std::reverse(lengths.begin(), lengths.end());  // long codes on low symbols
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  std::vector<int16_t> table(1024);
  int16_t nodes[2 * 17][2];
  ASSERT_TRUE(LzxBuildTable(n, lengths.data(), 10, table.data(), nodes));
  const std::vector<uint32_t> codes = lzxtest::CanonicalCodes(lengths);
  for (uint32_t s = 0; s < n; ++s) {
    BitWriter bw;
    bw.Put(codes[s], lengths[s]);
    bw.Put(0x5, 3);  // what follows must stay in place
    // A fresh reader for each symbol starts its code at the first bit, so one wrong decode can't
    // disturb the next.
    Reader r(bw.Bytes());
    // With a 10-bit table, symbol 16 (length 1) is settled by the table alone, while symbol 0
    // (length 16) needs 6 more bits from the nodes.
    EXPECT_EQ(LzxDecodeSymbol(r.get(), table.data(), nodes, lengths.data(), 10),
              static_cast<int>(s));
    EXPECT_EQ(LzxGetBits(r.get(), 3), 0x5u) << s;
  }
}

TEST(LzxBuildTable, FlatMainTreeOfEveryWindowDecodesEverySymbol) {
  for (int bits = 15; bits <= 21; ++bits) {
    const uint32_t n = 256 + 8 * lzxtest::PositionSlots(bits);
    const std::vector<uint8_t> lengths = lzxtest::FlatLengths(n);
    std::vector<int16_t> table(1024);
    // Room for 2 * n nodes of two entries each, kept flat because n changes with the window size;
    // the cast below gives it the shape the builder takes.
    std::vector<int16_t> nodeStore(2 * 2 * n);
    auto* nodes = reinterpret_cast<int16_t(*)[2]>(nodeStore.data());
    ASSERT_TRUE(LzxBuildTable(n, lengths.data(), 10, table.data(), nodes));
    const std::vector<uint32_t> codes = lzxtest::CanonicalCodes(lengths);
    BitWriter bw;
    for (uint32_t s = 0; s < n; ++s) bw.Put(codes[s], lengths[s]);
    Reader r(bw.Bytes());
    for (uint32_t s = 0; s < n; ++s) {
      // All codes share one stream, so a single wrong code length would shift every later symbol.
      // That is why this stops at the first mismatch.
      ASSERT_EQ(LzxDecodeSymbol(r.get(), table.data(), nodes, lengths.data(), 10),
                static_cast<int>(s));
    }
  }
}

TEST(LzxBuildWideTable, AgreesWithTheNarrowTableOnEveryCode) {
  // Complete sets with codes of every length up to 16 (long codes on low
  // and on high symbols), a flat main tree, a single-length set, an empty
  // set, and sets the builders must both refuse.
  std::vector<std::vector<uint8_t>> sets;
  std::vector<uint8_t> skewed;
  for (int k = 1; k <= 16; ++k) skewed.push_back(static_cast<uint8_t>(k));
  skewed.push_back(16);
  sets.push_back(skewed);
  std::reverse(skewed.begin(), skewed.end());
  sets.push_back(skewed);
  sets.push_back(lzxtest::FlatLengths(256 + 8 * lzxtest::PositionSlots(21)));
  sets.push_back(std::vector<uint8_t>(256, 8));
  sets.push_back(std::vector<uint8_t>(249, 0));
  // This set totals 98304 units and the next one 57344, so one is over 65536 and the other under
  // it.
  sets.push_back({1, 1, 1, 0});
  sets.push_back({1, 2, 3, 0});
  for (const auto& lengths : sets) {
    const uint32_t n = static_cast<uint32_t>(lengths.size());
    // Both widths are below 16, so the skewed sets need nodes in either table, but the split
    // between table and nodes falls at a different bit.
    for (int bits : {10, 12}) {
      std::vector<int16_t> narrow(size_t{1} << bits, 0x777);
      std::vector<uint16_t> wide(size_t{1} << bits, 0x777);
      std::vector<int16_t> narrowStore(4 * n), wideStore(4 * n);
      auto* narrowNodes = reinterpret_cast<int16_t(*)[2]>(narrowStore.data());
      auto* wideNodes = reinterpret_cast<int16_t(*)[2]>(wideStore.data());
      const bool built = LzxBuildTable(n, lengths.data(), bits, narrow.data(), narrowNodes);
      ASSERT_EQ(LzxBuildWideTable(n, lengths.data(), bits, wide.data(), wideNodes), built)
          << n << " symbols";
      if (!built) {
        // A refused set must leave the wide table as it was, just as with the narrow builder.
        EXPECT_EQ(wide, std::vector<uint16_t>(size_t{1} << bits, 0x777));
        continue;
      }
      // No code is longer than 16 bits, so these values cover every code with every pattern of
      // bits that can follow it inside the lookup.
      for (uint32_t code = 0; code < 65536; ++code) {
        const uint32_t buf = code << 16;
        const int e = LzxLookUp(buf, bits, narrow.data(), narrowNodes, lengths.data());
        // The narrow lookup takes its bits from the top of a 32-bit value, the wide one from the
        // top of a 64-bit value, hence the extra shift by 32.
        const uint32_t w =
            LzxLookUpWide(uint64_t{buf} << 32, bits, wide.data(), wideNodes, lengths.data());
        // A wide result holds the symbol above the length bits and the code length in them; both
        // must match what the narrow entry gives.
        ASSERT_EQ(w >> kLzxWideLengthBits, static_cast<uint32_t>(LzxEntrySymbol(e))) << code;
        ASSERT_EQ(w & kLzxWideLengthMask, static_cast<uint32_t>(LzxEntryLength(e))) << code;
      }
    }
  }
}

// ---- LzxBuildAlignedTable -------------------------------------------------------

TEST(LzxBuildAlignedTable, AcceptsTheWrappedSetAndDecodesSymbolsTwoToFive) {
  const uint8_t lengths[8] = {1, 1, 2, 2, 2, 2, 0, 0};  // 131072: 0 modulo 65536
  uint8_t table[128];
  ASSERT_TRUE(LzxBuildAlignedTable(lengths, table));
  // The four 2-bit codes take 32 entries each and fill the whole table, so symbols 0 and 1 own no
  // entry: entry 0 gives 2 and entry 127 gives 5.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(table[i], 2 + i / 32) << i;
}

TEST(LzxBuildAlignedTable, RefusesAnIncompleteTotalAndLeavesTheTable) {
  const uint8_t lengths[8] = {1, 1, 1, 0, 0, 0, 0, 0};  // 98304
  uint8_t table[128];
  memset(table, 0x77, sizeof(table));
  // 98304 is 32768 modulo 65536, so even the wrapped total doesn't pass.
  EXPECT_FALSE(LzxBuildAlignedTable(lengths, table));
  for (uint8_t b : table) EXPECT_EQ(b, 0x77);
  // The total is 131072, which wraps to 0, but four 1-bit codes of 64 entries each would need 256
  // entries. Only the refusal is checked here, not what the table holds afterwards.
  const uint8_t four[8] = {1, 1, 1, 1, 0, 0, 0, 0};  // wraps, but runs pass entry 128
  EXPECT_FALSE(LzxBuildAlignedTable(four, table));
}

TEST(LzxBuildAlignedTable, CompleteAndEmptySets) {
  const uint8_t flat[8] = {3, 3, 3, 3, 3, 3, 3, 3};
  uint8_t table[128];
  ASSERT_TRUE(LzxBuildAlignedTable(flat, table));
  for (int i = 0; i < 128; ++i) EXPECT_EQ(table[i], i / 16);
  const uint8_t none[8] = {};
  // Refilled so that the zeros after the empty set must come from the builder.
  memset(table, 0x77, sizeof(table));
  ASSERT_TRUE(LzxBuildAlignedTable(none, table));
  for (uint8_t b : table) EXPECT_EQ(b, 0);
}

// ---- LzxReadLengths ---------------------------------------------------------------

TEST(LzxReadLengths, DeltasAreTakenAgainstThePreviousLengths) {
  std::vector<uint8_t> previous(30), wanted(30);
  for (int i = 0; i < 30; ++i) {
    // Lengths run from 0 to 16, so deltas are previous minus wanted, modulo 17. At i = 1 the
    // previous length is 1 and the wanted one 5, so the delta is 13.
    previous[i] = static_cast<uint8_t>(i % 17);
    wanted[i] = static_cast<uint8_t>((i * 5) % 17);
  }
  BitWriter bw;
  lzxtest::WriteLengthsDelta(bw, wanted, previous);
  Reader r(bw.Bytes());
  // 0xEE is no possible length, so an entry the reader skipped would show up.
  std::vector<uint8_t> got(30, 0xEE);
  ASSERT_TRUE(LzxReadLengths(r.get(), 30, previous.data(), got.data()));
  EXPECT_EQ(got, wanted);
}

TEST(LzxReadLengths, ZeroRunsAreCutAtTheEndOfTheirPart) {
  // 240 deltas, then code 18 with extra 31 (51 zeros) at index 240 of 256:
  // 16 zeros, and the part ends without error.  The next part reads on.
  std::vector<uint8_t> previous(256, 4);
  std::vector<PreSymbol> seq(240, PreSymbol{1});  // 4 - 1 = 3
  seq.push_back({18, 31});
  BitWriter bw;
  lzxtest::WritePreSequence(bw, lzxtest::FullPreTree(), seq);
  // The second part brings its own pre-tree in the same bit stream. The 35 zeros cut from the
  // first part's run must not carry over into it.
  lzxtest::WritePreSequence(bw, lzxtest::FullPreTree(), {{17, 15}, {0}});
  Reader r(bw.Bytes());
  std::vector<uint8_t> got(256, 0xEE);
  ASSERT_TRUE(LzxReadLengths(r.get(), 256, previous.data(), got.data()));
  for (int i = 0; i < 240; ++i) EXPECT_EQ(got[i], 3);
  for (int i = 240; i < 256; ++i) EXPECT_EQ(got[i], 0);
  std::vector<uint8_t> prev2(20, 9), next(20, 0xEE);
  ASSERT_TRUE(LzxReadLengths(r.get(), 20, prev2.data(), next.data()));
  for (int i = 0; i < 19; ++i) EXPECT_EQ(next[i], 0);  // 15 + 4 zeros
  // Symbol 0 keeps the previous 9; a zero run spilling past its 19 lengths would leave 0 here.
  EXPECT_EQ(next[19], 9);
}

TEST(LzxReadLengths, SameValueRunTakesThePreviousLengthAtItsFirstIndex) {
  std::vector<uint8_t> previous = {5, 9, 0, 16, 2, 7, 7, 7};
  // 19 with extra 1 (5 lengths), second symbol 2: (5 - 2) mod 17 = 3 for all.
  // Then 19 with extra 0 (4 lengths, cut to 3), second symbol 16 over 7: 8.
  BitWriter bw;
  lzxtest::WritePreSequence(bw, lzxtest::FullPreTree(), {{19, 1, 2}, {19, 0, 16}});
  Reader r(bw.Bytes());
  std::vector<uint8_t> got(8, 0xEE);
  ASSERT_TRUE(LzxReadLengths(r.get(), 8, previous.data(), got.data()));
  // If each index used its own previous length, the second entry would be 9 - 2 = 7 instead of 3.
  EXPECT_EQ(got, (std::vector<uint8_t>{3, 3, 3, 3, 3, 8, 8, 8}));
}

TEST(LzxReadLengths, SameValueRunOutsideTheDeltaTableFails) {
  struct Case {
    uint8_t previous;
    int second;
    bool ok;
  };
  // The limit is previous minus second symbol at -17: 0 - 17, 1 - 18 and 2 - 19 are accepted,
  // while 0 - 18, 0 - 19 and 1 - 19 fall below it and fail.
  const Case cases[] = {{0, 18, false}, {0, 19, false}, {1, 19, false},
                        {1, 18, true},  {2, 19, true},  {0, 17, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> previous(4, c.previous);
    BitWriter bw;
    lzxtest::WritePreSequence(bw, lzxtest::FullPreTree(), {{19, 0, c.second}});
    Reader r(bw.Bytes());
    std::vector<uint8_t> got(4, 0xEE);
    EXPECT_EQ(LzxReadLengths(r.get(), 4, previous.data(), got.data()), c.ok)
        << int(c.previous) << " " << c.second;
    if (c.ok) {
      // Adding 34 keeps the dividend positive: the accepted cases give -17 + 34 = 17, so each
      // expects length 0.
      EXPECT_EQ(got[0], (c.previous - c.second + 34) % 17);
    }
  }
}

TEST(LzxReadLengths, InputEndingInsideThePreTreeFails) {
  // 80 bits of pre-tree lengths; 2 bytes of input and the 4 past them give 48.
  Reader r({0x11, 0x11});
  std::vector<uint8_t> previous(16, 0), got(16);
  EXPECT_FALSE(LzxReadLengths(r.get(), 16, previous.data(), got.data()));
  // The false result alone could also mean a refused pre-tree; the flag shows that the reader ran
  // out of input.
  EXPECT_TRUE(r->inputExhausted);
}

TEST(LzxReadLengths, InvalidPreTreeFails) {
  BitWriter bw;
  std::vector<uint8_t> pre(20, 0);
  pre[0] = 1;  // a single code
  lzxtest::WritePreSequence(bw, pre, {{0}, {0}, {0}});
  // Spare bits after the symbols, so that the failure comes from the incomplete pre-tree and not
  // from short input.
  bw.Put(0, 16);
  Reader r(bw.Bytes());
  std::vector<uint8_t> previous(3, 0), got(3);
  EXPECT_FALSE(LzxReadLengths(r.get(), 3, previous.data(), got.data()));
}

}  // namespace
