// lzx_decoder_test.cpp: the LZX decompressor's entries and its frame
// decoding, on hand-built bit streams where the exact bits are the point.
//
// Every call gets its input in a buffer of exactly its length plus the 16
// zero bytes of padding that the engine provides, so that AddressSanitizer
// sees any read beyond them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"
#include "tests/support/lzx_stream.h"
#include "tests/support/test_io.h"

using lzxtest::FlatLengths;
using lzxtest::StreamBuilder;

namespace {

void* PlainAlloc(uint32_t size) {
  return malloc(size);
}
void PlainFree(void* p) {
  free(p);
}
// Hands out memory full of 0xAB, as a heap that was used before might.
void* DirtyAlloc(uint32_t size) {
  void* p = malloc(size);
  if (p) memset(p, 0xAB, size);
  return p;
}

// One decompressor handle and the calls made on it.
class Decoding {
 public:
  explicit Decoding(int windowBits, DecompressAllocFn alloc = PlainAlloc) {
    uint32_t block = 32768, inputSize = 0;
    LzxParams params{1u << windowBits};
    result_ = LzxCreate(&block, &params, alloc, PlainFree, &inputSize, &handle_, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
  }
  ~Decoding() {
    if (handle_) LzxDestroy(handle_);
  }
  bool Created() const { return result_ == DecompressOk && handle_ != nullptr; }
  LzxDecoder* Decoder() { return static_cast<LzxHandle*>(handle_)->decoder; }
  void* Handle() { return handle_; }

  // Decodes one frame.  `out` receives what the call left in the caller's
  // buffer (pre-filled with 0xCC), `produced` the length it reported.
  // `after` is what the bytes following the input hold: the engine's zero
  // padding, or the stale bytes of an earlier, longer block.
  int32_t Call(const std::vector<uint8_t>& input, uint32_t want, std::vector<uint8_t>* out,
               uint32_t* produced = nullptr, const std::vector<uint8_t>& after = {}) {
    const size_t room = std::max<size_t>(after.size(), kDecompressInputPadding);
    uint8_t* in = static_cast<uint8_t*>(malloc(input.size() + room));
    if (!input.empty()) memcpy(in, input.data(), input.size());
    memset(in + input.size(), 0, room);
    if (!after.empty()) memcpy(in + input.size(), after.data(), after.size());
    uint8_t* buffer = static_cast<uint8_t*>(malloc(want ? want : 1));
    memset(buffer, 0xCC, want ? want : 1);
    uint32_t length = want;
    const int32_t r =
        LzxDecompress(handle_, in, static_cast<uint32_t>(input.size()), buffer, &length);
    out->assign(buffer, buffer + want);
    if (produced) *produced = length;
    free(buffer);
    free(in);
    return r;
  }

  // Decodes one frame that must succeed, and returns its bytes.
  std::vector<uint8_t> Frame(const std::vector<uint8_t>& input, uint32_t want) {
    std::vector<uint8_t> out;
    uint32_t produced = 0;
    EXPECT_EQ(Call(input, want, &out, &produced), DecompressOk);
    EXPECT_EQ(produced, want);
    return out;
  }

 private:
  void* handle_ = nullptr;
  int32_t result_ = -1;
};

std::vector<uint8_t> Bytes(const char* s) {
  return std::vector<uint8_t>(s, s + strlen(s));
}

// Expected output of literals and matches over a whole folder, with zeros
// before the folder's start (the window is cleared at create).
class Reference {
 public:
  void Literal(uint8_t b) { out_.push_back(b); }
  void Match(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) {
      const size_t n = out_.size();
      out_.push_back(n >= distance ? out_[n - distance] : 0);
    }
  }
  void Raw(const std::vector<uint8_t>& raw) { out_.insert(out_.end(), raw.begin(), raw.end()); }
  std::vector<uint8_t> Slice(size_t from, size_t count) const {
    return std::vector<uint8_t>(out_.begin() + from, out_.begin() + from + count);
  }
  size_t Size() const { return out_.size(); }

 private:
  std::vector<uint8_t> out_;
};

std::vector<uint8_t> MainFlat(int windowBits) {
  return FlatLengths(256 + 8 * lzxtest::PositionSlots(windowBits));
}
const std::vector<uint8_t> kLengthFlat = FlatLengths(249);

// ---- Entries ---------------------------------------------------------------

TEST(LzxCreate, SizeQueryReportsBlockPlusSlackAndAllocatesNothing) {
  testio::Reset();
  for (uint32_t window : {3u, 0u, 1u << 15, 1u << 22}) {
    uint32_t block = 32768, inputSize = 0;
    LzxParams params{window};
    EXPECT_EQ(LzxCreate(&block, &params, nullptr, nullptr, &inputSize, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              DecompressOk);
    EXPECT_EQ(inputSize, 38912u);
    EXPECT_EQ(block, 32768u);
  }
  uint32_t block = 1000, inputSize = 0;
  LzxParams params{1u << 16};
  LzxCreate(&block, &params, nullptr, nullptr, &inputSize, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr);
  EXPECT_EQ(inputSize, 7144u);
  EXPECT_EQ(testio::GetStats().calls[static_cast<int>(testio::Op::Alloc)], 0u);
}

TEST(LzxCreate, AcceptsPowersOfTwoFrom15To21BitsOnly) {
  struct Case {
    uint32_t window;
    bool accepted;
  };
  const Case cases[] = {{3, false},
                        {0, false},
                        {1u << 14, false},
                        {1u << 22, false},
                        {(1u << 16) + 1, false},
                        {1u << 15, true},
                        {1u << 16, true},
                        {1u << 17, true},
                        {1u << 18, true},
                        {1u << 19, true},
                        {1u << 20, true},
                        {1u << 21, true}};
  for (const Case& c : cases) {
    testio::Reset();
    uint32_t block = 32768, inputSize = 0;
    LzxParams params{c.window};
    void* handle = reinterpret_cast<void*>(1);
    const int32_t r = LzxCreate(&block, &params, testio::Alloc, testio::Free, &inputSize, &handle,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
    if (c.accepted) {
      ASSERT_EQ(r, DecompressOk) << c.window;
      LzxDecoder* d = static_cast<LzxHandle*>(handle)->decoder;
      EXPECT_EQ(d->windowSize, c.window);
      EXPECT_EQ(d->positionSlots, lzxtest::PositionSlots(__builtin_ctz(c.window)));
      EXPECT_EQ(LzxDestroy(handle), DecompressOk);
    } else {
      EXPECT_EQ(r, DecompressNoMemory) << c.window;
      EXPECT_EQ(handle, nullptr);
    }
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
}

TEST(LzxCreate, EachFailedAllocationGivesNoMemoryAndLeavesNothing) {
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    testio::Reset();
    testio::AddFault({testio::Op::Alloc, nth});
    uint32_t block = 32768, inputSize = 0;
    LzxParams params{1u << 17};
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(LzxCreate(&block, &params, testio::Alloc, testio::Free, &inputSize, &handle, nullptr,
                        nullptr, nullptr, nullptr, nullptr),
              DecompressNoMemory);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
  // The third allocation is the window: handle, decoder, window, nothing more.
  testio::Reset();
  uint32_t block = 32768, inputSize = 0;
  LzxParams params{1u << 17};
  void* handle = nullptr;
  ASSERT_EQ(LzxCreate(&block, &params, testio::Alloc, testio::Free, &inputSize, &handle, nullptr,
                      nullptr, nullptr, nullptr, nullptr),
            DecompressOk);
  EXPECT_EQ(testio::GetStats().liveAllocations, 3u);
  EXPECT_EQ(LzxDestroy(handle), DecompressOk);
  EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
}

TEST(LzxDecompress, RefusesTooLargeRequestsAndLeavesTheLength) {
  Decoding s(15);
  ASSERT_TRUE(s.Created());
  uint8_t in[32] = {};
  std::vector<uint8_t> out(32769);
  uint32_t length = 32769;
  EXPECT_EQ(LzxDecompress(s.Handle(), in, 0, out.data(), &length), DecompressTooLarge);
  EXPECT_EQ(length, 32769u);
  EXPECT_EQ(s.Decoder()->frameCount, 0u);
}

TEST(LzxDecompress, ZeroLengthSucceedsAndCountsTheCall) {
  Decoding s(15);
  std::vector<uint8_t> out;
  uint32_t produced = 99;
  EXPECT_EQ(s.Call({}, 0, &out, &produced), DecompressOk);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(s.Decoder()->frameCount, 1u);
  EXPECT_EQ(s.Decoder()->blockState, uint32_t{LzxStateHeader});
}

TEST(LzxEntries, RefuseARecordWithoutTheSignatureOrNone) {
  uint8_t record[sizeof(LzxHandle)];
  memset(record, 0x5A, sizeof(record));
  uint8_t copy[sizeof(record)];
  memcpy(copy, record, sizeof(record));
  for (void* handle : {static_cast<void*>(record), static_cast<void*>(nullptr)}) {
    SCOPED_TRACE(handle == nullptr ? "null" : "no signature");
    uint8_t in[16] = {}, out[16];
    uint32_t length = 4;
    EXPECT_EQ(LzxDecompress(handle, in, 0, out, &length), DecompressBadHandle);
    EXPECT_EQ(LzxReset(handle), DecompressBadHandle);
    EXPECT_EQ(LzxDestroy(handle), DecompressBadHandle);
    EXPECT_EQ(length, 4u);
  }
  EXPECT_EQ(memcmp(record, copy, sizeof(record)), 0);
}

void* gWatched = nullptr;
uint32_t gSignatureAtFree = 0xFFFFFFFF;
void WatchingFree(void* p) {
  if (p == gWatched) memcpy(&gSignatureAtFree, p, 4);
  free(p);
}

TEST(LzxEntries, DestroyClearsTheSignatureBeforeFreeing) {
  uint32_t block = 32768, inputSize = 0;
  LzxParams params{1u << 15};
  void* handle = nullptr;
  ASSERT_EQ(LzxCreate(&block, &params, PlainAlloc, WatchingFree, &inputSize, &handle, nullptr,
                      nullptr, nullptr, nullptr, nullptr),
            DecompressOk);
  EXPECT_EQ(static_cast<LzxHandle*>(handle)->signature, kLzxSignature);
  gWatched = handle;
  EXPECT_EQ(LzxDestroy(handle), DecompressOk);
  EXPECT_EQ(gSignatureAtFree, 0u);
  gWatched = nullptr;
}

// ---- Stream basics ---------------------------------------------------------

// Translation flag 0, one uncompressed block holding `raw`.
std::vector<uint8_t> UncompressedStream(const std::vector<uint8_t>& raw, bool translate,
                                        uint32_t size = 0) {
  StreamBuilder sb(15);
  sb.Translation(translate, size);
  sb.UncompressedBlock(static_cast<uint32_t>(raw.size()), 1, 1, 1);
  sb.Bits().Raw(raw);
  if (raw.size() & 1) sb.Bits().Raw({0});
  return sb.Bits().Bytes();
}

TEST(LzxFrame, TranslationHeaderIsReadOnlyWhenItsFlagIsSet) {
  std::vector<uint8_t> raw(40, 'x');
  raw[5] = 0xE8;
  raw[6] = 0x44;  // 0x00012344: below a size of 0x00012345
  raw[7] = 0x23;
  raw[8] = 0x01;
  raw[9] = 0x00;
  raw[20] = 0xE8;
  raw[21] = 0x45;  // 0x00012345: not below it
  raw[22] = 0x23;
  raw[23] = 0x01;
  raw[24] = 0x00;
  {
    Decoding s(15);
    EXPECT_EQ(s.Frame(UncompressedStream(raw, false), 40), raw);
    EXPECT_EQ(s.Decoder()->translationSize, 0u);
  }
  {
    Decoding s(15);
    std::vector<uint8_t> expected = raw;
    const uint32_t v = 0x00012344 - 5;  // relative to the call's stream offset
    expected[6] = uint8_t(v);
    expected[7] = uint8_t(v >> 8);
    expected[8] = uint8_t(v >> 16);
    expected[9] = uint8_t(v >> 24);
    // High half first: read the other way round the size would be 0x23450001
    // and the second operand would change too.
    EXPECT_EQ(s.Frame(UncompressedStream(raw, true, 0x00012345), 40), expected);
    EXPECT_EQ(s.Decoder()->translationSize, 0x00012345u);
    EXPECT_EQ(s.Decoder()->translationPosition, 40u);
  }
}

TEST(LzxTranslateCalls, ConvertsAbsoluteTargetsBack) {
  struct Case {
    uint32_t value, expected;
  };
  const Case cases[] = {{1024, 924}, {0xFFFFFFF0u, 1048560}, {1048576, 1048576}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b(200, 0);
    b[100] = 0xE8;
    memcpy(&b[101], &c.value, 4);
    EXPECT_EQ(LzxTranslateCalls(0, 1048576, b.data(), 200), 200u);
    uint32_t got;
    memcpy(&got, &b[101], 4);
    EXPECT_EQ(got, c.expected) << c.value;
    EXPECT_EQ(b[100], 0xE8);
  }
}

TEST(LzxTranslateCalls, SkipsShortCallsAndTheLastSixBytes) {
  std::vector<uint8_t> shortCall = {0xE8, 1, 0, 0, 0};
  EXPECT_EQ(LzxTranslateCalls(7, 1048576, shortCall.data(), 5), 12u);
  EXPECT_EQ(shortCall, (std::vector<uint8_t>{0xE8, 1, 0, 0, 0}));

  // 0xE8 at L - 6: never looked at.
  std::vector<uint8_t> b(20, 0);
  b[14] = 0xE8;
  b[15] = 5;
  std::vector<uint8_t> before = b;
  LzxTranslateCalls(0, 1048576, b.data(), 20);
  EXPECT_EQ(b, before);

  // 0xE8 at L - 7 reads the operand 0xE8E8E8E8 from the sentinels and
  // whatever it would write is lost when they are restored.
  std::vector<uint8_t> c(20, 0);
  c[13] = 0xE8;
  c[14] = 1;
  before = c;
  LzxTranslateCalls(0, 1048576, c.data(), 20);
  EXPECT_EQ(c, before);
  // With a translation position large enough, 0xE8E8E8E8 counts as a
  // negative target; the change is still lost.
  LzxTranslateCalls(0x20000000u, 1048576, c.data(), 20);
  EXPECT_EQ(c, before);

  // 0xE8 at L - 8: the operand's first byte is real and keeps any change.
  std::vector<uint8_t> e(20, 0);
  e[12] = 0xE8;
  e[13] = 0x10;
  LzxTranslateCalls(0x20000000u, 0x100, e.data(), 20);
  // 0xE8E8E810 + 0x100 = 0xE8E8E910: byte 13 keeps 0x10, byte 14 gets 0xE9
  // but is restored to 0.
  EXPECT_EQ(e[13], 0x10);
  EXPECT_EQ(e[14], 0x00);

  // The scan resumes five bytes after every 0xE8, changed or not.
  std::vector<uint8_t> f(40, 0);
  f[0] = 0xE8;
  f[1] = 0xE8;  // inside the first operand: not a call
  f[2] = 0x00;
  f[3] = 0x00;
  f[4] = 0x00;
  f[5] = 0xE8;
  f[6] = 10;
  LzxTranslateCalls(0, 1000, f.data(), 40);
  EXPECT_EQ(f[1], 0xE8);  // 0x000000E8 - 0 = unchanged value
  EXPECT_EQ(f[6], 5);     // 10 - 5
}

TEST(LzxFrame, NoTranslationAfter32768Calls) {
  // One uncompressed block whose raw bytes run on from call to call.
  StreamBuilder sb(15);
  sb.Translation(true, 1048576);
  sb.UncompressedBlock(48, 1, 1, 1);
  const std::vector<uint8_t> raw = {0, 0, 0xE8, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  sb.Bits().Raw(raw);
  std::vector<uint8_t> expected = raw;
  expected[3] = 0x10 - 2;  // at translation position 2
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 16), expected);
  std::vector<uint8_t> out;
  for (uint32_t i = 1; i < 32767; ++i) ASSERT_EQ(s.Call({}, 0, &out), DecompressOk);
  ASSERT_EQ(s.Decoder()->frameCount, 32767u);
  // The 32768th call still translates, the next one no longer does.
  std::vector<uint8_t> call(16, 0);
  call[0] = 0xE8;
  call[1] = 0x20;
  std::vector<uint8_t> got = s.Frame(call, 16);
  EXPECT_EQ(got[1], 0x20 - 16);
  EXPECT_EQ(s.Frame(call, 16), call);
  EXPECT_EQ(s.Decoder()->translationPosition, 32u);
}

// ---- Matches and repeated offsets ---------------------------------------------

TEST(LzxFrame, RepeatedOffsetsStartAtOneAndSlotThreeMeansDistanceOne) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.CompressedBlock(1, 16, MainFlat(15), kLengthFlat);
  sb.Literal('a');
  sb.Literal('b');
  sb.Match(3, 0);
  sb.Match(3, 1);
  sb.Match(3, 2);
  sb.Match(4, 3);  // no extra bits: the literal after it must still decode
  sb.Literal('z');
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 16), Bytes("abbbbbbbbbbbbbbz"));
  EXPECT_EQ(s.Decoder()->R0, 1u);
}

TEST(LzxFrame, RepeatedOffsetRegistersSwapAndShift) {
  StreamBuilder sb(15);
  sb.Translation(false);
  Reference ref;
  std::vector<uint8_t> main = MainFlat(15);
  const uint32_t size = 64 + 2 + 2 + 2 + 2 + 2;
  sb.CompressedBlock(1, size, main, kLengthFlat);
  for (int i = 0; i < 64; ++i) {
    sb.Literal(uint8_t(i));
    ref.Literal(uint8_t(i));
  }
  sb.Match(2, 4, 0);  // d = 2: R = 2, 1, 1
  ref.Match(2, 2);
  sb.Match(2, 6, 1);  // d = 8 + 1 - 2 = 7: R = 7, 2, 1
  ref.Match(2, 7);
  sb.Match(2, 1);  // swap R0, R1: d = 2, R = 2, 7, 1
  ref.Match(2, 2);
  sb.Match(2, 2);  // swap R0, R2: d = 1, R = 1, 7, 2
  ref.Match(2, 1);
  sb.Match(2, 0);  // d = 1
  ref.Match(2, 1);
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), size), ref.Slice(0, size));
  EXPECT_EQ(s.Decoder()->R0, 1u);
  EXPECT_EQ(s.Decoder()->R1, 7u);
  EXPECT_EQ(s.Decoder()->R2, 2u);
}

TEST(LzxFrame, VerbatimExtraBitsPerSlot) {
  StreamBuilder sb(15);
  sb.Translation(false);
  Reference ref;
  const uint32_t size = 100 + 2 + 1 + 5 + 1;
  sb.CompressedBlock(1, size, MainFlat(15), kLengthFlat);
  for (int i = 0; i < 100; ++i) {
    sb.Literal(uint8_t(i + 1));
    ref.Literal(uint8_t(i + 1));
  }
  sb.Match(2, 4, 1);  // 1 extra bit: d = 2 + 1
  ref.Match(2, 3);
  sb.Literal(200);
  ref.Literal(200);
  sb.Match(5, 12, 17);  // 5 extra bits: d = 64 - 2 + 17
  ref.Match(5, 79);
  sb.Literal(201);
  ref.Literal(201);
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), size), ref.Slice(0, size));
}

TEST(LzxFrame, SlotThirtySixReadsSeventeenBits) {
  // 12 calls of raw bytes first, so that the distance 262142 + 0x1FFFF
  // reaches back inside the folder: to position 4.
  const uint32_t kFrame = 32768, kCalls = 12;
  std::vector<uint8_t> raw(kFrame * kCalls);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 5 + (i >> 9));
  StreamBuilder sb(21);
  sb.Translation(false);
  sb.UncompressedBlock(kFrame * kCalls, 1, 1, 1);
  Decoding s(21);
  for (uint32_t c = 0; c < kCalls; ++c) {
    sb.Bits().Raw(std::vector<uint8_t>(raw.begin() + c * kFrame, raw.begin() + (c + 1) * kFrame));
    s.Frame(sb.EndFrame(), kFrame);
  }
  sb.CompressedBlock(1, 5, MainFlat(21), kLengthFlat);
  sb.Literal('a');
  sb.Match(3, 36, 0x1FFFF);
  sb.Literal('q');
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 5),
            (std::vector<uint8_t>{'a', raw[4], raw[5], raw[6], 'q'}));
  EXPECT_EQ(s.Decoder()->R0, uint32_t(262144 - 2 + 0x1FFFF));
}

TEST(LzxFrame, AlignedBlockOffsetBits) {
  const std::vector<uint8_t> aligned = {1, 2, 3, 4, 5, 6, 7, 7};
  StreamBuilder sb(15);
  sb.Translation(false);
  Reference ref;
  const uint32_t size = 200 + 3 * 4 + 1;
  sb.CompressedBlock(2, size, MainFlat(15), kLengthFlat, aligned);
  for (int i = 0; i < 200; ++i) {
    sb.Literal(uint8_t(i));
    ref.Literal(uint8_t(i));
  }
  sb.Match(3, 8, 5);  // 3 extra bits: only an aligned symbol, d = 14 + 5
  ref.Match(3, 19);
  sb.Match(3, 10, 8 * 1 + 3);  // 4 extra bits: 1 bit, then an aligned symbol
  ref.Match(3, 30 + 11);
  sb.Match(3, 5, 1);  // 1 extra bit: read raw in aligned blocks too
  ref.Match(3, 4 + 1);
  sb.Match(3, 14, 8 * 5 + 6);  // 6 extra bits: 3 raw, then aligned
  ref.Match(3, 126 + 46);
  sb.Literal(0xAA);
  ref.Literal(0xAA);
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), size), ref.Slice(0, size));
}

TEST(LzxFrame, MatchOfLength257) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.CompressedBlock(1, 258, MainFlat(15), kLengthFlat);
  sb.Literal('m');
  sb.Match(257, 0);
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 258), std::vector<uint8_t>(258, 'm'));
}

TEST(LzxFrame, MatchEndingAtTheChunkEndSucceedsAndOnePastFails) {
  struct Case {
    uint32_t blockSize, want, literals, matchLength;
    bool ok;
  };
  const Case cases[] = {
      {10, 10, 5, 5, true},      // ends with the block
      {10, 10, 5, 6, false},     // one past the block's end
      {20, 10, 5, 5, true},      // ends with the call
      {20, 10, 5, 6, false},     // one past the call's end
      {300, 260, 258, 2, true},  // the same in the high stage
      {300, 260, 258, 3, false}, {260, 300, 258, 3, false},
  };
  for (const Case& c : cases) {
    StreamBuilder sb(15);
    sb.Translation(false);
    sb.CompressedBlock(1, c.blockSize, MainFlat(15), kLengthFlat);
    for (uint32_t i = 0; i < c.literals; ++i) sb.Literal('a' + i % 26);
    sb.Match(c.matchLength, 3);
    for (int i = 0; i < 60; ++i) sb.Literal('t');
    Decoding s(15);
    std::vector<uint8_t> out;
    uint32_t produced = 77;
    const int32_t r = s.Call(sb.Bits().Bytes(), c.want, &out, &produced);
    if (c.ok) {
      EXPECT_EQ(r, DecompressOk) << c.blockSize << " " << c.matchLength;
      EXPECT_EQ(out[c.want - 1], out[c.literals - 1]);
    } else {
      EXPECT_EQ(r, DecompressDataError) << c.blockSize << " " << c.matchLength;
      EXPECT_EQ(produced, 0u);
      EXPECT_EQ(out, std::vector<uint8_t>(c.want, 0xCC));
    }
  }
}

// ---- Uncompressed blocks -------------------------------------------------------

TEST(LzxFrame, UncompressedHeaderOnAWordBoundarySkipsSixteenBits) {
  // A verbatim block of 9-bit literals sized so that the next header's 27
  // bits end exactly on a 16-bit boundary.
  StreamBuilder probe(15);
  probe.Translation(false);
  probe.CompressedBlock(1, 0, MainFlat(15), kLengthFlat);
  uint32_t n = 0;
  while ((probe.Bits().BitCount() + 9 * n + 27) % 16 != 0) ++n;

  StreamBuilder sb(15);
  sb.Translation(false);
  sb.CompressedBlock(1, n, MainFlat(15), kLengthFlat);
  Reference ref;
  for (uint32_t i = 0; i < n; ++i) {
    sb.Literal(uint8_t(100 + i));  // symbols 16 and up have 9-bit codes
    ref.Literal(uint8_t(100 + i));
  }
  sb.Header(3, 4);
  ASSERT_TRUE(sb.Bits().OnWord());
  sb.Bits().PadForUncompressed();
  sb.Bits().RawU32(3);
  sb.Bits().RawU32(1);
  sb.Bits().RawU32(1);
  sb.Bits().Raw(Bytes("WXYZ"));
  ref.Raw(Bytes("WXYZ"));
  // A repeat of R0 = 3 proves the registers came from the right bytes.
  sb.CompressedBlock(1, 3, MainFlat(15), kLengthFlat);
  sb.Match(3, 0);
  ref.Match(3, 3);
  Decoding s(15);
  const uint32_t total = n + 4 + 3;
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), total), ref.Slice(0, total));
}

TEST(LzxFrame, OddUncompressedBlockInsideACallSkipsItsPadByte) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.UncompressedBlock(3, 2, 1, 1);
  sb.Bits().Raw(Bytes("abc"));
  sb.Bits().Raw({0x99});  // pad byte
  sb.CompressedBlock(1, 3, MainFlat(15), kLengthFlat);
  sb.Match(3, 0);  // R0 = 2 from the header
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 6), Bytes("abcbcb"));
}

TEST(LzxFrame, OddUncompressedBlockAtTheCallEndSkipsTheNextCallsFirstByte) {
  for (uint32_t size : {3u, 4u}) {
    StreamBuilder sb(15);
    sb.Translation(false);
    sb.UncompressedBlock(size, 1, 1, 1);
    std::vector<uint8_t> raw = Bytes("wxyz");
    raw.resize(size);
    sb.Bits().Raw(raw);
    std::vector<uint8_t> first = sb.Bits().Bytes();

    StreamBuilder next(15);
    next.CompressedBlock(1, 2, MainFlat(15), kLengthFlat);
    next.Literal('k');
    next.Literal('l');
    std::vector<uint8_t> second = next.Bits().Bytes();
    if (size & 1) second.insert(second.begin(), 0x99);

    Decoding s(15);
    EXPECT_EQ(s.Frame(first, size), raw);
    EXPECT_EQ(s.Frame(second, 2), Bytes("kl"));
  }
}

TEST(LzxFrame, UncompressedBlockContinuesAcrossCallsFromTheInputStart) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.UncompressedBlock(5, 1, 1, 1);
  sb.Bits().Raw(Bytes("ab"));
  std::vector<uint8_t> first = sb.Bits().Bytes();
  StreamBuilder rest(15);
  rest.Bits().Raw(Bytes("cde"));
  rest.Bits().Raw({0x99});
  rest.CompressedBlock(1, 2, MainFlat(15), kLengthFlat);
  rest.Match(2, 3);
  Decoding s(15);
  EXPECT_EQ(s.Frame(first, 2), Bytes("ab"));
  EXPECT_EQ(s.Frame(rest.Bits().Bytes(), 5), Bytes("cdeee"));
}

TEST(LzxFrame, NothingIsTakenFromBeyondTheInput) {
  // Each stream is cut short by 1 to 4 bytes, which stay in memory after the
  // input (as an earlier, longer block's bytes would) or give way to the
  // engine's zero padding.  Either way the call fails.
  StreamBuilder raw(15);
  raw.Translation(false);
  raw.UncompressedBlock(100, 1, 1, 1);
  raw.Bits().Raw(std::vector<uint8_t>(100, 'r'));
  // Literals of 9 bits until the stream ends on a word: its last byte holds
  // stream bits, not the zeros that pad a partial word.
  StreamBuilder probe(15);
  probe.Translation(false);
  probe.CompressedBlock(1, 0, MainFlat(15), kLengthFlat);
  uint32_t literals = 1;
  while ((probe.Bits().BitCount() + 9 * literals) % 16 != 0) ++literals;
  StreamBuilder symbols(15);
  symbols.Translation(false);
  symbols.CompressedBlock(1, literals, MainFlat(15), kLengthFlat);
  for (uint32_t i = 0; i < literals; ++i) symbols.Literal(uint8_t(100 + i));
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    uint32_t want;
  };
  const Case cases[] = {
      {"raw bytes", raw.Bits().Bytes(), 100},
      {"a block's symbols", symbols.Bits().Bytes(), literals},
  };
  for (const Case& c : cases) {
    for (uint32_t cut = 0; cut <= 4; ++cut) {
      for (bool stale : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " cut by " + std::to_string(cut) +
                     (stale ? ", stale bytes after it" : ", zeros after it"));
        const std::vector<uint8_t> kept(c.stream.begin(), c.stream.end() - cut);
        const std::vector<uint8_t> after =
            stale ? std::vector<uint8_t>(c.stream.end() - cut, c.stream.end())
                  : std::vector<uint8_t>{};
        Decoding s(15);
        std::vector<uint8_t> out;
        uint32_t produced = 9;
        const int32_t r = s.Call(kept, c.want, &out, &produced, after);
        if (cut == 0) {
          EXPECT_EQ(r, DecompressOk);
        } else {
          EXPECT_EQ(r, DecompressDataError);
          EXPECT_EQ(produced, 0u);
        }
      }
    }
  }
}

TEST(LzxFrame, BlocksOfSizeZeroOfEveryType) {
  const std::vector<uint8_t> aligned(8, 3);
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.CompressedBlock(1, 0, MainFlat(15), kLengthFlat);
  sb.CompressedBlock(2, 0, MainFlat(15), kLengthFlat, aligned);
  sb.UncompressedBlock(0, 4, 1, 1);
  sb.CompressedBlock(1, 0, MainFlat(15), kLengthFlat);
  sb.UncompressedBlock(1, 4, 1, 1);
  sb.Bits().Raw({'!', 0});
  sb.CompressedBlock(1, 6, MainFlat(15), kLengthFlat);
  sb.Literal('x');
  sb.Literal('y');
  sb.Literal('z');
  sb.Match(3, 0);  // R0 = 4 from the last uncompressed header
  Decoding s(15);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 7), Bytes("!xyz!xy"));
}

TEST(LzxFrame, InvalidBlockTypesFail) {
  for (int type : {0, 4, 5, 6, 7}) {
    StreamBuilder sb(15);
    sb.Translation(false);
    sb.Header(type, 10);
    sb.Bits().PadToWord();
    sb.Bits().Raw(std::vector<uint8_t>(64, 0x55));
    Decoding s(15);
    std::vector<uint8_t> out;
    uint32_t produced = 1;
    EXPECT_EQ(s.Call(sb.Bits().Bytes(), 10, &out, &produced), DecompressDataError) << type;
    EXPECT_EQ(produced, 0u);
  }
}

// ---- Across calls and around the window ----------------------------------------

TEST(LzxFrame, CompressedBlockContinuesAcrossCallsWithAFreshBitReader) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.CompressedBlock(1, 8, MainFlat(15), kLengthFlat);
  sb.Literal('p');
  sb.Literal('q');
  sb.Match(2, 3);
  std::vector<uint8_t> first = sb.EndFrame();
  sb.Literal('r');
  sb.Literal('s');
  sb.Match(2, 3);
  Decoding s(15);
  EXPECT_EQ(s.Frame(first, 4), Bytes("pqqq"));
  EXPECT_EQ(s.Frame(sb.EndFrame(), 4), Bytes("rsss"));
}

TEST(LzxFrame, SmallestWindowWrapsEveryCallAndReadsThroughTheMirror) {
  const uint32_t kFrame = 32768;
  Reference ref;
  std::vector<uint8_t> raw(kFrame);
  for (uint32_t i = 0; i < kFrame; ++i) raw[i] = uint8_t((i * 7) ^ (i >> 8));
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.UncompressedBlock(kFrame, 1, 1, 1);
  sb.Bits().Raw(raw);
  ref.Raw(raw);
  std::vector<std::vector<uint8_t>> calls = {sb.EndFrame()};

  // One verbatim block over the next two calls.
  sb.CompressedBlock(1, 2 * kFrame, MainFlat(15), kLengthFlat);
  uint64_t made = kFrame;
  auto lit = [&](uint8_t v) {
    sb.Literal(v);
    ref.Literal(v);
    ++made;
  };
  auto match = [&](uint32_t len, uint32_t distance, bool repeat = false) {
    if (repeat) {
      sb.Match(len, 0);
    } else {
      const lzxtest::SlotOffset so = lzxtest::SlotFor(distance);
      sb.Match(len, so.slot, so.offset);
    }
    ref.Match(len, distance);
    made += len;
  };
  // At position 0 of the second pass: distance 32765 reads the first pass
  // at positions 3 to 12.
  match(10, 32765);
  for (int i = 0; i < 290; ++i) lit(uint8_t(i * 13 + 1));
  // At position 300: distance 400 starts at 32668 and runs through the
  // window's end into the mirror of positions 0 to 156.
  match(257, 400);
  while (made + 257 <= 2 * kFrame) match(257, 400, true);
  while (made < 2 * kFrame) lit(uint8_t(made));
  calls.push_back(sb.EndFrame());
  // The third pass: the block goes on; at position 0 a match of distance 5
  // wraps byte by byte from the second pass's end into its own first bytes.
  match(10, 5);
  for (int i = 0; i < 400; ++i) lit(uint8_t(i));
  match(200, 32700);
  while (made < 3 * kFrame) lit(uint8_t(made * 3));
  calls.push_back(sb.EndFrame());

  Decoding s(15);
  for (size_t c = 0; c < calls.size(); ++c) {
    EXPECT_EQ(s.Frame(calls[c], kFrame), ref.Slice(c * kFrame, kFrame)) << "call " << c;
    EXPECT_EQ(s.Decoder()->windowPosition, 0);
  }
}

// Short matches in the middle of long blocks, where the fast stage copies
// them in whole pieces: every length up to 33 against sources that overlap
// it from behind, touch it, sit just behind it, or (in a full window) lie
// ahead of it by less than a piece, or run from the window's end into the
// mirror.  Distances of the window size and just below come from repeated
// offsets set by uncompressed headers, the only way to send them.
TEST(LzxFrame, ShortMatchesCopyLikeByteByByteCopiesNearEverySource) {
  const uint32_t kWindow = 32768;
  const std::vector<uint8_t> aligned = {2, 2, 3, 3, 4, 4, 4, 4};
  for (int type : {1, 2}) {
    Reference ref;
    StreamBuilder sb(15);
    sb.Translation(false);
    std::vector<uint8_t> raw(kWindow);
    for (uint32_t i = 0; i < kWindow; ++i) raw[i] = uint8_t((i * 131) ^ (i >> 7));
    sb.UncompressedBlock(kWindow, 1, 1, 1);
    sb.Bits().Raw(raw);
    ref.Raw(raw);
    std::vector<std::vector<uint8_t>> calls = {sb.EndFrame()};

    // Each compressed block ends in 300 literals, so that its matches come
    // before the room the fast stage leaves at a chunk's end.
    uint32_t made = 0;  // bytes of the second pass
    auto block = [&](uint32_t size) {
      sb.CompressedBlock(type, size, MainFlat(15), kLengthFlat, aligned);
    };
    auto lit = [&](uint8_t v) {
      sb.Literal(v);
      ref.Literal(v);
      ++made;
    };
    auto tail = [&] {
      for (int i = 0; i < 300; ++i) lit(uint8_t(i * 7 + made));
    };
    block(400);
    for (int i = 0; i < 100; ++i) lit(uint8_t(i));
    tail();
    for (uint32_t ahead : {0u, 1u, 2u, 7u, 15u, 16u, 17u, 31u, 32u, 33u}) {
      const uint32_t distance = kWindow - ahead;  // the source is `ahead` bytes ahead
      sb.UncompressedBlock(0, distance, 1, 1);
      block(32 + (2 + 33) * 32 / 2 + 300);
      for (uint32_t len = 2; len <= 33; ++len) {
        lit(uint8_t(len));
        sb.Match(len, 0);
        ref.Match(len, distance);
        made += len;
      }
      tail();
    }
    std::vector<uint32_t> sizes;
    uint32_t size = 0;
    for (uint32_t len = 2; len <= 33; ++len) {
      for (uint32_t d : {len - 1, len, len + 1, 1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 0u}) {
        if (d == 0) {
          d = made + size + 1 + 5;  // from 5 bytes before the window's end
        }
        sizes.push_back(d);
        size += 1 + len;
      }
    }
    block(size + 300);
    size_t next = 0;
    for (uint32_t len = 2; len <= 33; ++len) {
      for (int k = 0; k < 13; ++k, ++next) {
        const uint32_t d = sizes[next];
        lit(uint8_t(d));
        const lzxtest::SlotOffset so = lzxtest::SlotFor(d);
        sb.Match(len, so.slot, so.offset);
        ref.Match(len, d);
        made += len;
      }
    }
    tail();
    const uint32_t rest = kWindow - made;
    block(rest);
    for (uint32_t i = 0; i < rest; ++i) lit(uint8_t(i));
    calls.push_back(sb.EndFrame());

    for (uint8_t bitInstructions : {0, 1}) {
      Decoding s(15);
      s.Decoder()->bitInstructions = bitInstructions;
      for (size_t c = 0; c < calls.size(); ++c) {
        EXPECT_EQ(s.Frame(calls[c], kWindow), ref.Slice(c * kWindow, kWindow))
            << "type " << type << ", call " << c;
      }
    }
  }
}

TEST(LzxFrame, ACallThatWouldCrossTheWindowsEndFails) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.UncompressedBlock(40000, 1, 1, 1);
  sb.Bits().Raw(std::vector<uint8_t>(100, 'a'));
  Decoding s(15);
  s.Frame(sb.EndFrame(), 100);
  std::vector<uint8_t> out;
  uint32_t produced = 5;
  EXPECT_EQ(s.Call(std::vector<uint8_t>(32768, 'b'), 32768, &out, &produced), DecompressDataError);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(32768, 0xCC));
}

TEST(LzxFrame, MatchesReachNoFurtherBackThanTheFolder) {
  // A first frame of 32768 raw bytes: a full window of 2^15, or half of 2^16.
  std::vector<uint8_t> raw(32768);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 11 + 3);
  enum Before { Nothing, RawFrame, RawFrameThenReset };
  // The frame: `literals` literals, a 3-byte match from `distance` back,
  // `after` literals.  With 3 literals the match is decoded where positions
  // are mirrored; with 300 and nothing after, by the exact loop beyond them;
  // with 400 after, by the fast stage.
  struct Case {
    const char* name;
    int windowBits;
    Before before;
    uint32_t distance;
    bool viaR0;  // sent as R0 of an uncompressed block, then repeated
    bool ok;
    uint32_t literals = 3;
    uint32_t after = 0;
  };
  const Case cases[] = {
      {"to the folder's first byte", 16, Nothing, 3, false, true},
      {"one before it", 16, Nothing, 4, false, false},
      {"a fresh window, far back", 16, Nothing, 40000, false, false},
      {"after 32768 bytes, to the first", 16, RawFrame, 32768 + 3, false, true},
      {"after 32768 bytes, one before", 16, RawFrame, 32768 + 4, false, false},
      {"after a reset: the earlier folder is gone", 16, RawFrameThenReset, 4, false, false},
      {"after a full window and a reset", 15, RawFrameThenReset, 4, false, false},
      {"a full window, the largest slot distance", 15, RawFrame, 32768 - 3, false, true},
      {"a full window, its whole size back", 15, RawFrame, 32768, true, true},
      {"a full window, one more", 15, RawFrame, 32769, true, false},
      {"distance 0", 16, RawFrame, 0, true, false},
      {"exact loop: to the folder's first byte", 16, Nothing, 300, false, true, 300},
      {"exact loop: one before it", 16, Nothing, 301, false, false, 300},
      {"fast stage: to the folder's first byte", 16, Nothing, 300, false, true, 300, 400},
      {"fast stage: one before it", 16, Nothing, 301, false, false, 300, 400},
      {"fast stage: after a reset", 16, RawFrameThenReset, 1000, false, false, 300, 400},
      {"fast stage: a full window", 15, RawFrame, 1000, false, true, 300, 400},
      {"fast stage: a full window and a reset", 15, RawFrameThenReset, 1000, false, false, 300,
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoding s(c.windowBits, DirtyAlloc);
    StreamBuilder sb(c.windowBits);
    sb.Translation(false);
    if (c.before != Nothing) {
      sb.UncompressedBlock(32768, 1, 1, 1);
      sb.Bits().Raw(raw);
      EXPECT_EQ(s.Frame(sb.EndFrame(), 32768), raw);
    }
    if (c.before == RawFrameThenReset) {
      ASSERT_EQ(LzxReset(s.Handle()), DecompressOk);
      sb = StreamBuilder(c.windowBits);
      sb.Translation(false);
    }
    const uint32_t size = c.literals + 3 + c.after;
    if (c.viaR0) sb.UncompressedBlock(0, c.distance, 1, 1);
    sb.CompressedBlock(1, size, MainFlat(c.windowBits), kLengthFlat);
    std::vector<uint8_t> literals;
    for (uint32_t i = 0; i < c.literals; ++i) literals.push_back(uint8_t('a' + i % 23));
    for (uint8_t b : literals) sb.Literal(b);
    if (c.viaR0) {
      sb.Match(3, 0);
    } else {
      const lzxtest::SlotOffset so = lzxtest::SlotFor(c.distance);
      sb.Match(3, so.slot, so.offset);
    }
    std::vector<uint8_t> tail;
    for (uint32_t i = 0; i < c.after; ++i) tail.push_back(uint8_t('z' - i % 19));
    for (uint8_t b : tail) sb.Literal(b);
    std::vector<uint8_t> history = c.before == RawFrame ? raw : std::vector<uint8_t>{};
    history.insert(history.end(), literals.begin(), literals.end());
    std::vector<uint8_t> out;
    const int32_t r = s.Call(sb.EndFrame(), size, &out);
    if (c.ok) {
      ASSERT_EQ(r, DecompressOk);
      const size_t from = history.size() - c.distance;
      std::vector<uint8_t> expected = literals;
      for (size_t i = 0; i < 3; ++i) expected.push_back(history[from + i]);
      expected.insert(expected.end(), tail.begin(), tail.end());
      EXPECT_EQ(out, expected);
    } else {
      EXPECT_EQ(r, DecompressDataError);
    }
  }
}

TEST(LzxFrame, FailedCallLeavesTheOutputAloneAndResetRecovers) {
  Decoding s(15);
  std::vector<uint8_t> out;
  uint32_t produced = 9;
  EXPECT_EQ(s.Call({0x00, 0x00, 0x00, 0x00}, 9, &out, &produced), DecompressDataError);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(9, 0xCC));
  EXPECT_EQ(s.Decoder()->frameCount, 1u);
  EXPECT_EQ(LzxReset(s.Handle()), DecompressOk);
  EXPECT_EQ(s.Decoder()->frameCount, 0u);
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.CompressedBlock(1, 4, MainFlat(15), kLengthFlat);
  sb.Literal('o');
  sb.Literal('k');
  sb.Match(2, 0);
  EXPECT_EQ(s.Frame(sb.Bits().Bytes(), 4), Bytes("okkk"));
}

// ---- Read-ahead -----------------------------------------------------------------

// A call whose input fills the engine's input buffer exactly (38912 bytes)
// and whose last symbol ends in its last word: every look-ahead must stay
// inside the 16 bytes of padding.
TEST(LzxReadAhead, InputFillingTheWholeBufferStaysInsideThePadding) {
  // Literals of 16 bits: 256 x 2^-16 plus match symbols of 1 to 8 bits.
  std::vector<uint8_t> main(256 + 8 * 30, 0);
  for (int s = 0; s < 256; ++s) main[s] = 16;
  for (int k = 1; k <= 8; ++k) main[256 + k - 1] = static_cast<uint8_t>(k);
  StreamBuilder probe(15);
  probe.CompressedBlock(1, 0, main, kLengthFlat);
  const uint64_t headerWords = (probe.Bits().BitCount() + 15) / 16;
  const uint32_t literals = static_cast<uint32_t>(6128 - 2 * headerWords);
  const uint32_t rawCount = 32768 - literals;

  StreamBuilder sb(15);
  Reference ref;
  sb.Translation(false);
  sb.UncompressedBlock(rawCount, 1, 1, 1);
  std::vector<uint8_t> raw(rawCount);
  for (uint32_t i = 0; i < rawCount; ++i) raw[i] = uint8_t(i * 31 + 7);
  sb.Bits().Raw(raw);
  ref.Raw(raw);
  sb.CompressedBlock(1, literals, main, kLengthFlat);
  for (uint32_t i = 0; i < literals; ++i) {
    sb.Literal(uint8_t(i ^ 0x5A));
    ref.Literal(uint8_t(i ^ 0x5A));
  }
  const std::vector<uint8_t> input = sb.Bits().Bytes();
  ASSERT_EQ(input.size(), 38912u);
  Decoding s(15);
  EXPECT_EQ(s.Frame(input, 32768), ref.Slice(0, 32768));
}

// The longest look-ahead: a zero-size uncompressed block whose registers are
// read from the input's last byte on, then the next header primed after them.
TEST(LzxReadAhead, ZeroSizeUncompressedBlockAtTheInputEnd) {
  StreamBuilder sb(15);
  sb.Translation(false);
  sb.UncompressedBlock(1, 1, 1, 1);
  sb.Bits().Raw({'x', 0});
  sb.Header(3, 0);
  std::vector<uint8_t> input = sb.Bits().Bytes();
  ASSERT_EQ(input.size(), 22u);
  input.push_back(0);  // the registers start here, at the last byte
  Decoding s(15);
  std::vector<uint8_t> out;
  EXPECT_EQ(s.Call(input, 10, &out), DecompressDataError);
}

// ---- Hostile input ------------------------------------------------------------------

std::vector<uint8_t> MixedStream(int windowBits, uint32_t* size) {
  StreamBuilder sb(windowBits);
  sb.Translation(true, 12000000);
  sb.CompressedBlock(1, 40, MainFlat(windowBits), kLengthFlat);
  for (int i = 0; i < 20; ++i) sb.Literal(uint8_t(0xE0 + i));
  sb.Match(20, 4, 1);
  sb.CompressedBlock(2, 30, MainFlat(windowBits), kLengthFlat, std::vector<uint8_t>(8, 3));
  sb.Match(10, 9, 5);
  sb.Match(20, 0);
  sb.UncompressedBlock(7, 3, 2, 1);
  sb.Bits().Raw(Bytes("hostile"));
  sb.Bits().Raw({0});
  sb.CompressedBlock(1, 23, MainFlat(windowBits), kLengthFlat);
  sb.Match(23, 1);
  *size = 100;
  return sb.Bits().Bytes();
}

TEST(LzxHostile, EveryTruncationFailsCleanlyOrDecodes) {
  uint32_t size = 0;
  const std::vector<uint8_t> full = MixedStream(15, &size);
  Decoding whole(15);
  const std::vector<uint8_t> good = whole.Frame(full, size);
  for (size_t cut = 0; cut < full.size(); ++cut) {
    Decoding s(15);
    std::vector<uint8_t> out;
    uint32_t produced = 1;
    const std::vector<uint8_t> part(full.begin(), full.begin() + cut);
    const int32_t r = s.Call(part, size, &out, &produced);
    if (r == DecompressOk) {
      EXPECT_EQ(produced, size);
    } else {
      ASSERT_EQ(r, DecompressDataError) << cut;
      EXPECT_EQ(produced, 0u);
      EXPECT_EQ(out, std::vector<uint8_t>(size, 0xCC)) << cut;
    }
  }
}

TEST(LzxHostile, CorruptedStreamsNeverEscapeTheirBuffers) {
  uint32_t size = 0;
  const std::vector<uint8_t> full = MixedStream(15, &size);
  uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bad = full;
    const int flips = 1 + round % 4;
    for (int f = 0; f < flips; ++f) bad[next() % bad.size()] ^= uint8_t(1u << (next() % 8));
    Decoding s(15);
    std::vector<uint8_t> out;
    uint32_t produced = 1;
    // Several calls in a row: a corrupted state must fail cleanly too.
    for (int call = 0; call < 3; ++call) {
      const int32_t r = s.Call(bad, size, &out, &produced);
      ASSERT_TRUE(r == DecompressOk || r == DecompressDataError);
      if (r != DecompressOk) {
        ++failures;
        EXPECT_EQ(out, std::vector<uint8_t>(size, 0xCC));
        break;
      }
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
