// quantum_coder_test.cpp: the Quantum bit input, arithmetic decoder and
// adaptive models, driven on a coder record of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "codecs/quantum/quantum_coder.h"

namespace {

struct CoderFixture {
  std::unique_ptr<QuantumCoder> s = std::make_unique<QuantumCoder>();
  // The coder is given a pointer into this buffer, so the vector must not be resized or replaced
  // while s is in use.
  std::vector<uint8_t> bytes;

  explicit CoderFixture(std::vector<uint8_t> input) : bytes(std::move(input)) {
    // This only attaches the input. Tests of the arithmetic decoder go on to call
    // QuantumCoderStart, which loads 16 bits into code; tests of plain bit reading leave it out,
    // as it would use up their bits.
    QuantumInputStart(s.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  uint64_t Consumed() const { return QuantumBitsConsumed(s.get()); }
};

// Includes the terminator at index entries, so the result is one element longer than that of
// Symbols().
std::vector<uint32_t> CumFreqs(const QuantumModel& m) {
  std::vector<uint32_t> v;
  for (int k = 0; k <= m.entries; ++k) v.push_back(static_cast<uint32_t>(m.cumFreq[k]));
  return v;
}

std::vector<int32_t> Symbols(const QuantumModel& m) {
  std::vector<int32_t> v;
  for (int k = 0; k < m.entries; ++k) v.push_back(m.symbol[k]);
  return v;
}

// A model with the given symbols and cumulative frequencies (terminator 0).
QuantumModel MakeModel(const std::vector<int32_t>& symbols, const std::vector<uint32_t>& cum,
                       int32_t rescalesLeft) {
  QuantumModel m{};
  // Init sets entries and the 0 terminator; the loop then replaces the real entries only, so cum
  // is passed without the terminator. It needs at least as many elements as symbols, in strictly
  // falling order.
  QuantumModelInit(&m, static_cast<int32_t>(symbols.size()));
  m.rescalesLeft = rescalesLeft;
  for (size_t k = 0; k < symbols.size(); ++k) {
    m.cumFreq[k] = static_cast<int16_t>(cum[k]);
    m.symbol[k] = static_cast<uint8_t>(symbols[k]);
  }
  return m;
}

TEST(QuantumModel, InitGivesEveryFrequencyOneInAscendingOrder) {
  QuantumModel m{};
  QuantumModelInit(&m, 7);
  EXPECT_EQ(m.entries, 7);
  EXPECT_EQ(m.rescalesLeft, 4);
  EXPECT_EQ(CumFreqs(m), (std::vector<uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(m.symbol[7], 7);
  EXPECT_EQ(Symbols(m), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
}

struct DecodeCase {
  std::vector<uint8_t> input;
  uint16_t startCode;
  int32_t symbol;
  uint32_t low, high, code;
  std::vector<uint32_t> cum;
};

// Keeps gtest from printing the case's bytes (pointers included) into the
// test's name.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << "symbol " << c.symbol;
}

class QuantumDecodeFresh7 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(QuantumDecodeFresh7, DecodesNarrowsRenormalisesAndUpdates) {
  const DecodeCase& c = GetParam();
  CoderFixture f(c.input);
  QuantumModel m{};
  QuantumModelInit(&m, 7);
  QuantumCoderStart(f.s.get());
  EXPECT_EQ(f.s->code, c.startCode);
  EXPECT_EQ(f.s->low, 0u);
  EXPECT_EQ(f.s->high, 0xFFFFu);
  // For input 80 00 00 the target is (0x8001 * 7 - 1) / 65536 = 3, which selects entry 3, with
  // cumulative frequencies 4 and 3. The interval becomes 0x6DB6 to 0x9248. Two underflow steps
  // widen it to 0x5B6C..0xA491 and then 0x36D8..0xC923, with code back at 0x8000 each time.
  // Entries 0 to 3 gain 8, giving 15, 14, 13, 12, 3, 2, 1, 0.
  EXPECT_EQ(QuantumDecodeSymbol(f.s.get(), &m), c.symbol);
  EXPECT_EQ(f.s->low, c.low);
  EXPECT_EQ(f.s->high, c.high);
  EXPECT_EQ(f.s->code, c.code);
  EXPECT_EQ(CumFreqs(m), c.cum);
  // Two bytes and two bits consumed; six bits of the third byte remain.
  EXPECT_EQ(f.Consumed(), 18u);
  EXPECT_EQ(f.s->inputOverrun, 0u);
}

// The cases cover the three ways to renormalise: two underflow steps, two shifts with both top
// bits 1, and two with both 0. Each takes two bits beyond the first 16, hence 18 consumed.
INSTANTIATE_TEST_SUITE_P(
    Examples, QuantumDecodeFresh7,
    ::testing::Values(
        DecodeCase{
            {0x80, 0x00, 0x00}, 0x8000, 3, 0x36D8, 0xC923, 0x8000, {15, 14, 13, 12, 3, 2, 1, 0}},
        DecodeCase{
            {0xFF, 0xFF, 0xFF}, 0xFFFF, 0, 0x6DB4, 0xFFFF, 0xFFFF, {15, 6, 5, 4, 3, 2, 1, 0}},
        DecodeCase{{0x00, 0x00, 0x00},
                   0x0000,
                   6,
                   0x0000,
                   0x9247,
                   0x0000,
                   {15, 14, 13, 12, 11, 10, 9, 0}}));

TEST(QuantumBits, ReadsMostSignificantFirstAndZeroBitsConsumeNothing) {
  CoderFixture f({0xA5, 0x0F});
  EXPECT_EQ(QuantumReadBits(f.s.get(), 0), 0u);
  EXPECT_EQ(f.Consumed(), 0u);
  EXPECT_EQ(QuantumNextBit(f.s.get()), 1u);
  EXPECT_EQ(QuantumReadBits(f.s.get(), 3), 0x2u);   // 010
  EXPECT_EQ(QuantumReadBits(f.s.get(), 6), 0x14u);  // 0101 00
  EXPECT_EQ(QuantumReadBits(f.s.get(), 6), 0x0Fu);  // 00 1111
  EXPECT_EQ(f.s->inputOverrun, 0u);
  // The 16 bits were used up exactly (1 + 3 + 6 + 6) without an overrun. Only asking for a 17th
  // sets the flag, and from there on zeros are delivered.
  EXPECT_EQ(QuantumNextBit(f.s.get()), 0u);
  EXPECT_EQ(f.s->inputOverrun, 1u);
  EXPECT_EQ(QuantumReadBits(f.s.get(), 19), 0u);
}

TEST(QuantumBits, OverrunAfterTheLastBitFinishesTheValueWithZeros) {
  CoderFixture f({0xFF});
  EXPECT_EQ(QuantumReadBits(f.s.get(), 12), 0xFF0u);
  EXPECT_EQ(f.s->inputOverrun, 1u);
}

TEST(QuantumBits, ABlockOfFewerThanTwoBytesOverrunsWhileTheCoderStarts) {
  for (size_t n : {0u, 1u, 2u}) {
    CoderFixture f(std::vector<uint8_t>(n, 0x5A));
    QuantumCoderStart(f.s.get());
    EXPECT_EQ(f.s->inputOverrun, n < 2 ? 1u : 0u) << n;
  }
}

TEST(QuantumBits, CoderStartDropsTheRestOfAPartlyReadByte) {
  CoderFixture f({0xFF, 0x12, 0x34});
  QuantumNextBit(f.s.get());
  QuantumCoderStart(f.s.get());
  // Without the skip to the next byte, code would begin with the seven bits left of 0xFF and read
  // 0xFE24.
  EXPECT_EQ(f.s->code, 0x1234);
}

struct RescaleCase {
  const char* name;
  std::vector<int32_t> symbols;
  std::vector<uint32_t> cum;
  int32_t rescalesLeft;
  std::vector<int32_t> wantSymbols;
  std::vector<uint32_t> wantCum;
  int32_t wantRescalesLeft;
};

void PrintTo(const RescaleCase& c, std::ostream* out) {
  *out << c.name;
}

class QuantumRescale : public ::testing::TestWithParam<RescaleCase> {};

TEST_P(QuantumRescale, HalvesOrRebuilds) {
  const RescaleCase& c = GetParam();
  QuantumModel m = MakeModel(c.symbols, c.cum, c.rescalesLeft);
  QuantumModelRescale(&m);
  EXPECT_EQ(Symbols(m), c.wantSymbols);
  std::vector<uint32_t> want = c.wantCum;
  want.push_back(0);
  EXPECT_EQ(CumFreqs(m), want);
  EXPECT_EQ(m.rescalesLeft, c.wantRescalesLeft);
}

// In the tie case the frequencies 2, 2, 4 are halved, rounding up, to 1, 1, 2. The exchange that
// brings 'c' to the front puts 'a' in its place, behind 'b', and equal entries are not exchanged
// afterwards: c, b, a with sums 4, 2, 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuantumRescale,
    ::testing::Values(
        RescaleCase{"Halve", {0, 1, 2, 3}, {40, 30, 25, 5}, 4, {0, 1, 2, 3}, {20, 15, 12, 2}, 3},
        RescaleCase{
            "HalveKeepsStrictOrder", {0, 1, 2, 3}, {9, 8, 7, 6}, 2, {0, 1, 2, 3}, {6, 5, 4, 3}, 1},
        RescaleCase{"Rebuild",
                    {'A', 'B', 'C', 'D'},
                    {40, 30, 25, 5},
                    1,
                    {'C', 'A', 'B', 'D'},
                    {21, 11, 6, 3},
                    50},
        RescaleCase{"RebuildTieIsNotStable",
                    {'a', 'b', 'c'},
                    {8, 6, 4},
                    1,
                    {'c', 'b', 'a'},
                    {4, 2, 1},
                    50}),
    [](const ::testing::TestParamInfo<RescaleCase>& info) { return info.param.name; });

TEST(QuantumRescale, TheFourthRescaleAfterInitIsTheFirstRebuildThenEveryFiftieth) {
  QuantumModel m{};
  QuantumModelInit(&m, 4);
  for (int i = 1; i <= 3; ++i) {
    QuantumModelRescale(&m);
    EXPECT_EQ(m.rescalesLeft, 4 - i);
  }
  QuantumModelRescale(&m);
  EXPECT_EQ(m.rescalesLeft, 50);
  // Each halving lowers the count by one, so 49 of them take it from 50 to 1, and the next call
  // rebuilds.
  for (int i = 0; i < 49; ++i) QuantumModelRescale(&m);
  EXPECT_EQ(m.rescalesLeft, 1);
  QuantumModelRescale(&m);
  EXPECT_EQ(m.rescalesLeft, 50);
}

TEST(QuantumDecodeSymbol, RescalesWhenTheTotalPassesTheLimit) {
  // Decoding symbol 0 brings the total from 3796 to 3804.
  QuantumModel m = MakeModel({0, 1}, {3796, 1898}, 4);
  // All ones make code 0xFFFF and so the target total - 1 = 3795. That is above 1898, so entry 0
  // is chosen and only its cumulative frequency gains 8.
  CoderFixture f({0xFF, 0xFF, 0xFF, 0xFF});
  QuantumCoderStart(f.s.get());
  EXPECT_EQ(QuantumDecodeSymbol(f.s.get(), &m), 0);
  // 3804 and 1898 halved: 1902, 949.
  EXPECT_EQ(CumFreqs(m), (std::vector<uint32_t>{1902, 949, 0}));
  EXPECT_EQ(m.rescalesLeft, 3);
}

// The multiplications that stand for the divisions by a model total agree
// with the divisions for every total and every cumulative frequency, at the
// range's extremes and some between.
TEST(QuantumReciprocals, DivideExactlyByEveryTotal) {
  // Totals end at 3800 because a larger one is rescaled within the same decode, and c stops at t
  // because no cumulative frequency exceeds the total.
  for (uint32_t t = 1; t <= 3800; ++t) {
    for (uint32_t r : {1u, 2u, 16386u, 40000u, 65535u, 65536u}) {
      for (uint32_t c = 0; c <= t; ++c) {
        const uint64_t x = uint64_t{c} * r;
        ASSERT_EQ((x * kQuantumReciprocals.value[t]) >> kQuantumReciprocalShift, x / t)
            << c << " * " << r << " / " << t;
      }
    }
  }
}

// Every decode keeps code within [low, high] and the interval wide, and the
// model strictly decreasing, whatever the input.
TEST(QuantumDecodeSymbol, KeepsItsInvariantsOnArbitraryInput) {
  std::vector<uint8_t> input(4096);
  uint32_t x = 12345;
  for (auto& b : input) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  CoderFixture f(input);
  QuantumModel models[3]{};
  QuantumModelInit(&models[0], 7);
  QuantumModelInit(&models[1], 64);
  // With a single entry the interval stays as it is and no bits are used: the symbol is 0 each
  // time, while the total still grows and gets rescaled.
  QuantumModelInit(&models[2], 1);
  QuantumCoderStart(f.s.get());
  for (int i = 0; i < 3000 && !f.s->inputOverrun; ++i) {
    QuantumModel& m = models[i % 3];
    int32_t sym = QuantumDecodeSymbol(f.s.get(), &m);
    ASSERT_GE(sym, 0);
    ASSERT_LT(sym, m.entries);
    ASSERT_LE(f.s->low, f.s->code);
    ASSERT_LE(f.s->code, f.s->high);
    // After renormalising, low < 0x8000 <= high, and either low < 0x4000 or high >= 0xC000. The
    // narrowest intervals are 0x3FFF..0x8000 and 0x7FFF..0xC000, both 16386 wide. With totals up
    // to 3800 this leaves each symbol a part of the interval that is not empty.
    ASSERT_GE(f.s->high - f.s->low + 1, 16386u);
    ASSERT_LE(m.cumFreq[0], 3800);
    for (int k = 0; k < m.entries; ++k) ASSERT_GT(m.cumFreq[k], m.cumFreq[k + 1]);
    for (int k = m.entries; k < kQuantumModelSlots; ++k) ASSERT_EQ(m.cumFreq[k], 0);
  }
}

// The plain algorithm, written out step by step: bits one at a time, a
// division for the target, a linear search from entry 0, one
// renormalisation shift per step, +8 on each entry up to the decoded one.
struct PlainCoder {
  const std::vector<uint8_t>& bytes;
  uint64_t bitsRead = 0;
  bool overrun = false;
  uint32_t low = 0, high = 0xFFFF, code = 0;

  explicit PlainCoder(const std::vector<uint8_t>& input) : bytes(input) {
    for (int i = 0; i < 16; ++i) code = (code << 1) | Bit();
  }
  uint32_t Bit() {
    // Counts the bits asked for past the end too, so that bitsRead can be compared with Consumed()
    // even on the symbol that overruns.
    const uint64_t at = bitsRead++;
    if (at / 8 >= bytes.size()) {
      overrun = true;
      return 0;
    }
    return (bytes[at / 8] >> (7 - at % 8)) & 1u;
  }
  int32_t Decode(QuantumModel* m) {
    const uint32_t total = static_cast<uint32_t>(m->cumFreq[0]);
    const uint32_t range = high - low + 1;
    // With code in [low, high] the target lies in 0 to total - 1; code == high gives (range *
    // total - 1) / range = total - 1. The terminator 0 is never above it, so the search ends at
    // the last entry at the latest. The product is at most 65536 * 3800 and fits in 32 bits.
    const uint32_t target = ((code - low + 1) * total - 1) / range;
    int32_t k = 0;
    while (static_cast<uint32_t>(m->cumFreq[k + 1]) > target) ++k;
    const int32_t symbol = m->symbol[k];
    // high is set first because both formulas need the old low.
    high = low + static_cast<uint32_t>(m->cumFreq[k]) * range / total - 1;
    low = low + static_cast<uint32_t>(m->cumFreq[k + 1]) * range / total;
    for (;;) {
      if (((low ^ high) & 0x8000) == 0) {
        // the top bits agree: shift them out
      } else if ((low & 0x4000) && !(high & 0x4000)) {
        // low begins with 01 and high with 10, so the top bits differ though the interval is
        // narrow. Dropping the second bit widens it: 0x6DB6..0x9248 becomes 0x5B6C..0xA491 after
        // the shift below.
        low &= 0x3FFF;
        high |= 0x4000;
        code ^= 0x4000;
      } else {
        break;
      }
      low = (low << 1) & 0xFFFF;
      high = ((high << 1) | 1) & 0xFFFF;
      code = ((code << 1) | Bit()) & 0xFFFF;
    }
    // Raising entries 0 to k by the same amount changes the frequency of entry k alone, by 8, and
    // the total with it.
    for (int32_t i = 0; i <= k; ++i) m->cumFreq[i] = static_cast<int16_t>(m->cumFreq[i] + 8);
    if (m->cumFreq[0] > 3800) Rescale(m);
    return symbol;
  }
  // Halves each entry (keeping the order strict), or every 50th time (the
  // 4th after init) rebuilds the model sorted by exchanges.
  static void Rescale(QuantumModel* m) {
    int16_t* cum = m->cumFreq;
    const int32_t n = m->entries;
    if (--m->rescalesLeft != 0) {
      // Runs from the end up, as each entry is compared with the already halved one after it: 9,
      // 8, 7, 6 gives 3 for the last, then 4, 5 and 6 instead of 3, 4 and 4.
      for (int32_t k = n - 1; k >= 0; --k) {
        cum[k] = static_cast<int16_t>(cum[k] >> 1);
        if (cum[k] <= cum[k + 1]) cum[k] = static_cast<int16_t>(cum[k + 1] + 1);
      }
      return;
    }
    m->rescalesLeft = 50;
    // Turns sums into halved frequencies, front to back so that cum[k + 1] is still a sum.
    // Rounding up keeps a frequency of 1 from becoming 0. For 40, 30, 25, 5 the frequencies 10, 5,
    // 20, 5 become 5, 3, 10, 3.
    for (int32_t k = 0; k < n; ++k) cum[k] = static_cast<int16_t>((cum[k] - cum[k + 1] + 1) >> 1);
    for (int32_t i = 0; i + 1 < n; ++i) {
      for (int32_t j = i + 1; j < n; ++j) {
        if (cum[j] > cum[i]) {
          std::swap(cum[i], cum[j]);
          std::swap(m->symbol[i], m->symbol[j]);
        }
      }
    }
    // Adds up again from the terminator, so the sorted 10, 5, 3, 3 becomes 21, 11, 6, 3.
    for (int32_t k = n - 1; k >= 0; --k) cum[k] = static_cast<int16_t>(cum[k] + cum[k + 1]);
  }
};

struct LaneCase {
  int32_t entries;
  int32_t (*decode)(QuantumCoder*, QuantumModel*);
  uint32_t seed;
};

void PrintTo(const LaneCase& c, std::ostream* out) {
  *out << c.entries << " entries, seed " << c.seed;
}

class QuantumDecodeMatchesPlain : public ::testing::TestWithParam<LaneCase> {};

// Every build of the symbol decoder (each lane count the block loop uses)
// gives the plain algorithm's symbols, registers, consumed bits and models,
// symbol after symbol, through rescales and rebuilds, up to and past the
// end of the input.
TEST_P(QuantumDecodeMatchesPlain, SymbolBySymbol) {
  const LaneCase& c = GetParam();
  // Enough input for several rescales and a rebuild, whatever the model.
  std::vector<uint8_t> input(200 + 100 * c.entries);
  uint32_t x = c.seed;
  // About three bytes in sixteen become 0x00 or 0xFF, chosen by bit 27 of x; the others are bits
  // 20 to 27.
  for (auto& b : input) {
    x = x * 1103515245u + 12345u;
    // Some runs of equal bytes, so that long underflow and shift runs occur.
    b = (x >> 28) < 3 ? static_cast<uint8_t>(-((x >> 27) & 1)) : static_cast<uint8_t>(x >> 20);
  }
  CoderFixture f(input);
  PlainCoder plain(input);
  QuantumModel fast{}, slow{};
  QuantumModelInit(&fast, c.entries);
  QuantumModelInit(&slow, c.entries);
  QuantumCoderStart(f.s.get());
  // The overrun is tested before each symbol, so the symbol that first runs past the end is still
  // decoded and compared in full.
  for (int i = 0; i < 200000 && !plain.overrun; ++i) {
    ASSERT_EQ(c.decode(f.s.get(), &fast), plain.Decode(&slow)) << "symbol " << i;
    ASSERT_EQ(f.s->low, plain.low) << "symbol " << i;
    ASSERT_EQ(f.s->high, plain.high) << "symbol " << i;
    ASSERT_EQ(f.s->code, plain.code) << "symbol " << i;
    ASSERT_EQ(f.Consumed(), plain.bitsRead) << "symbol " << i;
    ASSERT_EQ(f.s->inputOverrun != 0, plain.overrun) << "symbol " << i;
    ASSERT_EQ(CumFreqs(fast), CumFreqs(slow)) << "symbol " << i;
    ASSERT_EQ(Symbols(fast), Symbols(slow)) << "symbol " << i;
  }
  // Shows that the loop ended because the input ran out and not at its bound of 200000 symbols.
  EXPECT_TRUE(plain.overrun);
}

// The lane count is at least the number of entries in each case. 2 or 20 entries in 64 lanes check
// that idle lanes don't disturb the result, and 64 in 64 leaves none idle.
INSTANTIATE_TEST_SUITE_P(Lanes, QuantumDecodeMatchesPlain,
                         ::testing::Values(LaneCase{7, QuantumDecodeSymbolIn<8>, 1},
                                           LaneCase{3, QuantumDecodeSymbolIn<8>, 2},
                                           LaneCase{12, QuantumDecodeSymbolIn<16>, 3},
                                           LaneCase{24, QuantumDecodeSymbolIn<32>, 4},
                                           LaneCase{27, QuantumDecodeSymbolIn<32>, 5},
                                           LaneCase{36, QuantumDecodeSymbolIn<48>, 6},
                                           LaneCase{42, QuantumDecodeSymbolIn<48>, 7},
                                           LaneCase{64, QuantumDecodeSymbolIn<64>, 8},
                                           LaneCase{2, QuantumDecodeSymbolIn<64>, 9},
                                           LaneCase{20, QuantumDecodeSymbolIn<64>, 10}));

}  // namespace
