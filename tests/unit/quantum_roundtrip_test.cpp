// quantum_roundtrip_test.cpp: the writer's Quantum encoder against the
// decompressor: every window size on varied data, the format's limits, how
// blocks end, and corrupted blocks.
#include <gtest/gtest.h>

#include <stdexcept>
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

// Holds one decompressor for a test and tears it down through the same testio layer that Create
// wires into it. A test that goes through several window sizes has to destroy the handle itself
// and set it back to null before the next Create, because Create overwrites the pointer and
// TearDown destroys whatever non-null handle it finds.
class QuantumRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { testio::Reset(); }
  void TearDown() override {
    // The handle goes before the leftover check, since the decompressor was given testio's
    // allocator and whatever it still held would otherwise count against the test.
    if (handle) {
      EXPECT_EQ(QuantumDestroy(handle), DecompressOk);
    }
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
  void Create(int bits) {
    QuantumParams p{bits, 0};
    uint32_t block = 32768, input = 0;
    ASSERT_EQ(QuantumCreate(&block, &p, testio::Alloc, testio::Free, &input, &handle, testio::Open,
                            testio::Read, testio::Write, testio::Close, testio::Seek),
              DecompressOk);
  }
  void* handle = nullptr;
};

// Expands steps the way the format defines them (a match is taken to reach
// no further back than the folder's start; zeros stand for anything else).
Bytes Expand(const std::vector<QuantumToken>& tokens, Bytes out = {}) {
  for (const QuantumToken& t : tokens) {
    // A length of zero marks a literal; a token with a length is a match.
    if (t.length == 0) {
      out.push_back(t.literal);
      continue;
    }
    // Copies one byte at a time, reading the size afresh, so a match may overlap its own output.
    // With 3 bytes in out and offset 2, the bytes come from indexes 1, 2 and then 3, which is the
    // byte the first step has just written.
    for (uint32_t i = 0; i < t.length; ++i) {
      size_t at = out.size();
      out.push_back(at >= t.offset ? out[at - t.offset] : 0);
    }
  }
  return out;
}

TEST_F(QuantumRoundTrip, EveryWindowSizeOnEveryKindOfData) {
  const auto kinds = qtest::AllKinds(150000, 5);
  for (int bits = 10; bits <= 21; ++bits) {
    Create(bits);
    for (const auto& kind : kinds) {
      SCOPED_TRACE(kind.name + " window bits " + std::to_string(bits));
      qtest::Folder f = qtest::EncodeFolder(bits, kind.data);
      // 150000 bytes are four blocks of 32768 and a last one of 18928.
      ASSERT_EQ(f.blocks.size(), 5u);
      // The decompressor is reused for all kinds of data at one window size, so the state left by
      // the previous folder has to be cleared before the first block of the next.
      ASSERT_EQ(QuantumReset(handle), DecompressOk);
      qtest::Decoded d = qtest::DecodeFolder(handle, f);
      EXPECT_TRUE(d.AllOk());
      EXPECT_TRUE(d.output == kind.data);
      for (size_t i = 0; i < d.endsCleanly.size(); ++i) EXPECT_TRUE(d.endsCleanly[i]) << i;
      // A size is demanded just of the data known to repeat; the other kinds need only come back
      // intact and keep within the block limit below.
      if (kind.name == "text" || kind.name == "runs") {
        EXPECT_LT(f.CompressedSize(), kind.data.size() / 2);
      }
      for (const Bytes& b : f.blocks) EXPECT_LE(b.size(), 32768u + 10240u);
    }
    ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
    handle = nullptr;
  }
}

TEST_F(QuantumRoundTrip, ALongFolderWrapsTheLargestWindow) {
  // Three times the 2 MiB window, with the text repeated at long distances.
  Bytes data = qtest::Mixed(3 << 20, 9, 300000);
  Bytes text = qtest::Text(200000, 3);
  // The copies start at 1 MiB, 2.5 MiB and 2.75 MiB. The second lies 1.5 MiB after the first and
  // the third 256 KiB after the second, so both distances are within a 21 bit window, and no copy
  // overwrites another.
  for (size_t at : {size_t{1} << 20, size_t{5} << 19, size_t{11} << 18})
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  Create(21);
  qtest::Folder f = qtest::EncodeFolder(21, data);
  qtest::Decoded d = qtest::DecodeFolder(handle, f);
  EXPECT_TRUE(d.AllOk());
  EXPECT_TRUE(d.output == data);
}

TEST_F(QuantumRoundTrip, MatchesStayWithinTheFolderAndTheFormatsReach) {
  for (int bits : {10, 12, 16, 19, 20}) {
    SCOPED_TRACE(bits);
    const uint32_t w = 1u << bits;
    // Repeats at distances around each limit.
    Bytes data = qtest::Random(400000, 2);
    for (size_t d : {size_t{1023}, size_t{1025}, size_t{4095}, size_t{4097}, size_t{262143},
                     size_t{262145}, size_t{w - 1}, size_t{w}, size_t{w + 1}}) {
      // A repeat that would not fit in the data is left out. At 19 bits, for example, 10000 +
      // 524287 + 200 is more than 400000, so there the fixed distances do the work.
      if (10000 + d + 200 > data.size()) continue;
      std::copy(data.begin() + 10000, data.begin() + 10200,
                data.begin() + 10000 + static_cast<std::ptrdiff_t>(d));
    }
    QuantumEncoder e(bits);
    uint64_t position = 0;
    bool sawMatch = false;
    for (size_t at = 0; at < data.size(); at += 32768) {
      size_t n = std::min<size_t>(32768, data.size() - at);
      e.EncodeBlock(data.data() + at, n, at + n == data.size());
      uint64_t inBlock = 0;
      // Position counts the folder's bytes before the current token, those of earlier blocks and
      // of earlier tokens in this block, which makes it the furthest a match may reach back.
      for (const QuantumToken& t : e.LastTokens()) {
        if (t.length != 0) {
          sawMatch = true;
          EXPECT_LE(t.offset, position);  // never before the folder's start
          // The encoder's own search stays below the window size, although EncodeTokens also takes
          // an offset equal to it, as the Match(5, 1024) case at 10 bits further down shows.
          EXPECT_LT(t.offset, w);
          EXPECT_GE(t.length, 3u);
          EXPECT_LE(t.length, 259u);
          // Short matches have a reach of their own, whatever the window: length 3 ends at 4096
          // and length 4 at 262144. The repeats planted at 4097 and 262145 lie one past these.
          if (t.length == 3) {
            EXPECT_LE(t.offset, 4096u);
          }
          if (t.length == 4) {
            EXPECT_LE(t.offset, 262144u);
          }
        }
        uint32_t len = t.length ? t.length : 1;
        position += len;
        inBlock += len;
      }
      EXPECT_EQ(inBlock, n);  // no match runs past its block
    }
    EXPECT_TRUE(sawMatch);
  }
}

// Blocks of 32768 bytes that fill `size` bytes of a folder quickly: each is
// 64 random bytes repeated by matches.
std::vector<std::vector<QuantumToken>> FillerBlocks(size_t size, uint32_t seed) {
  // The seed moves on with each block, so that blocks differ and a match with a wrong long offset
  // would not find the same bytes by chance. The size is rounded up to whole blocks.
  std::vector<std::vector<QuantumToken>> blocks;
  for (size_t at = 0; at < size; at += 32768) {
    std::vector<QuantumToken> t;
    for (uint8_t b : qtest::Random(64, seed++)) t.push_back(QuantumToken::Literal(b));
    // 32704 bytes remain after the random ones: 126 matches of 259 give 32634, and the last 70
    // bytes are literals with the values 70 down to 1.
    size_t left = 32768 - 64;
    for (; left >= 259; left -= 259) t.push_back(QuantumToken::Match(259, 64));
    for (; left > 0; --left) t.push_back(QuantumToken::Literal(static_cast<uint8_t>(left)));
    blocks.push_back(t);
  }
  return blocks;
}

TEST_F(QuantumRoundTrip, TokensAtTheFormatsLimits) {
  struct Case {
    int bits;
    size_t before;  // bytes of the folder in earlier blocks
    size_t prefix;  // literals first in the last block
    std::vector<QuantumToken> tail;
  };
  const std::vector<Case> cases = {
      // Selector 2, literal symbol 5.
      {10, 0, 0, {QuantumToken::Literal(0x85)}},
      // Length slot 26, position slot 0: 259 bytes at offset 1.
      {10, 0, 1, {QuantumToken::Match(259, 1)}},
      {10, 0, 1024, {QuantumToken::Match(5, 1024), QuantumToken::Match(3, 1024)}},
      {12, 0, 5000, {QuantumToken::Match(3, 4096), QuantumToken::Match(4, 4096)}},
      {13, 0, 9000, {QuantumToken::Match(3, 4096), QuantumToken::Match(4, 8192)}},
      {19, 1 << 19, 30000, {QuantumToken::Match(4, 29999), QuantumToken::Match(258, 524288)}},
      {20, 1 << 20, 0, {QuantumToken::Match(4, 262144), QuantumToken::Match(200, 1 << 20)}},
      {21, 1 << 21, 0, {QuantumToken::Match(7, 2097152), QuantumToken::Match(3, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Create(c.bits);
    std::vector<std::vector<QuantumToken>> blocks = FillerBlocks(c.before, 7);
    std::vector<QuantumToken> last;
    Bytes prefix = qtest::Random(c.prefix, 4);
    for (uint8_t b : prefix) last.push_back(QuantumToken::Literal(b));
    last.insert(last.end(), c.tail.begin(), c.tail.end());
    blocks.push_back(last);
    std::vector<QuantumToken> all;
    for (const auto& t : blocks) all.insert(all.end(), t.begin(), t.end());
    // All blocks are expanded as one folder, because the tail's matches reach back into the
    // filler. At 21 bits, Match(7, 2097152) reads from the folder's very first byte.
    const Bytes want = Expand(all);
    ASSERT_LE(want.size() - c.before, 32768u);
    QuantumEncoder e(c.bits);
    Bytes got;
    for (const auto& t : blocks) {
      const Bytes block = e.EncodeTokens(t);
      // Only the length of this expansion is used. Expanded without the earlier blocks, its long
      // matches would give zeros, but the number of bytes is still right.
      Bytes out(Expand(t).size());
      uint32_t n = static_cast<uint32_t>(out.size());
      ASSERT_EQ(QuantumDecompress(handle, block.data(), static_cast<uint32_t>(block.size()),
                                  out.data(), &n),
                DecompressOk);
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(got == want);
    ASSERT_EQ(QuantumDestroy(handle), DecompressOk);
    handle = nullptr;
  }
}

TEST_F(QuantumRoundTrip, MatchesOfEveryShapeAroundTheRingsEnd) {
  // A 1 KiB ring: matches of many lengths and offsets (repeating, overlapping
  // by 8 or more, disjoint, reaching the ring's oldest byte), placed so that
  // their source or destination runs across the ring's end.
  const int bits = 10;
  Create(bits);
  QuantumEncoder e(bits);
  std::vector<QuantumToken> all;
  Bytes folder;
  uint32_t x = 7;
  for (int block = 0; block < 12; ++block) {
    std::vector<QuantumToken> tokens;
    size_t length = 0;
    // The last token starts at 2999 at the latest and adds up to 259 bytes, so a block has 3000 to
    // 3258. Twelve of them pass the end of the 1024-byte ring at least 35 times.
    while (length < 3000) {
      x = x * 1103515245u + 12345u;
      const size_t position = folder.size() + length;
      if (position < 8 || x % 5 == 0) {
        tokens.push_back(QuantumToken::Literal(static_cast<uint8_t>(x >> 16)));
        length += 1;
        continue;
      }
      static const uint32_t kOffsets[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 100, 700, 1023, 1024};
      static const uint32_t kLengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 100, 258, 259};
      const uint32_t offset = kOffsets[(x >> 8) % 13];
      const uint32_t n = kLengths[(x >> 12) % 13];
      // An offset from before the folder's start is dropped and drawn again. x has already moved
      // on, so the loop cannot stick on the same choice.
      if (offset > position) continue;
      tokens.push_back(QuantumToken::Match(n, offset));
      length += n;
    }
    SCOPED_TRACE(block);
    // The tokens are expanded onto the whole folder so far, since their matches may begin in
    // earlier blocks; the comparison below then takes just the last length bytes.
    folder = Expand(tokens, folder);
    Bytes blockBytes = e.EncodeTokens(tokens);
    Bytes out(length);
    uint32_t n = static_cast<uint32_t>(length);
    ASSERT_EQ(QuantumDecompress(handle, blockBytes.data(), static_cast<uint32_t>(blockBytes.size()),
                                out.data(), &n),
              DecompressOk);
    ASSERT_TRUE(Bytes(folder.end() - static_cast<std::ptrdiff_t>(length), folder.end()) == out);
  }
}

TEST_F(QuantumRoundTrip, TokensOutsideTheFormatAreRefused) {
  struct Case {
    int bits;
    QuantumToken token;
  };
  // The cases break different rules. 4097 is past the reach of length 3 and past a 12 bit window;
  // 262145 fits a 20 bit window but not length 4; 1025 is one past a 10 bit window. Lengths 2 and
  // 260 lie just outside 3 to 259, and an offset of 0 points at nothing written yet.
  for (Case c : {Case{12, QuantumToken::Match(3, 4097)}, Case{20, QuantumToken::Match(4, 262145)},
                 Case{10, QuantumToken::Match(5, 1025)}, Case{10, QuantumToken::Match(3, 1025)},
                 Case{15, QuantumToken::Match(2, 1)}, Case{15, QuantumToken::Match(260, 1)},
                 Case{15, QuantumToken::Match(10, 0)}}) {
    QuantumEncoder e(c.bits);
    EXPECT_THROW(e.EncodeTokens({QuantumToken::Literal(1), c.token}), std::invalid_argument)
        << c.token.length << "@" << c.token.offset;
  }
  EXPECT_THROW(QuantumEncoder(9), std::invalid_argument);
  EXPECT_THROW(QuantumEncoder(22), std::invalid_argument);
}

TEST_F(QuantumRoundTrip, TheExampleStepsCodeToTheExampleStream) {
  // The steps of the example block; its stream ends in free bits, which the
  // writer sets to zero, so only the bytes before the ending agree.
  std::vector<QuantumToken> tokens;
  for (uint8_t b : {0xBB, 0xB5, 0xB3, 0xB5, 0xB3, 0xA3, 0xBF, 0xB5, 0x8E})
    tokens.push_back(QuantumToken::Literal(b));
  tokens.insert(tokens.end(), {QuantumToken::Match(9, 7), QuantumToken::Literal(0xBB),
                               QuantumToken::Literal(0xA4), QuantumToken::Match(10, 6),
                               QuantumToken::Match(10, 12)});
  QuantumEncoder e(10);
  Bytes block = e.EncodeTokens(tokens);
  const Bytes example = {0x94, 0xCF, 0x77, 0xEB, 0xAB, 0xF0, 0x5C, 0xCD,
                         0x75, 0x81, 0x51, 0x74, 0x24, 0xE6, 0x68, 0xFF};
  // The lengths must agree in full although the last three bytes may differ, so the ending takes
  // the same room in both.
  ASSERT_EQ(block.size(), example.size());
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 13), Bytes(example.begin(), example.begin() + 13));
}

TEST_F(QuantumRoundTrip, EncodingIsDeterministic) {
  Bytes data = qtest::Mixed(100000, 8, 7000);
  qtest::Folder a = qtest::EncodeFolder(16, data), b = qtest::EncodeFolder(16, data);
  EXPECT_EQ(a.blocks, b.blocks);
}

TEST_F(QuantumRoundTrip, CorruptedBlocksFailCleanly) {
  Bytes data = qtest::Mixed(120000, 6, 9000);
  qtest::Folder f = qtest::EncodeFolder(13, data);
  Create(13);
  uint32_t x = 1;
  int failures = 0;
  for (int trial = 0; trial < 300; ++trial) {
    qtest::Folder g = f;
    x = x * 1103515245u + 12345u;
    Bytes& victim = g.blocks[(x >> 8) % g.blocks.size()];
    switch (trial % 3) {
      case 0:
        victim[(x >> 4) % victim.size()] ^= static_cast<uint8_t>(1u << (x % 8));
        break;
      case 1:
        // The new size is always smaller than the old and can be 0, so the decoder also meets an
        // empty block.
        victim.resize((x >> 4) % victim.size());
        break;
      default:
        for (int i = 0; i < 8; ++i) victim[(x >> i) % victim.size()] = static_cast<uint8_t>(x >> 3);
    }
    ASSERT_EQ(QuantumReset(handle), DecompressOk);
    qtest::Decoded d = qtest::DecodeFolder(handle, g);
    for (int32_t r : d.results) ASSERT_TRUE(r == DecompressOk || r == DecompressDataError) << r;
    // Wrong output counts as a failure as much as an error code does, because damage can decode to
    // other bytes. Not all 300 trials need to fail: a byte may, for instance, be overwritten with
    // the value it already had.
    if (!d.AllOk() || d.output != data) ++failures;
  }
  EXPECT_GT(failures, 250);
}

// The block loop built with bit-manipulation instructions (and, where the
// processor has it, the one built for AVX2 as well) and the baseline build
// give the same result, bytes and bits consumed for every block, on intact
// folders of every kind of data and on corrupted ones.
TEST_F(QuantumRoundTrip, BothBuildsOfTheBlockLoopAgree) {
  if (!DecompressHasBitInstructions()) {
    GTEST_SKIP() << "no bit-manipulation instructions here";
  }
  Create(16);
  QuantumState* s = QuantumCurrentState();
  // Kept before decodeWith overwrites the field, so that the AVX2 loop is asked for only where
  // Create found it usable.
  const uint32_t avx2 = s->avx2;
  // Chooses the block loop by writing the decompressor's own state. The flags are set after the
  // reset and before the first block, so one folder is decoded by one loop from start to end.
  const auto decodeWith = [&](uint32_t bitInstructions, const qtest::Folder& g,
                              uint32_t withAvx2 = 0) {
    EXPECT_EQ(QuantumReset(handle), DecompressOk);
    s->bitInstructions = bitInstructions;
    s->avx2 = withAvx2;
    return qtest::DecodeFolder(handle, g);
  };
  std::vector<qtest::Folder> folders;
  for (const qtest::Named& n : qtest::AllKinds(70000, 3))
    folders.push_back(qtest::EncodeFolder(16, n.data));
  const qtest::Folder mixed = qtest::EncodeFolder(16, qtest::Mixed(150000, 8, 7000));
  folders.push_back(mixed);
  uint32_t x = 7;
  for (int trial = 0; trial < 60; ++trial) {
    qtest::Folder g = mixed;
    x = x * 1103515245u + 12345u;
    Bytes& victim = g.blocks[(x >> 8) % g.blocks.size()];
    if (trial % 2 == 0) {
      victim[(x >> 4) % victim.size()] ^= static_cast<uint8_t>(1u << (x % 8));
    } else {
      victim.resize((x >> 4) % victim.size());
    }
    folders.push_back(g);
  }
  int failed = 0;
  for (size_t i = 0; i < folders.size(); ++i) {
    const qtest::Decoded plain = decodeWith(0, folders[i]);
    // Where avx2 is 0 the same loop simply runs twice.
    for (const uint32_t withAvx2 : {0u, avx2}) {
      const qtest::Decoded wide = decodeWith(1, folders[i], withAvx2);
      EXPECT_EQ(wide.results, plain.results) << "folder " << i << " avx2 " << withAvx2;
      EXPECT_EQ(wide.output, plain.output) << "folder " << i << " avx2 " << withAvx2;
      // Equal bits consumed matter beyond equal bytes: a loop could give the right output and
      // still leave the input at another place.
      EXPECT_EQ(wide.consumedBits, plain.consumedBits) << "folder " << i << " avx2 " << withAvx2;
    }
    if (!plain.AllOk()) ++failed;
  }
  // The intact folders decode and most corrupted ones fail, on both builds.
  EXPECT_GT(failed, 40);
  // Relies on the intact folders having been pushed ahead of the damaged copies.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(decodeWith(0, folders[i]).AllOk()) << i;
}

}  // namespace
