// engine_salvage_test.cpp: CabDecoderCopy with CAB_COPY_SALVAGE over
// hand-assembled cabinets: blocks with a wrong checksum are decoded and
// counted, everything else fails as it does without the flag.
#include <gtest/gtest.h>

#include <climits>

#include "cab/cab.h"
#include "tests/support/checked_io_test.h"
#include "tests/support/engine_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/test_io.h"

using enginerun::Decoder;
using CopyRun = enginerun::Run;
using rawcab::Pattern;

namespace {

class EngineSalvageTest : public testio::CheckedIoTest {};

// Two files "a" and "b" in one stored folder of two blocks, one file per
// block; `badBlock` (0, 1 or -1 for none) carries a wrong checksum.
rawcab::Cabinet TwoBlockCabinet(int badBlock, const std::vector<uint8_t>& a,
                                const std::vector<uint8_t>& b) {
  rawcab::Cabinet c;
  rawcab::Folder folder;
  folder.blocks = {rawcab::StoredBlock(a), rawcab::StoredBlock(b)};
  if (badBlock >= 0) folder.blocks[static_cast<size_t>(badBlock)].csum = 0x0BADC0DEu;
  c.folders.push_back(folder);
  c.files = {rawcab::File{"a", static_cast<uint32_t>(a.size()), 0},
             rawcab::File{"b", static_cast<uint32_t>(b.size()), static_cast<uint32_t>(a.size())}};
  return c;
}

TEST_F(EngineSalvageTest, BadChecksumsAreCountedAndDecodedOnlyWhenAsked) {
  const std::vector<uint8_t> a = Pattern(3000, 1), b = Pattern(5000, 2);
  struct Case {
    int badBlock;
    int32_t flags;
    int32_t result;
    uint32_t mismatchesAtDoneA, mismatchesAtDoneB;  // UINT32_MAX: no FileDone
  };
  const Case cases[] = {
      {-1, 0, 1, 0, 0},
      {-1, CAB_COPY_SALVAGE, 1, 0, 0},
      {0, 0, 0, UINT32_MAX, UINT32_MAX},  // the first bad block ends the walk
      {1, 0, 0, 0, UINT32_MAX},
      {0, CAB_COPY_SALVAGE, 1, 1, 1},  // the count tells which file saw it
      {1, CAB_COPY_SALVAGE, 1, 0, 1},
  };
  for (const Case& c : cases) {
    testio::Reset();
    testio::PutFile("c.cab", rawcab::Assemble(TwoBlockCabinet(c.badBlock, a, b)));
    Decoder dec;
    CopyRun run;
    run.flags = c.flags;
    std::vector<uint32_t> atDone;
    run.answer = [&](int32_t kind, CabNotification*) {
      if (kind == CabNotifyFileDone) atDone.push_back(CabDecoderChecksumMismatches(dec.d));
      return INT32_MIN;
    };
    SCOPED_TRACE(testing::Message() << "bad block " << c.badBlock << ", flags " << c.flags);
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), c.result);
    if (c.result == 0) {
      EXPECT_EQ(dec.error.code, CabErrorDamaged);
    }
    std::vector<uint32_t> expected;
    for (uint32_t m : {c.mismatchesAtDoneA, c.mismatchesAtDoneB})
      if (m != UINT32_MAX) expected.push_back(m);
    EXPECT_EQ(atDone, expected);
    // The bytes are decoded as stored, whatever the checksum said.
    if (c.mismatchesAtDoneA != UINT32_MAX) {
      EXPECT_EQ(run.outputs["a"], a);
    }
    if (c.mismatchesAtDoneB != UINT32_MAX) {
      EXPECT_EQ(run.outputs["b"], b);
    }

    // The count starts again with each walk.
    testio::PutFile("good.cab", rawcab::Assemble(TwoBlockCabinet(-1, a, b)));
    CopyRun again;
    again.flags = c.flags;
    EXPECT_EQ(again.Copy(dec.d, "good.cab"), 1);
    EXPECT_EQ(CabDecoderChecksumMismatches(dec.d), 0u);
  }
}

TEST_F(EngineSalvageTest, TheHookSeesTheBlockThatFailedItsChecksum) {
  const std::vector<uint8_t> a = Pattern(100, 3), b = Pattern(200, 4);
  testio::PutFile("c.cab", rawcab::Assemble(TwoBlockCabinet(1, a, b)));
  Decoder dec;
  CopyRun run;
  run.flags = CAB_COPY_SALVAGE;
  run.useHook = true;
  EXPECT_EQ(run.Copy(dec.d, "c.cab"), 1);
  std::vector<std::vector<uint8_t>> blocks;
  for (const enginerun::HookEvent& h : run.hooks)
    if (h.kind == CabHookBlock) blocks.push_back(h.data);
  EXPECT_EQ(blocks, (std::vector<std::vector<uint8_t>>{a, b}));
}

TEST_F(EngineSalvageTest, OtherDamageStillEndsTheWalk) {
  const std::vector<uint8_t> a = Pattern(3000, 5), b = Pattern(5000, 6);
  std::vector<uint8_t> cut = rawcab::Assemble(TwoBlockCabinet(-1, a, b));
  cut.resize(cut.size() - 100);  // inside the second block
  rawcab::Cabinet wrongLength = TwoBlockCabinet(-1, a, b);
  wrongLength.folders[0].blocks[1].cbUncomp = 4000;  // a stored block yields cbData bytes
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {{"truncated", cut, CabErrorDamaged},
               {"wrong length", rawcab::Assemble(wrongLength), CabErrorDecompressFailed}};
  for (const Case& c : cases) {
    testio::Reset();
    testio::PutFile("c.cab", c.bytes);
    Decoder dec;
    CopyRun run;
    run.flags = CAB_COPY_SALVAGE;
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0) << c.what;
    EXPECT_EQ(dec.error.code, c.code) << c.what;
    // The file before the damage is complete.
    EXPECT_EQ(run.outputs["a"], a) << c.what;
    EXPECT_EQ(run.outputs.count("b"), 0u) << c.what;
  }
}

}  // namespace
