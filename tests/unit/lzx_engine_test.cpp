// lzx_engine_test.cpp: LZX folders through the whole decoder
// (CabDecoderCopy): writer-made cabinets of every window size, folders that
// switch windows or share one decompressor, a data block that fills the
// engine's input buffer exactly, corrupt data and failing allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cab/cab.h"
#include "tests/support/checked_io_test.h"
#include "tests/support/engine_run.h"
#include "tests/support/lzx_stream.h"
#include "tests/support/raw_cab.h"
#include "tests/support/test_io.h"
#include "writer/cab_writer.h"

using enginerun::Decoder;
using CopyRun = enginerun::Run;

namespace {

class LzxEngineTest : public testio::CheckedIoTest {};

// Mixes compressible and pattern data: each 5000-byte stretch starts with up to 3000 bytes of
// repeated text, which gives the encoder long matches, and keeps the pattern in the rest. The
// result depends only on size and seed.
std::vector<uint8_t> Mixed(size_t size, uint32_t seed) {
  std::vector<uint8_t> v = rawcab::Pattern(size, seed);
  for (size_t i = 0; i < size; i += 5000) {
    for (size_t j = i; j < std::min(size, i + 3000); ++j) v[j] = "lzx window "[j % 11];
  }
  // Plants an x86 call opcode every 777 bytes with the low 16 bits of its own position as
  // little-endian operand; at i = 100 the bytes are E8 64 00 00 00. The bound keeps all five bytes
  // inside the vector, and a size of 0 skips both loops.
  for (size_t i = 100; i + 5 < size; i += 777) {
    v[i] = 0xE8;  // calls for the translation
    v[i + 1] = uint8_t(i);
    v[i + 2] = uint8_t(i >> 8);
    v[i + 3] = 0;
    v[i + 4] = 0;
  }
  return v;
}

TEST_F(LzxEngineTest, WriterCabinetsOfEveryWindowSizeExtract) {
  // With the smaller windows the first file alone is larger than the window: at 16 bits it has
  // 115984 bytes against 65536, so the window has to wrap.
  for (int bits = 15; bits <= 21; ++bits) {
    testio::Reset();
    const std::vector<cabwriter::FileEntry> files = {
        {"first.bin", Mixed(100000 + 999 * bits, bits)},
        {"empty.txt", {}},
        {"dir\\third.bin", Mixed(70001, 100 + bits)}};
    const cabwriter::Method method = cabwriter::Method::Parse("lzx:" + std::to_string(bits));
    testio::PutFile("l.cab", cabwriter::WriteSingleCabinet(files, method));
    Decoder dec;
    CopyRun run;
    ASSERT_EQ(run.Copy(dec.d, "l.cab"), 1) << bits << ": " << CabErrorMessage(dec.error.code);
    for (const auto& f : files) EXPECT_EQ(run.outputs[f.name], f.data) << bits << " " << f.name;
  }
}

TEST_F(LzxEngineTest, WindowChangeMakesANewDecompressorAndSameMethodResets) {
  std::vector<cabwriter::FolderEntry> folders(4);
  // The order matters: 16 to 21 changes the window size, 21 to 21 keeps the method, and mszip then
  // leaves LZX altogether.
  const char* methods[] = {"lzx:16", "lzx:21", "lzx:21", "mszip"};
  for (size_t i = 0; i < folders.size(); ++i) {
    folders[i].method = cabwriter::Method::Parse(methods[i]);
    folders[i].files = {{"f" + std::to_string(i), Mixed(90000 + 1000 * i, 7 + i)}};
  }
  testio::PutFile("w.cab", cabwriter::WriteCabinets(folders, {})[0].bytes);
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "w.cab"), 1) << CabErrorMessage(dec.error.code);
  for (const auto& f : folders) EXPECT_EQ(run.outputs[f.files[0].name], f.files[0].data);
  // The 2 MiB window of the second folder was allocated once, for two folders.
  EXPECT_GE(testio::GetStats().largestAllocation, (1u << 21) + 261);
}

// A data block of exactly the engine's input-buffer size (32768 + 6144
// bytes) whose last symbol ends in its last word: the decoder's look-ahead
// must stay inside the zero padding the engine puts after that buffer.
TEST_F(LzxEngineTest, BlockFillingTheInputBufferExactly) {
  std::vector<uint8_t> main(256 + 8 * 30, 0);
  // The lengths form a complete code: 256 literals of 16 bits take 1/256 of the code space, and
  // the lengths 1 to 8 below take the other 255/256. Each literal therefore costs exactly one
  // 16-bit word.
  for (int s = 0; s < 256; ++s) main[s] = 16;
  for (int k = 1; k <= 8; ++k) main[256 + k - 1] = static_cast<uint8_t>(k);
  const std::vector<uint8_t> lengthTree = lzxtest::FlatLengths(249);
  // Writes the same block header and trees into a scratch stream just to measure their size in
  // bits.
  lzxtest::StreamBuilder probe(15);
  probe.CompressedBlock(1, 0, main, lengthTree);
  // Moving a byte from the raw block to the coded one grows the data by one byte. With W words of
  // trees the total is 16 + rawCount + 2W + 2 * literals. As rawCount is 32768 - literals and
  // literals is 6128 - 2W, this gives 16 + 32768 + 6128 = 38912. The 16 bytes are 28 header bits
  // padded to 32 and three 4-byte offsets. Both counts are even, so the raw block needs no pad
  // byte.
  const uint32_t literals = static_cast<uint32_t>(6128 - 2 * ((probe.Bits().BitCount() + 15) / 16));
  const uint32_t rawCount = 32768 - literals;

  lzxtest::StreamBuilder sb(15);
  sb.Translation(false);
  sb.UncompressedBlock(rawCount, 1, 1, 1);
  std::vector<uint8_t> expected = rawcab::Pattern(rawCount, 3);
  sb.Bits().Raw(expected);
  sb.CompressedBlock(1, literals, main, lengthTree);
  for (uint32_t i = 0; i < literals; ++i) {
    sb.Literal(uint8_t(i * 3));
    expected.push_back(uint8_t(i * 3));
  }
  rawcab::Block block;
  block.data = sb.Bits().Bytes();
  // Guards the sizing above: with any other length the test would no longer reach the end of the
  // buffer.
  ASSERT_EQ(block.data.size(), 38912u);
  block.cbUncomp = 32768;
  rawcab::Cabinet c;
  rawcab::Folder folder;
  // Low byte 3 selects LZX and 0x0F is a 15-bit window, matching the StreamBuilder.
  folder.typeCompress = 0x0F03;
  folder.blocks = {block};
  c.folders = {folder};
  c.files = {{"full", 32768, 0, 0}};
  testio::PutFile("full.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "full.cab"), 1) << CabErrorMessage(dec.error.code);
  EXPECT_EQ(run.outputs["full"], expected);
}

TEST_F(LzxEngineTest, CorruptDataFailsWithDecompressFailed) {
  const std::vector<cabwriter::FileEntry> files = {{"x.bin", Mixed(80000, 5)}};
  cabwriter::CabinetOptions options;
  options.checksums = false;  // let the corruption reach the decompressor
  std::vector<uint8_t> image =
      cabwriter::WriteSingleCabinet(files, cabwriter::Method::Parse("lzx:17"), options);
  int decodedWrongOrFailed = 0;
  for (size_t at = 0x40; at < image.size(); at += image.size() / 23) {
    testio::Reset();
    std::vector<uint8_t> bad = image;
    // XOR with a nonzero value always changes the byte. The hit may land in a cabinet header as
    // well as in compressed data, so both error codes are accepted below.
    bad[at] ^= 0x5A;
    testio::PutFile("bad.cab", bad);
    Decoder dec;
    CopyRun run;
    const int32_t r = run.Copy(dec.d, "bad.cab");
    // Without checksums a flipped byte can also decode to wrong output with a success result,
    // which counts as an effect too. A flip that changes nothing is tolerated.
    if (r == 0) {
      EXPECT_TRUE(dec.error.code == CabErrorDecompressFailed || dec.error.code == CabErrorDamaged)
          << at << ": " << dec.error.code;
      ++decodedWrongOrFailed;
    } else if (run.outputs["x.bin"] != files[0].data) {
      ++decodedWrongOrFailed;
    }
  }
  EXPECT_GT(decodedWrongOrFailed, 0);
  // A block of nothing but an invalid block type fails cleanly.
  testio::Reset();
  rawcab::Cabinet c;
  rawcab::Folder folder;
  folder.typeCompress = 0x1003;
  rawcab::Block block;
  // The first bit turns translation off and the next three give block type 0, which LZX does not
  // define.
  block.data = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  block.cbUncomp = 100;
  folder.blocks = {block};
  c.folders = {folder};
  c.files = {{"y", 100, 0, 0}};
  testio::PutFile("t.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  EXPECT_EQ(run.Copy(dec.d, "t.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorDecompressFailed);
}

TEST_F(LzxEngineTest, FailedAllocationsReportNoMemoryAndLeaveNothing) {
  const std::vector<cabwriter::FileEntry> files = {{"m.bin", Mixed(40000, 9)}};
  const std::vector<uint8_t> image =
      cabwriter::WriteSingleCabinet(files, cabwriter::Method::Parse("lzx:19"));
  // Find how many allocations a good run makes, then fail each in turn.
  testio::PutFile("m.cab", image);
  uint64_t allocs;
  {
    // The scope destroys the decoder before the loop resets testio. The count is read while it is
    // alive and includes allocations made by its construction.
    Decoder dec;
    CopyRun run;
    ASSERT_EQ(run.Copy(dec.d, "m.cab"), 1);
    allocs = testio::GetStats().calls[static_cast<int>(testio::Op::Alloc)];
  }
  // The fault is added once dec exists, so it can only hit a later allocation. Starting at 2
  // relies on every counted allocation from the second on happening inside Copy; a fault that
  // never fired would let Copy return 1 and fail the check.
  for (uint64_t nth = 2; nth <= allocs; ++nth) {
    testio::Reset();
    testio::PutFile("m.cab", image);
    Decoder dec;
    testio::AddFault({testio::Op::Alloc, nth});
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, "m.cab"), 0) << nth;
    EXPECT_EQ(dec.error.code, CabErrorNoMemory) << nth;
  }
}

}  // namespace
