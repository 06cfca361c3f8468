// engine_mszip_test.cpp: the engine with compressed folders: MSZIP history
// through the engine's output buffer, decompressor reuse across folders, and
// writer-made cabinets and sets extracted whole.
#include <gtest/gtest.h>

#include "cab/cab.h"
#include "tests/support/engine_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/test_io.h"
#include "writer/cab_writer.h"

using CopyRun = enginerun::Run;
using enginerun::Decoder;
using rawcab::Pattern;

namespace {

class EngineMszipTest : public ::testing::Test {
 protected:
  void SetUp() override { testio::Reset(); }
  void TearDown() override {
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
    EXPECT_EQ(testio::GetStats().doubleCloses, 0u);
  }
};

// Bits in Deflate's order: fields low bit first, Huffman codes high bit first.
struct BitWriter {
  std::vector<uint8_t> bytes{'C', 'K'};
  int used = 8;
  void Bit(int b) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    bytes.back() |= static_cast<uint8_t>(b << used++);
  }
  void Field(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  void Code(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
};

// A final fixed-Huffman block holding one match of length 3 at distance 1
// and the end-of-block code.
std::vector<uint8_t> MatchAtDistanceOne() {
  BitWriter w;
  w.Field(1, 1);  // BFINAL
  w.Field(1, 2);  // fixed Huffman
  w.Code(1, 7);   // length code 257: length 3
  w.Code(0, 5);   // distance code 0: distance 1
  w.Code(0, 7);   // end of block
  return w.bytes;
}

TEST_F(EngineMszipTest, HistoryBeforeTheFolderStartFailsTheFolder) {
  // The block reaches one byte behind the folder's start: corrupt data, not
  // whatever the output buffer holds there.
  rawcab::Cabinet c;
  rawcab::Folder f;
  f.typeCompress = 1;
  rawcab::Block b;
  b.data = MatchAtDistanceOne();
  b.cbUncomp = 3;
  f.blocks.push_back(b);
  c.folders.push_back(f);
  c.files = {{"z", 3, 0, 0}};
  testio::PutFile("z.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  EXPECT_EQ(run.Copy(dec.d, "z.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorDecompressFailed);
}

TEST_F(EngineMszipTest, MatchAtBlockStartRepeatsThePreviousBlocksLastByte) {
  rawcab::Cabinet c;
  rawcab::Folder f;
  f.typeCompress = 1;
  std::vector<uint8_t> first = Pattern(32768, 9);
  // Block 1: a stored Deflate block with 32768 bytes in two stored blocks
  // (a stored block holds at most 65535; one is enough here).
  rawcab::Block b1;
  b1.data = {'C', 'K', 0x01, 0x00, 0x80, 0xFF, 0x7F};
  b1.data.insert(b1.data.end(), first.begin(), first.end());
  b1.cbUncomp = 32768;
  rawcab::Block b2;
  b2.data = MatchAtDistanceOne();
  b2.cbUncomp = 3;
  f.blocks = {b1, b2};
  c.folders.push_back(f);
  c.files = {{"x", 32771, 0, 0}};
  testio::PutFile("x.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "x.cab"), 1) << dec.error.code;
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), 3, first.back());
  EXPECT_EQ(run.outputs["x"], expected);
}

std::vector<uint8_t> MixedData(size_t size, uint32_t seed) {
  std::vector<uint8_t> v = Pattern(size, seed);
  // Compressible stretches between the noise.
  for (size_t i = 0; i < size; i += 4096)
    for (size_t j = i; j < std::min(size, i + 2048); ++j) v[j] = "orbivane "[j % 9];
  return v;
}

TEST_F(EngineMszipTest, FoldersOfTheSameMethodShareOneDecompressor) {
  using cabwriter::Method;
  Method mszip{Method::Mszip, 0};
  std::vector<cabwriter::FolderEntry> folders(2);
  folders[0].method = mszip;
  folders[0].files = {{"a", MixedData(50000, 1)}};
  folders[1].method = mszip;
  folders[1].files = {{"b", MixedData(70000, 2)}};
  auto images = cabwriter::WriteCabinets(folders, {});
  ASSERT_EQ(images.size(), 1u);
  testio::PutFile("two.cab", images[0].bytes);
  uint64_t allocsTwoFolders;
  {
    Decoder dec;
    CopyRun run;
    ASSERT_EQ(run.Copy(dec.d, "two.cab"), 1) << dec.error.code;
    EXPECT_EQ(run.outputs["a"], folders[0].files[0].data);
    EXPECT_EQ(run.outputs["b"], folders[1].files[0].data);
    allocsTwoFolders = testio::GetStats().calls[static_cast<int>(testio::Op::Alloc)];
  }
  // One folder of the same method makes exactly as many allocations: the
  // second folder reused the decompressor and its buffers.
  testio::Reset();
  folders.pop_back();
  testio::PutFile("one.cab", cabwriter::WriteCabinets(folders, {})[0].bytes);
  {
    Decoder dec;
    CopyRun run;
    ASSERT_EQ(run.Copy(dec.d, "one.cab"), 1);
    EXPECT_EQ(testio::GetStats().calls[static_cast<int>(testio::Op::Alloc)], allocsTwoFolders);
  }
}

TEST_F(EngineMszipTest, MethodChangeBetweenFoldersMakesFreshBuffers) {
  using cabwriter::Method;
  std::vector<cabwriter::FolderEntry> folders(3);
  folders[0].method = {Method::Mszip, 0};
  folders[0].files = {{"a", MixedData(40000, 3)}};
  folders[1].method = {Method::None, 0};
  folders[1].files = {{"b", MixedData(40000, 4)}};
  folders[2].method = {Method::Mszip, 0};
  folders[2].files = {{"c", MixedData(40000, 5)}};
  testio::PutFile("m.cab", cabwriter::WriteCabinets(folders, {})[0].bytes);
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "m.cab"), 1) << dec.error.code;
  for (const auto& f : folders) EXPECT_EQ(run.outputs[f.files[0].name], f.files[0].data);
}

// A writer-made set of several cabinets: extracting from the first cabinet
// and then from every later one yields every file exactly once and whole.
TEST_F(EngineMszipTest, WriterSetExtractsWhole) {
  using cabwriter::Method;
  for (Method method : {Method{Method::None, 0}, Method{Method::Mszip, 0}}) {
    testio::Reset();
    std::vector<cabwriter::FolderEntry> folders(2);
    folders[0].method = method;
    folders[1].method = method;
    for (int i = 0; i < 5; ++i)
      folders[i % 2].files.push_back(
          {"file" + std::to_string(i) + ".bin", Pattern(20000 + 15000 * i, 40 + i)});
    cabwriter::CabinetOptions options;
    options.maxCabinetSize = 40000;
    options.cabinetNamePattern = "set%d.cab";
    options.checksums = true;
    options.folderReserveSize = 2;
    options.dataReserveSize = 3;
    auto images = cabwriter::WriteCabinets(folders, options);
    ASSERT_GE(images.size(), 3u);
    for (const auto& image : images) {
      EXPECT_LE(image.bytes.size(), options.maxCabinetSize);
      testio::PutFile("set/" + image.name, image.bytes);
    }
    std::map<std::string, std::vector<uint8_t>> all;
    {
      Decoder dec;
      for (const auto& image : images) {
        CopyRun run;
        ASSERT_EQ(run.Copy(dec.d, image.name, "set/"), 1)
            << image.name << ": " << CabErrorMessage(dec.error.code);
        for (auto& [name, bytes] : run.outputs) {
          EXPECT_EQ(all.count(name), 0u) << name << " extracted twice";
          all[name] = bytes;
        }
      }
    }
    for (const auto& f : folders)
      for (const auto& file : f.files) EXPECT_EQ(all[file.name], file.data) << file.name;
  }
}

}  // namespace
