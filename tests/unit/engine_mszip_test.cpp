// engine_mszip_test.cpp: the engine with compressed folders: MSZIP history
// through the engine's output buffer, decompressor reuse across folders, and
// writer-made cabinets and sets extracted whole.
#include <gtest/gtest.h>

#include "cab/cab.h"
#include "tests/support/checked_io_test.h"
#include "tests/support/deflate_bits.h"
#include "tests/support/engine_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/table_case.h"
#include "tests/support/test_io.h"
#include "writer/cab_writer.h"

using CopyRun = enginerun::Run;
using deflatebits::BitWriter;
using enginerun::Decoder;
using rawcab::Pattern;

namespace {

class EngineMszipTest : public testio::CheckedIoTest {};

// A final fixed-Huffman block holding one match of length 3 at distance 1
// and the end-of-block code.
std::vector<uint8_t> MatchAtDistanceOne() {
  BitWriter w({'C', 'K'});
  w.Put(1, 1);      // BFINAL
  w.Put(1, 2);      // fixed Huffman
  w.PutCode(1, 7);  // length code 257: length 3
  w.PutCode(0, 5);  // distance code 0: distance 1
  w.PutCode(0, 7);  // end of block
  return w.Finish();
}

TEST_F(EngineMszipTest, HistoryBeforeTheFolderStartFailsTheFolder) {
  // Folder "z" reaches one byte behind its own start.  Whether it comes
  // first (a fresh output buffer) or after another MSZIP folder of the same
  // decompressor, that is corrupt data, never a byte of an earlier folder
  // or of old heap.
  // The earlier folder fills the whole buffer, so that its last byte is
  // where a match reaching behind a block's start reads from.
  std::vector<uint8_t> full = Pattern(32768, 9);
  full.back() = 0x5A;
  rawcab::Folder earlier;
  earlier.typeCompress = 1;
  rawcab::Block stored;
  stored.data = {'C', 'K', 0x01, 0x00, 0x80, 0xFF, 0x7F};
  stored.data.insert(stored.data.end(), full.begin(), full.end());
  stored.cbUncomp = 32768;
  earlier.blocks.push_back(stored);
  rawcab::Folder reaching;
  reaching.typeCompress = 1;
  rawcab::Block b;
  b.data = MatchAtDistanceOne();
  b.cbUncomp = 3;
  reaching.blocks.push_back(b);
  for (bool afterAnother : {false, true}) {
    TableCase tableCase(afterAnother ? "after another folder" : "first folder");
    rawcab::Cabinet c;
    if (afterAnother) {
      c.folders = {earlier, reaching};
      c.files = {{"e", 32768, 0, 0}, {"z", 3, 0, 1}};
    } else {
      c.folders = {reaching};
      c.files = {{"z", 3, 0, 0}};
    }
    testio::PutFile("z.cab", rawcab::Assemble(c));
    Decoder dec;
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, "z.cab"), 0);
    EXPECT_EQ(dec.error.code, CabErrorDecompressFailed);
    EXPECT_EQ(run.outputs.count("z"), 0u);
    if (afterAnother) {
      EXPECT_EQ(run.outputs["e"], full);
    }
  }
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
    TableCase tableCase(method.kind == Method::None ? "stored" : "MSZIP");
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

// One block of one file, cut by the writer over 2, 3 and 5 cabinets, for
// every method: the first cabinet's walk joins the pieces and extracts the
// file whole, the hook sees every piece where it lands in the joined block,
// and every later cabinet's own walk finds the file continued.
TEST_F(EngineMszipTest, BlockCutOverSeveralCabinetsExtractsWhole) {
  using cabwriter::Method;
  const Method methods[] = {
      {Method::None, 0}, {Method::Mszip, 0}, {Method::Quantum, 15}, {Method::Lzx, 15}};
  std::vector<uint8_t> data = MixedData(30000, 77);
  for (const Method& method : methods) {
    for (size_t pieces : {2u, 3u, 5u}) {
      TableCase tableCase("method " + std::to_string(method.kind) + ", " + std::to_string(pieces) +
                          " pieces");
      std::vector<cabwriter::FolderEntry> folders(1);
      folders[0].method = method;
      folders[0].files = {{"x.bin", data}};
      // The one cabinet is header (36), folder (8), entry (22), block header
      // (8) and the block; every cabinet of a set repeats all but the block
      // and adds names of 17 bytes each way.
      const size_t whole = cabwriter::WriteCabinets(folders, {})[0].bytes.size();
      const size_t block = whole - 36 - 8 - 22 - 8;
      cabwriter::CabinetOptions options;
      options.maxCabinetSize =
          static_cast<uint32_t>((block + 2 * 91 + (pieces - 2) * 108) / pieces + 16);
      auto images = cabwriter::WriteCabinets(folders, options);
      ASSERT_EQ(images.size(), pieces);
      for (const auto& image : images) testio::PutFile(image.name, image.bytes);
      Decoder dec;
      CopyRun run;
      run.needCabinetTries = static_cast<int>(pieces) - 1;
      run.useHook = true;
      ASSERT_EQ(run.Copy(dec.d, images[0].name), 1) << CabErrorMessage(dec.error.code);
      EXPECT_EQ(run.outputs["x.bin"], data);
      std::vector<uint8_t> joined;
      size_t seen = 0;
      for (const auto& h : run.hooks) {
        if (h.kind != CabHookBlock) continue;
        EXPECT_EQ(h.isSplit, 1);
        EXPECT_EQ(h.pieceOffset, joined.size());
        joined.insert(joined.end(), h.data.begin(), h.data.end());
        EXPECT_EQ(h.dataSize, joined.size());
        ++seen;
      }
      EXPECT_EQ(seen, pieces);
      EXPECT_EQ(joined.size(), block);
      for (size_t k = 1; k < images.size(); ++k) {
        CopyRun later;
        ASSERT_EQ(later.Copy(dec.d, images[k].name), 1) << images[k].name;
        EXPECT_EQ(later.Kinds(), (std::vector<int32_t>{CabNotifyCabinetOpened, CabNotifyFileList,
                                                       CabNotifyContinuedFile, CabNotifyFileList}));
      }
    }
  }
}

}  // namespace
