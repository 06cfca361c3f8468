// lzx_roundtrip_test.cpp: the writer's LZX encoder against the LZX
// decompressor, frame by frame: every window size, every block type forced,
// translation on and off, block sizes that run across frames, blocks planned
// across frames with the whole folder known, and varied
// data (text, binaries from /usr/lib, random bytes, runs, x86-like calls).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/lzx/lzx.h"
#include "codecs/lzx/lzx_internal.h"
#include "writer/lzx_encoder.h"
#include "writer/lzx_encoder_internal.h"

using cabwriter::LzxEncoderOptions;
using BlockType = cabwriter::LzxEncoderOptions::BlockType;

namespace {

constexpr uint32_t kFrame = 32768;

void* Alloc(uint32_t size) {
  return malloc(size);
}
void Free(void* p) {
  free(p);
}

// Frame by frame; with `wholeFolder` the encoder is first shown all of the
// data, as the cabinet writer does, and may plan blocks across frames.
std::vector<std::vector<uint8_t>> Encode(int windowBits, const LzxEncoderOptions& options,
                                         const std::vector<uint8_t>& data,
                                         bool wholeFolder = false) {
  auto encoder = cabwriter::MakeLzxEncoder(windowBits, options);
  if (wholeFolder) encoder->BeginFolder(data.data(), data.size());
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at < data.size(); at += kFrame) {
    const size_t n = std::min<size_t>(kFrame, data.size() - at);
    frames.push_back(encoder->EncodeBlock(data.data() + at, n, at + n == data.size()));
  }
  return frames;
}

// Decodes the frames as the engine would: each input in a buffer of the
// engine's input size plus the zero padding, each output 32768 bytes.
// `runOn`, when given, counts the frames that end inside a verbatim or
// aligned-offset block.
::testing::AssertionResult Decodes(int windowBits, const std::vector<std::vector<uint8_t>>& frames,
                                   const std::vector<uint8_t>& data, int* runOn = nullptr) {
  uint32_t block = kFrame, inputSize = 0;
  LzxParams params{1u << windowBits};
  void* handle = nullptr;
  if (LzxCreate(&block, &params, Alloc, Free, &inputSize, &handle, nullptr, nullptr, nullptr,
                nullptr, nullptr) != DecompressOk) {
    return ::testing::AssertionFailure() << "create failed";
  }
  std::vector<uint8_t> input(inputSize + kDecompressInputPadding, 0);
  std::vector<uint8_t> output(kFrame);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (size_t f = 0; f < frames.size(); ++f) {
    if (frames[f].size() > inputSize) {
      result = ::testing::AssertionFailure() << "frame " << f << " too large: " << frames[f].size();
      break;
    }
    memcpy(input.data(), frames[f].data(), frames[f].size());
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kFrame, data.size() - f * kFrame));
    uint32_t length = want;
    const int32_t r = LzxDecompress(handle, input.data(), static_cast<uint32_t>(frames[f].size()),
                                    output.data(), &length);
    if (r != DecompressOk || length != want) {
      result = ::testing::AssertionFailure() << "frame " << f << ": result " << r;
      break;
    }
    const LzxDecoder* d = static_cast<const LzxHandle*>(handle)->decoder;
    if (runOn != nullptr && d->blockRemaining > 0 && d->blockType != LzxBlockUncompressed) {
      ++*runOn;
    }
    if (memcmp(output.data(), data.data() + f * kFrame, want) != 0) {
      size_t i = 0;
      while (output[i] == data[f * kFrame + i]) ++i;
      result = ::testing::AssertionFailure() << "frame " << f << " differs at byte " << i;
      break;
    }
  }
  LzxDestroy(handle);
  return result;
}

uint32_t gSeed = 1;
uint32_t NextRandom() {
  gSeed = gSeed * 1664525u + 1013904223u;
  return gSeed >> 8;
}

std::vector<uint8_t> Text(size_t size) {
  static const char* kWords[] = {"cabinet",  "folder", "the",     "window", "of", "block", "tree",
                                 "offset",   "match",  "literal", "and",    "a",  "frame", "setup",
                                 "Orbivane", "screen", "saver",   "\n",     ", ", ". "};
  std::vector<uint8_t> out;
  gSeed = 7;
  while (out.size() < size) {
    const char* w = kWords[NextRandom() % 20];
    out.insert(out.end(), w, w + strlen(w));
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  gSeed = seed;
  for (auto& b : out) b = uint8_t(NextRandom());
  return out;
}

std::vector<uint8_t> Runs(size_t size) {
  std::vector<uint8_t> out;
  gSeed = 3;
  while (out.size() < size)
    out.insert(out.end(), 1 + NextRandom() % 700, uint8_t(NextRandom() % 4));
  out.resize(size);
  return out;
}

// x86-like: CALL instructions with nearby targets between other bytes, so
// that the call translation has work to do, also near frame ends.
std::vector<uint8_t> Calls(size_t size) {
  std::vector<uint8_t> out;
  gSeed = 11;
  while (out.size() < size) {
    const uint32_t r = NextRandom() % 8;
    if (r < 3) {
      out.push_back(0xE8);
      const int32_t target = static_cast<int32_t>(NextRandom() % 200000) - 100000;
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(target) >> (8 * i)));
    } else {
      out.push_back(uint8_t(0x40 + NextRandom() % 16));
    }
  }
  out.resize(size);
  // 0xE8 bytes in the last 10 bytes of every frame, with operands that the
  // translation would change if it touched them.
  for (size_t f = kFrame; f <= size; f += kFrame) {
    for (size_t k = f - 10; k < f; k += 3) out[k] = 0xE8;
  }
  return out;
}

// A slice of a real binary, or made-up binary when /usr/lib has none.
std::vector<uint8_t> Binary(size_t size) {
  namespace fs = std::filesystem;
  std::vector<uint8_t> best;
  std::error_code ec;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib"}) {
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find(".so") == std::string::npos || !it->is_regular_file(ec)) continue;
      if (it->file_size(ec) < size) continue;
      std::ifstream f(it->path(), std::ios::binary);
      best.resize(size);
      f.read(reinterpret_cast<char*>(best.data()), static_cast<std::streamsize>(size));
      if (f) return best;
    }
  }
  std::vector<uint8_t> out = Calls(size);
  for (size_t i = 0; i < size; i += 7) out[i] = uint8_t(i >> 4);
  return out;
}

std::vector<uint8_t> Mixed(size_t size) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> parts[] = {Text(size / 4), Random(size / 8, 5), Binary(size / 4),
                                        Runs(size / 8), Calls(size / 4)};
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  out.resize(size, 'x');
  return out;
}

TEST(LzxRoundTrip, EveryWindowSizeOnMixedData) {
  const std::vector<uint8_t> data = Mixed(5 * kFrame + 1234);
  for (int bits = 15; bits <= 21; ++bits) {
    const auto frames = Encode(bits, {}, data);
    EXPECT_TRUE(Decodes(bits, frames, data)) << "window bits " << bits;
    size_t total = 0;
    for (const auto& f : frames) total += f.size();
    EXPECT_LT(total, data.size()) << bits;
  }
}

TEST(LzxRoundTrip, EachBlockTypeForcedOnEachKindOfData) {
  const size_t size = 3 * kFrame + 777;
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> sets = {
      {"text", Text(size)},
      {"binary", Binary(size)},
      {"random", Random(size, 9)},
      {"runs", Runs(size)},
      {"calls", Calls(size)},
      {"one byte", {0x42}},
      {"empty-ish", std::vector<uint8_t>(kFrame + 1, 0)}};
  for (BlockType type :
       {BlockType::Automatic, BlockType::Verbatim, BlockType::Aligned, BlockType::Uncompressed}) {
    for (bool translation : {true, false}) {
      LzxEncoderOptions options;
      options.blockType = type;
      options.translation = translation;
      for (const auto& [name, data] : sets) {
        EXPECT_TRUE(Decodes(16, Encode(16, options, data), data))
            << name << " type " << int(type) << " translation " << translation;
      }
    }
  }
}

// What one decoder build gives for a folder's frames: per frame the result,
// the length and the bytes produced, and where the bit reader stopped.
struct FrameTrace {
  std::vector<int32_t> results;
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> output;
  std::vector<uint32_t> readerState;
  bool operator==(const FrameTrace&) const = default;
};

FrameTrace DecodeWithBuild(uint8_t bitInstructions, int windowBits,
                           const std::vector<std::vector<uint8_t>>& frames, size_t dataSize) {
  FrameTrace trace;
  uint32_t block = kFrame, inputSize = 0;
  LzxParams params{1u << windowBits};
  void* handle = nullptr;
  EXPECT_EQ(LzxCreate(&block, &params, Alloc, Free, &inputSize, &handle, nullptr, nullptr, nullptr,
                      nullptr, nullptr),
            DecompressOk);
  if (handle == nullptr) return trace;
  LzxDecoder* d = static_cast<LzxHandle*>(handle)->decoder;
  d->bitInstructions = bitInstructions;
  std::vector<uint8_t> input(inputSize + kDecompressInputPadding, 0);
  std::vector<uint8_t> output(kFrame);
  for (size_t f = 0; f < frames.size(); ++f) {
    const size_t length = std::min<size_t>(frames[f].size(), inputSize);
    memcpy(input.data(), frames[f].data(), length);
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(kFrame, dataSize - f * kFrame));
    memset(output.data(), 0xA5, kFrame);
    trace.results.push_back(
        LzxDecompress(handle, input.data(), static_cast<uint32_t>(length), output.data(), &want));
    trace.lengths.push_back(want);
    trace.output.insert(trace.output.end(), output.begin(), output.end());
    trace.readerState.push_back(static_cast<uint32_t>(d->inputNext - input.data()));
    trace.readerState.push_back(d->bitBuffer);
    trace.readerState.push_back(static_cast<uint32_t>(d->bitsLeft));
    if (trace.results.back() != DecompressOk) {
      EXPECT_EQ(LzxReset(handle), DecompressOk);
    }
  }
  LzxDestroy(handle);
  return trace;
}

// The chunk decoders built with bit-manipulation instructions and the
// baseline build agree frame by frame, on intact folders of each block type
// and on corrupted ones.
TEST(LzxRoundTrip, BothBuildsOfTheChunkDecodersAgree) {
  if (!DecompressHasBitInstructions()) {
    GTEST_SKIP() << "no bit-manipulation instructions here";
  }
  const std::vector<uint8_t> data = Mixed(4 * kFrame + 999);
  int failed = 0;
  for (BlockType type : {BlockType::Verbatim, BlockType::Aligned, BlockType::Automatic}) {
    LzxEncoderOptions options;
    options.blockType = type;
    const auto frames = Encode(17, options, data);
    const FrameTrace intact = DecodeWithBuild(0, 17, frames, data.size());
    EXPECT_EQ(DecodeWithBuild(1, 17, frames, data.size()), intact) << int(type);
    EXPECT_TRUE(Decodes(17, frames, data)) << int(type);
    uint32_t x = 5;
    for (int trial = 0; trial < 40; ++trial) {
      auto corrupt = frames;
      x = x * 1103515245u + 12345u;
      std::vector<uint8_t>& victim = corrupt[(x >> 8) % corrupt.size()];
      if (trial % 2 == 0) {
        victim[(x >> 4) % victim.size()] ^= static_cast<uint8_t>(1u << (x % 8));
      } else {
        victim.resize((x >> 4) % victim.size());
      }
      const FrameTrace plain = DecodeWithBuild(0, 17, corrupt, data.size());
      EXPECT_EQ(DecodeWithBuild(1, 17, corrupt, data.size()), plain)
          << "type " << int(type) << " trial " << trial;
      for (int32_t r : plain.results) failed += r == DecompressDataError;
    }
  }
  EXPECT_GT(failed, 60);
}

TEST(LzxRoundTrip, BlocksRunningAcrossFrames) {
  const std::vector<uint8_t> data = Mixed(6 * kFrame + 4321);
  const std::vector<std::vector<uint32_t>> sizeSets = {
      {50001},               // odd blocks ending anywhere
      {32767, 0, 32769},     // an empty block, and ends one byte either side of a frame
      {1, 2, 3, 65536 * 3},  // tiny blocks, then one over several frames
      {100000},
  };
  for (BlockType type :
       {BlockType::Automatic, BlockType::Verbatim, BlockType::Aligned, BlockType::Uncompressed}) {
    for (const auto& sizes : sizeSets) {
      LzxEncoderOptions options;
      options.blockType = type;
      options.blockSizes = sizes;
      for (int bits : {15, 17, 21}) {
        EXPECT_TRUE(Decodes(bits, Encode(bits, options, data), data))
            << "type " << int(type) << " first size " << sizes[0] << " bits " << bits;
      }
    }
  }
}

TEST(LzxRoundTrip, KnowingTheFolderLetsCodedBlocksRunAcrossFrames) {
  std::vector<uint8_t> data = Text(9 * kFrame);
  const std::vector<uint8_t> mixed = Mixed(5 * kFrame + 777);
  data.insert(data.end(), mixed.begin(), mixed.end());
  for (BlockType type : {BlockType::Automatic, BlockType::Verbatim, BlockType::Aligned}) {
    LzxEncoderOptions options;
    options.blockType = type;
    for (int bits : {15, 18, 21}) {
      int apart = 0, planned = 0;
      EXPECT_TRUE(Decodes(bits, Encode(bits, options, data), data, &apart));
      const auto frames = Encode(bits, options, data, true);
      EXPECT_TRUE(Decodes(bits, frames, data, &planned));
      EXPECT_EQ(apart, 0);
      // Uniform text pays for one block over many frames.
      EXPECT_GE(planned, 4) << "type " << int(type) << " bits " << bits;
      EXPECT_EQ(frames, Encode(bits, options, data, true));
    }
  }
}

TEST(LzxRoundTrip, OddStoredBlockAtAFrameEndPutsItsPadInTheNextDataBlock) {
  LzxEncoderOptions options;
  options.blockType = BlockType::Uncompressed;
  options.blockSizes = {1, 32767, 40000};  // the second ends with the first frame
  const std::vector<uint8_t> data = Random(3 * kFrame, 21);
  const auto frames = Encode(15, options, data);
  EXPECT_TRUE(Decodes(15, frames, data));
  // Frame 2: the pad byte, the third block's header (32 bits) and registers
  // (12 bytes), then its raw bytes.
  ASSERT_EQ(frames[1].size(), 1 + 4 + 12 + kFrame);
  EXPECT_EQ(frames[1][0], 0);
  EXPECT_EQ(frames[1][17], data[kFrame]);
}

TEST(LzxRoundTrip, ManyFramesWithTheSmallestWindow) {
  // 64 frames: the window wraps at every one of them.
  std::vector<uint8_t> data;
  for (int i = 0; i < 16; ++i) {
    const std::vector<uint8_t> m = Mixed(4 * kFrame);
    data.insert(data.end(), m.begin(), m.end());
  }
  for (size_t i = 0; i < data.size(); i += 4099) data[i] ^= 0x5A;  // no exact repeats
  EXPECT_TRUE(Decodes(15, Encode(15, {}, data), data));
}

TEST(LzxRoundTrip, TranslationSizesAndPositions) {
  const std::vector<uint8_t> data = Calls(4 * kFrame + 99);
  for (uint32_t size : {1u, 1000u, 100000u, 12000000u, 0x7FFFFFFFu}) {
    LzxEncoderOptions options;
    options.translationSize = size;
    EXPECT_TRUE(Decodes(17, Encode(17, options, data), data)) << size;
  }
}

TEST(LzxRoundTrip, OutputIsDeterministic) {
  const std::vector<uint8_t> data = Mixed(2 * kFrame + 5);
  EXPECT_EQ(Encode(18, {}, data), Encode(18, {}, data));
}

// Random bytes with a copy of `length` earlier bytes every 16: the copies
// pay as matches only when the finder sees them.  Matches of three to five
// bytes come from its newest-position tables, longer ones from its chains.
TEST(LzxEncoder, FindsShortAndLongMatchesWithAnyChainLength) {
  const size_t size = 3 * kFrame + 100;
  const std::vector<uint8_t> noise = Random(size, 71);
  size_t noiseBytes = 0;
  for (const auto& f : Encode(16, {}, noise)) noiseBytes += f.size();
  for (uint32_t length : {3u, 4u, 5u, 12u}) {
    std::vector<uint8_t> data = noise;
    for (size_t at = 4096; at + length <= size; at += 16) {
      const size_t distance = 40 + (at * 7) % 2000;
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at - distance), length,
                  data.begin() + static_cast<ptrdiff_t>(at));
    }
    for (int chain : {0, 1, 64}) {
      for (int bits : {16, 21}) {
        LzxEncoderOptions options;
        options.chainLength = chain;
        const auto frames = Encode(bits, options, data, true);
        EXPECT_TRUE(Decodes(bits, frames, data)) << length << " " << chain << " " << bits;
        size_t total = 0;
        for (const auto& f : frames) total += f.size();
        EXPECT_LT(total, noiseBytes * 97 / 100) << length << " " << chain << " " << bits;
      }
    }
  }
}

// The finder keeps only the newest positions of each hash bucket, so these
// are its edges: a copy from almost a whole window back, and one string
// repeated far more often than a bucket holds, with different bytes after
// each repeat (older entries are overwritten, the newest must still be
// found) - each must pay as matches and decode.
TEST(LzxEncoder, FindsCopiesFromTheWholeWindowAndPastFullBuckets) {
  for (int bits : {15, 16, 18, 21}) {
    const uint32_t window = 1u << bits;
    // Random() repeats after 64 KiB; this noise does not within the test.
    std::vector<uint8_t> noise(window + 2 * kFrame);
    gSeed = 90 + bits;
    for (auto& byte : noise) byte = static_cast<uint8_t>(NextRandom() >> 16);
    size_t noiseBytes = 0;
    for (const auto& f : Encode(bits, {}, noise, true)) noiseBytes += f.size();
    // A copy of 3000 bytes from window - 100 back.
    std::vector<uint8_t> far = noise;
    const size_t at = window + kFrame;
    std::copy_n(far.begin() + static_cast<ptrdiff_t>(at - (window - 100)), 3000,
                far.begin() + static_cast<ptrdiff_t>(at));
    const auto farFrames = Encode(bits, {}, far, true);
    EXPECT_TRUE(Decodes(bits, farFrames, far)) << bits;
    size_t farBytes = 0;
    for (const auto& f : farFrames) farBytes += f.size();
    EXPECT_LT(farBytes + 2500, noiseBytes) << bits;
    // "abcdefgh" and 24 bytes of the noise, 200 times over, then the last
    // such 32 bytes again.
    std::vector<uint8_t> repeats = noise;
    for (size_t k = 0; k < 200; ++k) memcpy(repeats.data() + 4096 + 32 * k, "abcdefgh", 8);
    std::copy_n(repeats.begin() + 4096 + 32 * 199, 32, repeats.begin() + 4096 + 32 * 200 + 5000);
    const auto repeatFrames = Encode(bits, {}, repeats, true);
    EXPECT_TRUE(Decodes(bits, repeatFrames, repeats)) << bits;
    size_t repeatBytes = 0;
    for (const auto& f : repeatFrames) repeatBytes += f.size();
    // Each repeat saves a few bytes, the last copy nearly all of its 32.
    EXPECT_LT(repeatBytes + 600, noiseBytes) << bits;
  }
}

TEST(LzxEncoder, RefusesBadParametersAndUse) {
  EXPECT_THROW(cabwriter::MakeLzxEncoder(14), std::invalid_argument);
  EXPECT_THROW(cabwriter::MakeLzxEncoder(22), std::invalid_argument);
  LzxEncoderOptions zero;
  zero.translationSize = 0;
  EXPECT_THROW(cabwriter::MakeLzxEncoder(15, zero), std::invalid_argument);
  LzxEncoderOptions sizes;
  sizes.blockSizes = {5, 0};
  EXPECT_THROW(cabwriter::MakeLzxEncoder(15, sizes), std::invalid_argument);
  LzxEncoderOptions chain;
  chain.chainLength = -1;
  EXPECT_THROW(cabwriter::MakeLzxEncoder(15, chain), std::invalid_argument);
  auto encoder = cabwriter::MakeLzxEncoder(15);
  EXPECT_LT(encoder->MaxFolderBytes(), 256ull << 20);
  EXPECT_GT(encoder->MaxFolderBytes(), 0u);
  const std::vector<uint8_t> data(100, 1);
  EXPECT_THROW(encoder->EncodeBlock(data.data(), 100, false), std::invalid_argument);
  // Given the folder, only its bytes in order are accepted.
  const std::vector<uint8_t> folder(2 * kFrame, 2);
  auto planned = cabwriter::MakeLzxEncoder(15);
  planned->BeginFolder(folder.data(), folder.size());
  EXPECT_THROW(planned->EncodeBlock(folder.data() + 1, kFrame, false), std::invalid_argument);
  EXPECT_NO_THROW(planned->EncodeBlock(folder.data(), kFrame, false));
  EXPECT_THROW(planned->BeginFolder(folder.data(), folder.size()), std::invalid_argument);
}

// The encoder's streams stay inside what every reader reads alike: no
// distance above the window size minus 4, no one-code or empty trees.  The
// decoder's state after each frame tells: trees are complete codes (they
// were built), and an explicit distance never exceeds the limit.
TEST(LzxEncoder, DistancesStayBelowTheWindowSizeMinusFour) {
  // A pattern that repeats exactly every windowSize - 2 bytes: the natural
  // match lies just beyond the limit.
  const uint32_t window = 1u << 15;
  std::vector<uint8_t> unit = Random(window - 2, 33);
  std::vector<uint8_t> data;
  for (int i = 0; i < 4; ++i) data.insert(data.end(), unit.begin(), unit.end());
  LzxEncoderOptions options;
  options.translation = false;
  const auto frames = Encode(15, options, data);
  ASSERT_TRUE(Decodes(15, frames, data));
  // Decode again, watching R0 after every frame: every distance used ends up
  // in R0 at some point of a match-rich stream, and it never passes the limit.
  uint32_t block = kFrame, inputSize = 0;
  LzxParams params{window};
  void* handle = nullptr;
  ASSERT_EQ(LzxCreate(&block, &params, Alloc, Free, &inputSize, &handle, nullptr, nullptr, nullptr,
                      nullptr, nullptr),
            DecompressOk);
  LzxDecoder* d = static_cast<LzxHandle*>(handle)->decoder;
  std::vector<uint8_t> input(inputSize + kDecompressInputPadding, 0), out(kFrame);
  for (size_t f = 0; f < frames.size(); ++f) {
    memcpy(input.data(), frames[f].data(), frames[f].size());
    uint32_t length = static_cast<uint32_t>(std::min<size_t>(kFrame, data.size() - f * kFrame));
    ASSERT_EQ(LzxDecompress(handle, input.data(), static_cast<uint32_t>(frames[f].size()),
                            out.data(), &length),
              DecompressOk);
    EXPECT_LE(d->R0, window - 4);
    EXPECT_LE(d->R1, window - 4);
    EXPECT_LE(d->R2, window - 4);
  }
  LzxDestroy(handle);
}

}  // namespace

// ---- The encoder's tree coding -------------------------------------------------

namespace {

// The pre-tree symbols WriteLengths sent, read back with the decoder's own
// table builder, and the lengths LzxReadLengths gets from the same bits.
struct SentLengths {
  int preTreeCodes = 0;  // pre-tree symbols with a code
  std::vector<int> symbols;
  std::vector<uint8_t> lengths;
  bool ok = false;
};

SentLengths WriteAndRead(const std::vector<uint8_t>& lengths,
                         const std::vector<uint8_t>& previous) {
  std::vector<uint8_t> bytes;
  cabwriter::lzxenc::BitSink sink(&bytes);
  const uint64_t bits =
      cabwriter::lzxenc::WriteLengths(&sink, lengths.data(), previous.data(), lengths.size());
  sink.PadToWord();
  EXPECT_EQ((bits + 15) / 16 * 2, bytes.size());
  std::vector<uint8_t> input(bytes.size() + 16, 0);
  memcpy(input.data(), bytes.data(), bytes.size());
  SentLengths sent;
  std::vector<uint8_t> record(sizeof(LzxDecoder), 0);
  LzxDecoder* d = reinterpret_cast<LzxDecoder*>(record.data());
  // First pass: the symbols.
  d->inputNext = input.data();
  d->inputEnd = input.data() + bytes.size() + 4;
  LzxPrime(d);
  uint8_t pre[20];
  for (auto& l : pre) {
    l = static_cast<uint8_t>(LzxGetBits(d, 4));
    sent.preTreeCodes += l != 0;
  }
  int16_t table[256];
  int16_t nodes[40][2];
  if (!LzxBuildTable(20, pre, 8, table, nodes)) return sent;
  size_t i = 0;
  while (i < lengths.size()) {
    const int c = LzxDecodeSymbol(d, table, nodes, pre, 8);
    sent.symbols.push_back(c);
    if (c <= 16) {
      ++i;
    } else if (c == 17) {
      i += LzxGetBits(d, 4) + 4;
    } else if (c == 18) {
      i += LzxGetBits(d, 5) + 20;
    } else {
      i += LzxGetBits(d, 1) + 4;
      LzxDecodeSymbol(d, table, nodes, pre, 8);
    }
  }
  // Second pass: the decoder's reading.
  memset(record.data(), 0, record.size());
  d->inputNext = input.data();
  d->inputEnd = input.data() + bytes.size() + 4;
  LzxPrime(d);
  sent.lengths.assign(lengths.size(), 0xEE);
  sent.ok = LzxReadLengths(d, static_cast<uint32_t>(lengths.size()), previous.data(),
                           sent.lengths.data()) &&
            i == lengths.size();
  return sent;
}

}  // namespace

TEST(LzxEncoderTrees, LengthsUseEveryRunCodeWhereItPays) {
  // Literals of a text block, as the decoder would see them: long runs of
  // unused symbols, short ones, runs of equal lengths, and stretches equal
  // to the previous block's.
  std::vector<uint8_t> lengths(256, 0), previous(256, 0);
  for (int s = 32; s < 127; ++s) lengths[s] = static_cast<uint8_t>(5 + s % 5);
  for (int s = 65; s < 70; ++s) lengths[s] = 7;  // five equal lengths
  for (int s = 140; s < 146; ++s) lengths[s] = 12;
  for (int s = 0; s < 256; ++s) previous[s] = s < 100 ? lengths[s] : static_cast<uint8_t>(s % 3);
  const SentLengths sent = WriteAndRead(lengths, previous);
  ASSERT_TRUE(sent.ok);
  EXPECT_EQ(sent.lengths, lengths);
  auto uses = [&](int c) {
    return std::find(sent.symbols.begin(), sent.symbols.end(), c) != sent.symbols.end();
  };
  EXPECT_TRUE(uses(17));
  EXPECT_TRUE(uses(18));
  EXPECT_TRUE(uses(19));
  EXPECT_TRUE(uses(0));  // unchanged lengths
}

TEST(LzxEncoderTrees, AnyLengthsRoundTripAndThePreTreeIsNeverEmptyOrSingle) {
  gSeed = 77;
  for (int round = 0; round < 200; ++round) {
    const size_t n = round % 3 == 0 ? 249 : (round % 3 == 1 ? 256 : 400);
    std::vector<uint8_t> lengths(n), previous(n);
    const int style = round % 4;
    for (size_t i = 0; i < n; ++i) {
      lengths[i] = style == 0 ? 0 : uint8_t(NextRandom() % (style == 1 ? 2 : 17));
      previous[i] = style == 3 ? lengths[i] : uint8_t(NextRandom() % 17);
    }
    const SentLengths sent = WriteAndRead(lengths, previous);
    ASSERT_TRUE(sent.ok) << round;
    EXPECT_EQ(sent.lengths, lengths) << round;
    EXPECT_GE(sent.preTreeCodes, 2) << round;
  }
}

TEST(LzxEncoderTrees, HuffmanLengthsRespectTheLimitAndAreComplete) {
  std::vector<uint32_t> freq(656);
  for (size_t i = 0; i < freq.size(); ++i) freq[i] = i < 30 ? 1u << (i % 24) : (i % 7 == 0);
  for (int limit : {7, 15, 16}) {
    std::vector<uint32_t> f = freq;
    if (limit == 7) f.resize(8);
    cabwriter::lzxenc::EnsureTwoSymbols(&f);
    const std::vector<uint8_t> lengths = cabwriter::lzxenc::HuffmanLengths(f, limit);
    uint64_t kraft = 0;
    for (size_t s = 0; s < f.size(); ++s) {
      EXPECT_LE(lengths[s], limit);
      EXPECT_EQ(lengths[s] == 0, f[s] == 0) << s;
      if (lengths[s]) kraft += uint64_t{1} << (limit - lengths[s]);
    }
    EXPECT_EQ(kraft, uint64_t{1} << limit) << limit;
  }
  // Without a limit in the way the code is optimal: the same total as
  // merging the two lightest weights until one is left, with frequencies of
  // up to four bytes, so every byte of them orders the symbols.
  for (uint32_t scale : {1u, 300u, 70000u, 20000000u}) {
    std::vector<uint32_t> f(300);
    for (size_t i = 0; i < f.size(); ++i) {
      f[i] = i % 5 == 0 ? 0 : static_cast<uint32_t>((i * 7919) % 97 + 1) * scale;
    }
    f[3] = 0xF0000000u / 64;
    const std::vector<uint8_t> lengths = cabwriter::lzxenc::HuffmanLengths(f, 32);
    uint64_t bits = 0;
    std::vector<uint64_t> weights;
    for (size_t s = 0; s < f.size(); ++s) {
      bits += uint64_t{f[s]} * lengths[s];
      if (f[s] != 0) weights.push_back(f[s]);
    }
    uint64_t merged = 0;
    std::sort(weights.begin(), weights.end());
    while (weights.size() > 1) {
      const uint64_t w = weights[0] + weights[1];
      merged += w;
      weights.erase(weights.begin(), weights.begin() + 2);
      weights.insert(std::upper_bound(weights.begin(), weights.end(), w), w);
    }
    EXPECT_EQ(bits, merged) << scale;
  }
  std::vector<uint32_t> one(20, 0);
  one[7] = 5;
  cabwriter::lzxenc::EnsureTwoSymbols(&one);
  const std::vector<uint8_t> l = cabwriter::lzxenc::HuffmanLengths(one, 15);
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[7], 1);
}
