// quantum_cab_test.cpp: Quantum folders through the extraction engine
// (CabDecoderCopy): hand-assembled blocks, the writer's cabinets for every
// window size, folder changes, the paged window, and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/quantum/quantum_state.h"
#include "tests/support/engine_run.h"
#include "tests/support/quantum_support.h"
#include "tests/support/raw_cab.h"
#include "tests/support/test_io.h"
#include "writer/cab_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cabwriter::FileEntry;
using cabwriter::FolderEntry;
using cabwriter::Method;

// Extract is the one place here that runs the decoder; ExpectExtracts adds the checks for success.
// TearDown applies to failed copies too, so they must release all they took.
class QuantumCab : public ::testing::Test {
 protected:
  void SetUp() override { testio::Reset(); }
  void TearDown() override { EXPECT_TRUE(testio::Clean()) << testio::Leftovers(); }

  // Extracts "q.cab"; returns CabDecoderCopy's result and the error code.
  int32_t Extract(const Bytes& cabinet, int32_t* code, enginerun::Run* run) {
    testio::PutFile("q.cab", cabinet);
    // The decoder lives for one call only, so its error code is copied out before it goes; the
    // outputs stay readable because the caller owns run.
    enginerun::Decoder decoder;
    int32_t r = run->Copy(decoder.d, "q.cab");
    *code = decoder.error.code;
    return r;
  }
  void ExpectExtracts(const Bytes& cabinet, const std::vector<FileEntry>& files) {
    enginerun::Run run;
    int32_t code = 0;
    ASSERT_EQ(Extract(cabinet, &code, &run), 1) << CabErrorMessage(code);
    for (const FileEntry& f : files) {
      auto it = run.outputs.find(f.name);
      // Uses find() rather than operator[], which would create an empty entry and so let a missing
      // "empty" file pass as extracted.
      ASSERT_NE(it, run.outputs.end()) << f.name;
      EXPECT_TRUE(it->second == f.data) << f.name;
    }
  }
};

FileEntry Entry(const std::string& name, Bytes data) {
  FileEntry f;
  f.name = name;
  f.data = std::move(data);
  return f;
}

rawcab::Block QBlock(Bytes data, uint16_t cbUncomp) {
  rawcab::Block b;
  b.data = std::move(data);
  b.cbUncomp = cbUncomp;
  return b;
}

// The sizes add up to 260001 bytes. That is more than a 2^17 window (131072), so windows up to
// that size wrap, while one of 2^18 (262144) or more holds the whole folder. The empty and the
// one-byte file are the edge cases of cutting the output into files.
std::vector<FileEntry> SampleFiles(uint32_t seed) {
  return {Entry("text.txt", qtest::Text(90000, seed)),    Entry("lib.so", qtest::Binary(70000)),
          Entry("noise.bin", qtest::Random(40000, seed)), Entry("empty", {}),
          Entry("runs.dat", qtest::Runs(60000, seed)),    Entry("one", {0x85})};
}

TEST_F(QuantumCab, HandAssembledExampleBlocks) {
  // The two-block example folder, window 2^10, as a cabinet of its own.
  rawcab::Cabinet c;
  rawcab::Folder folder;
  // 0x0A in the high byte is the window exponent 10, and 2 in the low byte selects Quantum.
  folder.typeCompress = 0x0A02;
  folder.blocks.push_back(QBlock({0x94, 0xCF, 0x77, 0xEB, 0xAB, 0xF0, 0x5C, 0xCD, 0x75, 0x81, 0x51,
                                  0x74, 0x24, 0xE6, 0x68, 0xFF},
                                 40));
  folder.blocks.push_back(QBlock({0x25, 0x54, 0x77, 0xAE, 0xDE, 0x43, 0xF4, 0x2E, 0xBD, 0x51}, 24));
  c.folders.push_back(folder);
  // 64 is the sum of the two blocks' sizes, 40 + 24, so the file runs across the block boundary.
  c.files.push_back({"example", 64, 0, 0});
  enginerun::Run run;
  int32_t code = 0;
  ASSERT_EQ(Extract(rawcab::Assemble(c), &code, &run), 1) << CabErrorMessage(code);
  const Bytes want = {0xBB, 0xB5, 0xB3, 0xB5, 0xB3, 0xA3, 0xBF, 0xB5, 0x8E, 0xB3, 0xB5, 0xB3, 0xA3,
                      0xBF, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4,
                      0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xB5,
                      0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xB5, 0x8E, 0xB3, 0xB5, 0xBB, 0xA4, 0xA6, 0xB0,
                      0x91, 0xBB, 0xA4, 0xA6, 0xB0, 0x91, 0xBB, 0xA4, 0xA6, 0xB0, 0xA3, 0x9C};
  EXPECT_EQ(run.outputs["example"], want);
}

TEST_F(QuantumCab, EveryWindowSizeThroughCabDecoderCopy) {
  const std::vector<FileEntry> files = SampleFiles(1);
  for (int bits = 10; bits <= 21; ++bits) {
    SCOPED_TRACE(bits);
    Method m = Method::Parse("quantum:" + std::to_string(bits));
    ExpectExtracts(cabwriter::WriteSingleCabinet(files, m), files);
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
}

TEST_F(QuantumCab, FoldersResetOrReplaceTheDecoder) {
  // Same method twice (a reset), another window (destroy, create), another
  // method, and back.
  std::vector<FolderEntry> folders;
  std::vector<FileEntry> all;
  const char* methods[] = {"quantum:15", "quantum:15", "quantum:12",
                           "mszip",      "quantum:21", "quantum:21"};
  uint32_t seed = 10;
  for (const char* method : methods) {
    FolderEntry f;
    f.method = Method::Parse(method);
    // The seed is part of the name because outputs are looked up by name, and two folders with the
    // same method would otherwise clash. It rises by 2 per folder since the .b file uses seed + 1.
    f.files = {Entry(std::string(method) + "-" + std::to_string(seed) + ".a",
                     qtest::Mixed(50000, seed, 3000)),
               Entry(std::string(method) + "-" + std::to_string(seed) + ".b",
                     qtest::Text(20000, seed + 1))};
    all.insert(all.end(), f.files.begin(), f.files.end());
    folders.push_back(f);
    seed += 2;
  }
  auto images = cabwriter::WriteCabinets(folders, {});
  ASSERT_EQ(images.size(), 1u);
  ExpectExtracts(images[0].bytes, all);
}

TEST_F(QuantumCab, ThePagedWindowThroughTheEngine) {
  const std::vector<FileEntry> files = SampleFiles(2);
  const Bytes cabinet = cabwriter::WriteSingleCabinet(files, Method::Parse("quantum:17"));
  for (int buffers : {3, 7, -1}) {
    SCOPED_TRACE(buffers);
    // Drops the previous round's rule and counts; the check for exactly one spill open is meant
    // per round.
    testio::Reset();
    auto granted = std::make_shared<int>(0);
    // Returning true refuses a request. The full 2^17 window is refused, which leads to the spill
    // file, and page buffers are refused once the quota is used up: with buffers == 3 the counter
    // reads 0, 1, 2 for the granted ones and 3 at the first refusal. -1 sets no quota. The counter
    // is held by pointer so that copies of the rule count together.
    testio::SetAllocRule([=](uint32_t size) {
      if (size == (1u << 17)) return true;
      return size == sizeof(QuantumPageBuffer) && buffers >= 0 && (*granted)++ >= buffers;
    });
    enginerun::Run run;
    int32_t code = 0;
    int32_t r = Extract(cabinet, &code, &run);
    EXPECT_EQ(testio::GetStats().spillOpens, 1u);
    // Three buffers may meet the page-replacement limit; more never do.
    if (buffers == 3 && r == 0) {
      EXPECT_EQ(code, CabErrorDecompressFailed);
    } else {
      ASSERT_EQ(r, 1) << CabErrorMessage(code);
      for (const FileEntry& f : files) EXPECT_TRUE(run.outputs[f.name] == f.data) << f.name;
    }
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
}

TEST_F(QuantumCab, ASpillFileThatCannotBeOpenedIsNoMemory) {
  const std::vector<FileEntry> files = {Entry("a", qtest::Text(5000, 3))};
  const Bytes cabinet = cabwriter::WriteSingleCabinet(files, Method::Parse("quantum:16"));
  testio::SetAllocRule([](uint32_t size) { return size == (1u << 16); });
  // Find the spill request's place among the opens, then refuse just it.
  {
    // A trial run with the same rule and no fault: it shows that extraction succeeds through the
    // spill file and records the order of the opens.
    enginerun::Run run;
    int32_t code = 0;
    ASSERT_EQ(Extract(cabinet, &code, &run), 1);
  }
  size_t nth = 0;
  while (nth < testio::Opens().size() && testio::Opens()[nth].name != "*") ++nth;
  ASSERT_LT(nth, testio::Opens().size());
  // The second run must start from the same state as the first, so that its opens come in the same
  // order and nth still points at the spill request. The rule is set again for that reason.
  testio::Reset();
  testio::SetAllocRule([](uint32_t size) { return size == (1u << 16); });
  // nth counts from 0 and the fault's position from 1, hence nth + 1.
  testio::AddFault({testio::Op::Open, nth + 1, testio::FaultMode::Fail, false});
  enginerun::Run run;
  int32_t code = 0;
  EXPECT_EQ(Extract(cabinet, &code, &run), 0);
  EXPECT_EQ(code, CabErrorNoMemory);
  EXPECT_EQ(testio::Opens()[nth].name, "*");
}

TEST_F(QuantumCab, CorruptBlocksAreDecompressFailures) {
  cabwriter::CabinetOptions options;
  options.checksums = false;  // let the damage reach the decompressor
  const std::vector<FileEntry> files = {Entry("a", qtest::Mixed(120000, 4, 5000))};
  const Bytes good = cabwriter::WriteSingleCabinet(files, Method::Parse("quantum:14"), options);
  int failures = 0;
  // Starts at 200 to leave the headers at the front alone, then takes about 40 evenly spaced
  // positions.
  for (size_t at = 200; at < good.size(); at += good.size() / 40) {
    Bytes bad = good;
    bad[at] ^= 0x5A;
    enginerun::Run run;
    int32_t code = 0;
    // A changed byte may still decode, to wrong output; that round is let through. The final check
    // only wants more than 30 of the positions rejected.
    if (Extract(bad, &code, &run) == 0) {
      ++failures;
      EXPECT_EQ(code, CabErrorDecompressFailed) << at;
    }
  }
  EXPECT_GT(failures, 30);
}

TEST_F(QuantumCab, TheLargestBlockTheEngineAccepts) {
  // 43008 bytes of input (32768 + 10240) for one 32768-byte block: whatever
  // the bytes, it decodes or fails as a decompression failure.
  for (uint32_t seed : {1u, 2u, 3u}) {
    rawcab::Cabinet c;
    rawcab::Folder folder;
    folder.typeCompress = 0x1502;
    folder.blocks.push_back(
        QBlock(seed == 3 ? Bytes(43008, 0) : rawcab::Pattern(43008, seed), 32768));
    c.folders.push_back(folder);
    c.files.push_back({"big", 32768, 0, 0});
    enginerun::Run run;
    int32_t code = 0;
    int32_t r = Extract(rawcab::Assemble(c), &code, &run);
    if (r == 0) {
      EXPECT_EQ(code, CabErrorDecompressFailed);
    } else {
      EXPECT_EQ(run.outputs["big"].size(), 32768u);
    }
    // One byte more is refused before the decompressor sees it.
    folder.blocks[0].data.push_back(0);
    // c holds its own copy of the folder, so the longer block (43009 bytes) has to be stored back.
    // The error code, Damaged instead of DecompressFailed, tells this refusal from one by the
    // decompressor.
    c.folders[0] = folder;
    EXPECT_EQ(Extract(rawcab::Assemble(c), &code, &run), 0);
    EXPECT_EQ(code, CabErrorDamaged);
  }
}

}  // namespace
