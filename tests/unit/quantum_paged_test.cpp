// quantum_paged_test.cpp: the Quantum window paged through a spill file,
// against the in-memory window: window sizes and buffer counts, the
// least-recently-used rules, the spill request, and spill failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/quantum/quantum.h"
#include "codecs/quantum/quantum_state.h"
#include "tests/support/quantum_support.h"
#include "tests/support/test_io.h"
#include "writer/quantum_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cabwriter::QuantumEncoder;
using cabwriter::QuantumToken;
using testio::Op;

uint64_t Calls(Op op) {
  return testio::GetStats().calls[static_cast<int>(op)];
}

// Refuses the window itself and grants `buffers` page buffers; -1 grants all.
void PageOnly(int bits, int buffers) {
  const uint32_t window = 1u << bits;
  auto granted = std::make_shared<int>(0);
  testio::SetAllocRule([=](uint32_t size) {
    if (size == window) return true;
    if (size == sizeof(QuantumPageBuffer)) return buffers >= 0 && (*granted)++ >= buffers;
    return false;
  });
}

int32_t Create(int bits, void** handle) {
  QuantumParams p{bits, 0};
  uint32_t block = 32768, input = 0;
  return QuantumCreate(&block, &p, testio::Alloc, testio::Free, &input, handle, testio::Open,
                       testio::Read, testio::Write, testio::Close, testio::Seek);
}

class QuantumPaged : public ::testing::Test {
 protected:
  void SetUp() override { testio::Reset(); }
  void TearDown() override {
    if (handle) {
      EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
    }
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
  int Buffers() const {
    int n = 0;
    for (QuantumPageBuffer* b = QuantumCurrentState()->lruHead; b; b = b->next) ++n;
    return n;
  }
  // Decodes one block of steps; returns the result and the bytes.
  int32_t DecodeTokens(QuantumEncoder& e, const std::vector<QuantumToken>& tokens, size_t length,
                       Bytes* out) {
    Bytes block = e.EncodeTokens(tokens);
    out->assign(length, 0);
    uint32_t n = static_cast<uint32_t>(length);
    return QuantumDecompress(handle, block.data(), static_cast<uint32_t>(block.size()), out->data(),
                             &n);
  }
  void* handle = nullptr;
};

// The paged window gives the in-memory window's bytes, whatever the number
// of buffers.
void ExpectSameAsInMemory(const qtest::Decoded& d, const Bytes& want) {
  EXPECT_TRUE(d.AllOk());
  EXPECT_TRUE(d.output == want);
  EXPECT_EQ(QuantumCurrentState()->windowFailed, 0u);
}

TEST_F(QuantumPaged, MatchesTheInMemoryWindowForSizesAndBufferCounts) {
  // Two folders, each longer than the smaller windows, so pages are evicted,
  // written, read back and, after the reset, forgotten.
  const Bytes first = qtest::Mixed(200000, 21, 6000);
  const Bytes second = qtest::Text(90000, 22);
  for (int bits : {10, 11, 12, 13, 14, 15, 16, 17}) {
    const qtest::Folder f1 = qtest::EncodeFolder(bits, first);
    const qtest::Folder f2 = qtest::EncodeFolder(bits, second);
    const int pages = std::max(3, (1 << bits) / 4096);
    for (int buffers : {3, 4, 5, 9, -1}) {
      if (buffers > pages) continue;
      SCOPED_TRACE("bits " + std::to_string(bits) + " buffers " + std::to_string(buffers));
      testio::Reset();
      PageOnly(bits, buffers);
      ASSERT_EQ(Create(bits, &handle), DecompressOk);
      EXPECT_EQ(QuantumCurrentState()->window, nullptr);
      EXPECT_EQ(QuantumCurrentState()->pageCount, pages);
      EXPECT_EQ(Buffers(), buffers < 0 ? pages : buffers);
      ExpectSameAsInMemory(qtest::DecodeFolder(handle, f1), first);
      ASSERT_EQ(QuantumReset(handle), DecompressOk);
      ExpectSameAsInMemory(qtest::DecodeFolder(handle, f2), second);
      const bool everyPageHasABuffer = buffers < 0 || buffers == pages;
      if (everyPageHasABuffer) {
        // The spill file is never touched.
        EXPECT_EQ(Calls(Op::Seek) + Calls(Op::Read) + Calls(Op::Write), 0u);
      } else {
        EXPECT_GT(Calls(Op::Write), 0u);
        EXPECT_GT(Calls(Op::Read), 0u);
      }
      ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
      handle = nullptr;
      EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
    }
  }
}

TEST_F(QuantumPaged, SmallWindowsLiveInPageZero) {
  for (int bits : {10, 11, 12, 13}) {
    SCOPED_TRACE(bits);
    testio::Reset();
    PageOnly(bits, -1);
    ASSERT_EQ(Create(bits, &handle), DecompressOk);
    const QuantumState* s = QuantumCurrentState();
    EXPECT_EQ(s->pageCount, 3);
    EXPECT_EQ(Buffers(), 3);
    // Three times round the ring.
    Bytes data = qtest::Mixed(3u << bits, 1, 500);
    qtest::Decoded d = qtest::DecodeFolder(handle, qtest::EncodeFolder(bits, data));
    EXPECT_TRUE(d.AllOk());
    EXPECT_TRUE(d.output == data);
    for (int i = 0; i < 3; ++i) {
      bool used = s->pageTable[i].buffer != nullptr;
      EXPECT_EQ(used, i == 0 || (i == 1 && bits == 13)) << i;
    }
    ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
    handle = nullptr;
  }
}

TEST_F(QuantumPaged, TheSpillRequest) {
  PageOnly(16, 3);
  ASSERT_EQ(Create(16, &handle), DecompressOk);
  ASSERT_EQ(testio::Opens().size(), 1u);
  const testio::OpenRecord& r = testio::Opens()[0];
  EXPECT_EQ(r.name, "*");
  EXPECT_EQ(r.flags, 0x8102);
  EXPECT_EQ(r.permission, 0x0180);
  EXPECT_EQ(r.spillWindowSize, 65536u);
  EXPECT_EQ(testio::GetStats().openHandles, 1u);
  ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
  handle = nullptr;
  EXPECT_EQ(testio::GetStats().openHandles, 0u);
}

// Window of four pages, three buffers: pages 0, 1 and 2 are written, then
// page 3 takes page 0's buffer (page 0 goes to the spill file).  Output is
// then a match near page 3's end.
class QuantumPagedLru : public QuantumPaged {
 protected:
  static constexpr int kBits = 14;
  static constexpr size_t kBefore = 16384 - 100;  // 100 bytes left in page 3
  void SetUp() override {
    QuantumPaged::SetUp();
    PageOnly(kBits, 3);
    ASSERT_EQ(Create(kBits, &handle), DecompressOk);
    prefix = qtest::Random(kBefore, 31);
    for (uint8_t b : prefix) tokens.push_back(QuantumToken::Literal(b));
  }
  Bytes prefix;
  std::vector<QuantumToken> tokens;
};

TEST_F(QuantumPagedLru, AMatchOverTwoOtherSourcePagesLeavesTheOutputPageAlone) {
  // Source 8142: 50 bytes of page 1, then page 2.  Both become more recently
  // used than page 3, which fills; page 0 is on disk only, and the least
  // recently used buffer is the output page's: the next one is taken, and
  // page 0 is read back into it.
  tokens.push_back(QuantumToken::Match(150, kBefore - 8142));
  tokens.push_back(QuantumToken::Literal(0x5C));
  QuantumEncoder e(kBits);
  Bytes out;
  ASSERT_EQ(DecodeTokens(e, tokens, kBefore + 151, &out), DecompressOk);
  Bytes want = prefix;
  for (int i = 0; i < 150; ++i) want.push_back(want[8142 + i]);
  want.push_back(0x5C);
  EXPECT_TRUE(out == want);
  // The folder goes on: a match back into page 3, which went to the spill
  // file, and one into page 0.
  Bytes more;
  ASSERT_EQ(DecodeTokens(e, {QuantumToken::Match(20, 151 + 60), QuantumToken::Match(5, 16000)}, 25,
                         &more),
            DecompressOk);
  for (int i = 0; i < 20; ++i) want.push_back(want[want.size() - 211]);
  for (int i = 0; i < 5; ++i) want.push_back(want[want.size() - 16000]);
  EXPECT_TRUE(more == Bytes(want.end() - 25, want.end()));
}

TEST_F(QuantumPagedLru, WithOneSourcePageTheNextOutputPageIsReadBack) {
  // Source 9000 lies in page 2 alone: page 1 is the least recently used when
  // page 3 fills, so it is written out and page 0 is read back.
  tokens.push_back(QuantumToken::Match(150, kBefore - 9000));
  // Then a match reading page 1 back from the spill file.
  tokens.push_back(QuantumToken::Match(20, kBefore + 150 - 5000));
  QuantumEncoder e(kBits);
  Bytes out;
  const uint64_t readsBefore = Calls(Op::Read);
  EXPECT_EQ(DecodeTokens(e, tokens, kBefore + 170, &out), DecompressOk);
  Bytes want = prefix;
  for (int i = 0; i < 150; ++i) want.push_back(want[9000 + i]);
  for (int i = 0; i < 20; ++i) want.push_back(want[5000 + i]);
  EXPECT_TRUE(out == want);
  EXPECT_EQ(Calls(Op::Read) - readsBefore, 2u);  // page 0, then page 1
}

TEST_F(QuantumPagedLru, AfterAResetNothingOfTheEarlierFolderIsRead) {
  // Fill the whole ring and more, so that every page reaches the spill file.
  QuantumEncoder e(kBits);
  Bytes out;
  ASSERT_EQ(DecodeTokens(e, tokens, kBefore, &out), DecompressOk);
  ASSERT_EQ(DecodeTokens(e, tokens, kBefore, &out), DecompressOk);
  const uint64_t readsBefore = Calls(Op::Read);
  // A new folder: matches inside it decode; one reaching back into page 0's
  // unwritten part, or into page 2 (written before the reset only), fails.
  struct Case {
    const char* name;
    uint32_t offset;
    int32_t result;
  };
  for (const Case& c : {Case{"inside the folder", 2, DecompressOk},
                        Case{"into page 0 before the folder", 3000, DecompressDataError},
                        Case{"into page 2", 8000, DecompressDataError}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QuantumReset(handle), DecompressOk);
    QuantumEncoder f(kBits);
    EXPECT_EQ(DecodeTokens(f,
                           {QuantumToken::Literal(7), QuantumToken::Literal(8),
                            QuantumToken::Match(5, c.offset)},
                           7, &out),
              c.result);
    if (c.result == DecompressOk) {
      EXPECT_EQ(out, (Bytes{7, 8, 7, 8, 7, 8, 7}));
    }
  }
  EXPECT_EQ(Calls(Op::Read), readsBefore);  // the old spill contents are never read
}

TEST_F(QuantumPaged, SpillFailuresAtCreateLeaveNothing) {
  struct Case {
    const char* name;
    int buffers;
    testio::Fault fault;
  };
  for (const Case& c : {Case{"open fails", -1, {Op::Open, 1, testio::FaultMode::Fail, false}},
                        Case{"two buffers", 2, {}}, Case{"no buffer", 0, {}},
                        Case{"page table", -1, {Op::Alloc, 3, testio::FaultMode::Fail, false}}}) {
    SCOPED_TRACE(c.name);
    testio::Reset();
    PageOnly(16, c.buffers);
    if (c.fault.nth) testio::AddFault(c.fault);
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(Create(16, &h), DecompressNoMemory);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
    EXPECT_EQ(QuantumCurrentState()->liveHandle, nullptr);
  }
  // Without file callbacks there is no spill file either.
  testio::Reset();
  PageOnly(16, -1);
  QuantumParams p{16, 0};
  uint32_t block = 0, input = 0;
  void* h = nullptr;
  EXPECT_EQ(QuantumCreate(&block, &p, testio::Alloc, testio::Free, &input, &h, nullptr, nullptr,
                          nullptr, nullptr, nullptr),
            DecompressNoMemory);
  EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
}

TEST_F(QuantumPaged, SpillIoFailuresFailTheFolderUntilReset) {
  const Bytes data = qtest::Mixed(150000, 3, 4000);
  const qtest::Folder f = qtest::EncodeFolder(15, data);
  for (Op op : {Op::Seek, Op::Read, Op::Write}) {
    for (testio::FaultMode mode : {testio::FaultMode::Fail, testio::FaultMode::Short}) {
      if (op == Op::Seek && mode == testio::FaultMode::Short) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " " +
                   std::to_string(static_cast<int>(mode)));
      testio::Reset();
      PageOnly(15, 3);
      ASSERT_EQ(Create(15, &handle), DecompressOk);
      testio::AddFault({op, 2, mode, false});
      qtest::Decoded d = qtest::DecodeFolder(handle, f);
      // Some block fails, and every one after it.
      size_t firstBad = 0;
      while (firstBad < d.results.size() && d.results[firstBad] == DecompressOk) ++firstBad;
      ASSERT_LT(firstBad, d.results.size());
      for (size_t i = firstBad; i < d.results.size(); ++i)
        EXPECT_EQ(d.results[i], DecompressDataError) << i;
      ASSERT_EQ(QuantumReset(handle), DecompressOk);
      testio::ClearFaults();
      qtest::Decoded again = qtest::DecodeFolder(handle, f);
      EXPECT_TRUE(again.AllOk());
      EXPECT_TRUE(again.output == data);
      ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
      handle = nullptr;
      EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
    }
  }
}

// Corrupt blocks: the in-memory window copies the bytes of each block to the
// output in runs (at the ring's end and at the block's end, failed or not),
// the paged window byte by byte as they are made; both give the same results
// and the same bytes, the partial output of a failing block included.
// Window 2^10 wraps several times within a block.
TEST_F(QuantumPaged, CorruptedBlocksGiveTheInMemoryResultsAndBytes) {
  const Bytes data = qtest::Mixed(120000, 5, 2500);
  for (int bits : {10, 12, 16}) {
    const qtest::Folder f = qtest::EncodeFolder(bits, data);
    uint32_t x = 7u + static_cast<uint32_t>(bits);
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " trial " + std::to_string(trial));
      qtest::Folder g = f;
      x = x * 1103515245u + 12345u;
      Bytes& victim = g.blocks[(x >> 8) % g.blocks.size()];
      victim[(x >> 3) % victim.size()] ^= static_cast<uint8_t>((x >> 24) | 1u);
      const auto decode = [&](bool paged) {
        testio::Reset();
        if (paged) PageOnly(bits, 3);
        EXPECT_EQ(Create(bits, &handle), DecompressOk);
        EXPECT_EQ(QuantumCurrentState()->window == nullptr, paged);
        qtest::Decoded d = qtest::DecodeFolder(handle, g);
        EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
        handle = nullptr;
        return d;
      };
      const qtest::Decoded inMemory = decode(false);
      const qtest::Decoded paged = decode(true);
      EXPECT_EQ(paged.results, inMemory.results);
      EXPECT_TRUE(paged.output == inMemory.output);
      EXPECT_EQ(paged.consumedBits, inMemory.consumedBits);
    }
  }
}

TEST_F(QuantumPaged, CorruptedBlocksFailCleanly) {
  const Bytes data = qtest::Mixed(100000, 4, 3000);
  const qtest::Folder f = qtest::EncodeFolder(16, data);
  PageOnly(16, 3);
  ASSERT_EQ(Create(16, &handle), DecompressOk);
  uint32_t x = 99;
  for (int trial = 0; trial < 100; ++trial) {
    qtest::Folder g = f;
    x = x * 1103515245u + 12345u;
    Bytes& victim = g.blocks[(x >> 8) % g.blocks.size()];
    victim[(x >> 3) % victim.size()] ^= static_cast<uint8_t>(x >> 24);
    ASSERT_EQ(QuantumReset(handle), DecompressOk);
    qtest::Decoded d = qtest::DecodeFolder(handle, g);
    for (int32_t r : d.results) ASSERT_TRUE(r == DecompressOk || r == DecompressDataError) << r;
  }
}

}  // namespace
