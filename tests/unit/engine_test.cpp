// engine_test.cpp: the decoder engine over hand-assembled cabinets: header
// tests, notification sequences and answers, reserves and the block hook,
// cabinet sets, split blocks, checksums and the error table.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "cab/cab.h"
#include "cab/decoder_internal.h"
#include "tests/support/checked_io_test.h"
#include "tests/support/engine_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/table_case.h"
#include "tests/support/test_io.h"

using enginerun::Decoder;
using CopyRun = enginerun::Run;
using rawcab::Bytes;
using rawcab::Pattern;

namespace {

constexpr int32_t kOpened = CabNotifyCabinetOpened;
constexpr int32_t kContinued = CabNotifyContinuedFile;
constexpr int32_t kStart = CabNotifyFileStart;
constexpr int32_t kDone = CabNotifyFileDone;
constexpr int32_t kNeed = CabNotifyNeedCabinet;
constexpr int32_t kList = CabNotifyFileList;

class EngineTest : public testio::CheckedIoTest {};

// One stored folder holding the given files end to end.
rawcab::Cabinet StoredCabinet(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  rawcab::Cabinet c;
  std::vector<std::vector<uint8_t>> contents;
  uint32_t offset = 0;
  for (const auto& [name, bytes] : files) {
    rawcab::File f;
    f.name = name;
    f.cbFile = static_cast<uint32_t>(bytes.size());
    f.uoffFolderStart = offset;
    offset += f.cbFile;
    c.files.push_back(f);
    contents.push_back(bytes);
  }
  c.folders.push_back(rawcab::StoredFolder(contents));
  return c;
}

// ---- Checksum and header fixtures -----------------------------------------

TEST_F(EngineTest, ChecksumExamples) {
  auto sum = [](const std::string& s, uint32_t seed = 0) {
    return BlockChecksum(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()),
                         seed);
  };
  EXPECT_EQ(sum("abc"), 0x00616263u);
  EXPECT_EQ(sum("abcd"), 0x64636261u);
  EXPECT_EQ(sum("abcdefg"), 0x64060406u);
  EXPECT_EQ(sum(""), 0u);
  EXPECT_EQ(sum("", 0x1234), 0x1234u);
  // The block "abc" with cbData 3 and cbUncomp 3: the header word XORed in.
  const uint8_t lengths[4] = {3, 0, 3, 0};
  EXPECT_EQ(BlockChecksum(lengths, 4, sum("abc")), 0x00626260u);
  // The unrolled main loop agrees with the word-by-word rule at every length.
  std::vector<uint8_t> data = Pattern(200, 7);
  for (int32_t n = 0; n <= 200; ++n)
    EXPECT_EQ(BlockChecksum(data.data(), n, 0x55), rawcab::Checksum(data.data(), n, 0x55)) << n;
}

// The 36-byte header, written out byte by byte.
std::vector<uint8_t> HandHeader(uint8_t versionMinor, uint8_t versionMajor, uint16_t flags) {
  return {'M',
          'S',
          'C',
          'F',
          0,
          0,
          0,
          0,  // signature, reserved1
          0x78,
          0x56,
          0x34,
          0x12,
          0,
          0,
          0,
          0,  // cbCabinet 0x12345678, reserved2
          36,
          0,
          0,
          0,
          0,
          0,
          0,
          0,  // coffFiles, reserved3
          versionMinor,
          versionMajor,
          2,
          0,
          3,
          0,  // version, cFolders 2, cFiles 3
          static_cast<uint8_t>(flags),
          static_cast<uint8_t>(flags >> 8),
          0x34,
          0x12,
          5,
          0};  // setID 0x1234, iCabinet 5
}

TEST_F(EngineTest, IsCabinetReadsTheFixedHeader) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t result, code, detail, failed;
  };
  std::vector<uint8_t> shortFile = HandHeader(3, 1, 0);
  shortFile.pop_back();
  std::vector<uint8_t> wrongSignature = HandHeader(3, 1, 0);
  wrongSignature[3] = 'G';
  const Case cases[] = {
      {HandHeader(3, 1, 0x0002), 1, 0, 0, 0},
      {shortFile, 0, 0, 0, 0},
      {wrongSignature, 0, 0, 0, 0},
      {HandHeader(2, 1, 0), 0, CabErrorBadVersion, 258, 1},
      {{}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TableCase tableCase;
    testio::PutFile("f", c.bytes);
    Decoder dec;
    int32_t h = testio::Open("f", 0x8020, 0);
    CabinetInfo info{};
    EXPECT_EQ(CabDecoderIsCabinet(dec.d, h, &info), c.result);
    EXPECT_EQ(dec.error.code, c.code);
    EXPECT_EQ(dec.error.detail, c.detail);
    EXPECT_EQ(dec.error.failed, c.failed);
    if (c.result) {
      EXPECT_EQ(info.cbCabinet, 0x12345678u);
      EXPECT_EQ(info.cFolders, 2);
      EXPECT_EQ(info.cFiles, 3);
      EXPECT_EQ(info.setID, 0x1234);
      EXPECT_EQ(info.iCabinet, 5);
      EXPECT_EQ(info.hasNext, 2);
      EXPECT_EQ(info.hasPrev, 0);
      EXPECT_EQ(info.hasReserve, 0);
      // The position is not restored.
      EXPECT_EQ(testio::Seek(h, 0, 1), 36);
    }
    testio::Close(h);
  }
}

TEST_F(EngineTest, CreateFailsCleanlyWithoutMemory) {
  testio::AddFault({testio::Op::Alloc, 1});
  CabError error{};
  CabDecoder* d = CabDecoderCreate(testio::Alloc, testio::Free, testio::Open, testio::Read,
                                   testio::Write, testio::Close, testio::Seek, 1, &error);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(error.code, CabErrorNoMemory);
  EXPECT_EQ(error.failed, 1);
  EXPECT_EQ(error.detail, 0);
}

TEST_F(EngineTest, DestroyOfUnusedDecoderFreesOnlyTheContext) {
  {
    Decoder dec;
    EXPECT_EQ(testio::GetStats().liveAllocations, 1u);
  }
  EXPECT_EQ(testio::GetStats().calls[static_cast<int>(testio::Op::Close)], 0u);
}

// ---- Notification sequences ------------------------------------------------

TEST_F(EngineTest, OneFileSequence) {
  auto data = Pattern(70000, 1);
  testio::PutFile("one.cab", rawcab::Assemble(StoredCabinet({{"a.bin", data}})));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "one.cab"), 1);
  EXPECT_EQ(run.Kinds(), (std::vector<int32_t>{kOpened, kList, kStart, kDone, kList}));
  EXPECT_EQ(run.events[1].iFolder, 1);
  EXPECT_EQ(run.events[4].iFolder, 0);
  EXPECT_EQ(run.events[2].size, 70000);
  EXPECT_EQ(run.events[2].text1, "a.bin");
  EXPECT_EQ(run.outputs["a.bin"], data);
  // Cabinets are opened twice, read only and binary.
  ASSERT_GE(testio::Opens().size(), 2u);
  EXPECT_EQ(testio::Opens()[0].flags, 0x8000);
  EXPECT_EQ(testio::Opens()[0].permission, 0x180);
}

TEST_F(EngineTest, CabinetWithoutFiles) {
  rawcab::Cabinet c;
  testio::PutFile("empty.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "empty.cab"), 1);
  EXPECT_EQ(run.Kinds(), (std::vector<int32_t>{kOpened, kList}));
  EXPECT_EQ(run.events[1].iFolder, 0);
}

// Cabinet A: F1 (folder 0) and F2 (continued to B); cabinet B: F2 (continued
// from A) and F4 (folder 1 of B).  F2's data block is split between them.
struct SetAB {
  std::vector<uint8_t> f1 = Pattern(5000, 11), f2 = Pattern(9000, 12), f4 = Pattern(3000, 13);
  rawcab::Cabinet a, b;
  SetAB() {
    a.setID = b.setID = 0x7777;
    a.iCabinet = 0;
    b.iCabinet = 1;
    a.nextCabinet = "b.cab";
    a.nextDisk = "Disk B";
    b.prevCabinet = "a.cab";
    b.prevDisk = "Disk A";
    // Folder 0 of A: F1 then the first 4000 bytes of F2, in one block and the
    // first piece of a split block.
    std::vector<uint8_t> stream(f1);
    stream.insert(stream.end(), f2.begin(), f2.end());
    rawcab::Folder fa;
    fa.blocks.push_back(rawcab::StoredBlock({stream.begin(), stream.begin() + 6000}));
    rawcab::Block first;
    first.data.assign(stream.begin() + 6000, stream.begin() + 9000);
    first.cbUncomp = 0;
    fa.blocks.push_back(first);
    a.folders.push_back(fa);
    a.files = {{"F1", 5000, 0, 0}, {"F2", 9000, 5000, 0xFFFE}};
    rawcab::Folder fb0;
    rawcab::Block second;
    second.data.assign(stream.begin() + 9000, stream.begin() + 12000);
    second.cbUncomp = 6000;
    fb0.blocks.push_back(second);
    fb0.blocks.push_back(rawcab::StoredBlock({stream.begin() + 12000, stream.end()}));
    b.folders.push_back(fb0);
    b.folders.push_back(rawcab::StoredFolder({f4}));
    b.files = {{"F2", 9000, 5000, 0xFFFD}, {"F4", 3000, 0, 1}};
  }
  void Put() {
    testio::PutFile("dir/a.cab", rawcab::Assemble(a));
    testio::PutFile("dir/b.cab", rawcab::Assemble(b));
  }
};

TEST_F(EngineTest, CabinetSetSequenceAndSplitBlock) {
  SetAB set;
  set.Put();
  Decoder dec;
  CopyRun onA;
  onA.useHook = true;
  ASSERT_EQ(onA.Copy(dec.d, "a.cab", "dir/"), 1) << dec.error.code;
  EXPECT_EQ(onA.Kinds(), (std::vector<int32_t>{kOpened, kList, kStart, kDone, kStart, kNeed,
                                               kOpened, kDone, kList}));
  EXPECT_EQ(onA.outputs["F1"], set.f1);
  EXPECT_EQ(onA.outputs["F2"], set.f2);
  const auto& need = onA.events[5];
  EXPECT_EQ(need.text1, "b.cab");
  EXPECT_EQ(need.text2, "Disk B");
  EXPECT_EQ(need.text3, "dir/");
  EXPECT_EQ(need.iCabinet, 1);
  EXPECT_EQ(need.setID, 0x7777);
  EXPECT_EQ(need.errorCode, 0);
  EXPECT_EQ(onA.events[6].iCabinet, 1);
  // The split block: both pieces seen by the hook, the second at offset 3000
  // with the joined size.
  std::vector<enginerun::HookEvent> pieces;
  for (const auto& h : onA.hooks)
    if (h.kind == CabHookBlock && h.isSplit) pieces.push_back(h);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].pieceOffset, 0);
  EXPECT_EQ(pieces[0].dataSize, 3000);
  EXPECT_EQ(pieces[1].pieceOffset, 3000);
  EXPECT_EQ(pieces[1].dataSize, 6000);

  CopyRun onB;
  ASSERT_EQ(onB.Copy(dec.d, "b.cab", "dir/"), 1) << dec.error.code;
  EXPECT_EQ(onB.Kinds(), (std::vector<int32_t>{kOpened, kList, kContinued, kStart, kDone, kList}));
  EXPECT_EQ(onB.events[2].text1, "F2");
  EXPECT_EQ(onB.events[2].text2, "a.cab");
  EXPECT_EQ(onB.events[2].text3, "Disk A");
  EXPECT_EQ(onB.outputs["F4"], set.f4);
}

// One stored block of 190 bytes cut into five pieces of 38, one per
// cabinet: every piece but the last has cbUncomp 0.  Files a (100 bytes) and
// b (90) lie in the block, so every cabinet lists both.
struct FivePieceSet {
  std::vector<uint8_t> stream = Pattern(190, 21);
  std::vector<rawcab::Cabinet> cabs = std::vector<rawcab::Cabinet>(5);
  static std::string Name(int k) { return "c" + std::to_string(k + 1) + ".cab"; }
  FivePieceSet() {
    for (int k = 0; k < 5; ++k) {
      rawcab::Cabinet& c = cabs[k];
      c.setID = 0x5151;
      c.iCabinet = static_cast<uint16_t>(k);
      if (k > 0) c.prevCabinet = Name(k - 1), c.prevDisk = "Disk " + std::to_string(k);
      if (k < 4) c.nextCabinet = Name(k + 1), c.nextDisk = "Disk " + std::to_string(k + 2);
      rawcab::Block piece;
      piece.data.assign(stream.begin() + 38 * k, stream.begin() + 38 * (k + 1));
      piece.cbUncomp = k == 4 ? 190 : 0;
      c.folders.push_back(rawcab::Folder{});
      c.folders[0].blocks.push_back(piece);
      uint16_t mark = k == 0 ? 0xFFFE : (k == 4 ? 0xFFFD : 0xFFFF);
      c.files = {{"a", 100, 0, mark}, {"b", 90, 100, mark}};
      testio::PutFile(Name(k), rawcab::Assemble(c));
    }
  }
};

TEST_F(EngineTest, BlockCutOverFiveCabinetsIsJoined) {
  for (bool skipA : {false, true}) {
    TableCase tableCase(skipA ? "a skipped" : "both extracted");
    FivePieceSet set;
    std::vector<uint8_t> a(set.stream.begin(), set.stream.begin() + 100);
    std::vector<uint8_t> b(set.stream.begin() + 100, set.stream.end());
    Decoder dec;
    CopyRun run;
    run.needCabinetTries = 4;  // one request for each later cabinet
    run.useHook = true;
    run.answer = [skipA](int32_t kind, CabNotification* n) {
      return skipA && kind == kStart && std::string(n->text1) == "a" ? 0 : INT32_MIN;
    };
    ASSERT_EQ(run.Copy(dec.d, FivePieceSet::Name(0)), 1) << CabErrorMessage(dec.error.code);
    EXPECT_EQ(run.outputs["b"], b);
    EXPECT_EQ(run.outputs.count("a"), skipA ? 0u : 1u);
    if (!skipA) {
      EXPECT_EQ(run.outputs["a"], a);
    }
    // Each later cabinet was asked for once, in order, and each file started
    // once: every cabinet's head entries for a and b were passed over.
    std::vector<uint16_t> wanted;
    std::map<std::string, int> starts;
    for (const auto& e : run.events) {
      if (e.kind == kNeed) wanted.push_back(e.iCabinet);
      if (e.kind == kStart) ++starts[e.text1];
    }
    EXPECT_EQ(wanted, (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(starts["a"], 1);
    EXPECT_EQ(starts["b"], 1);
    // The hook sees each piece where it lands in the joined block.
    std::vector<enginerun::HookEvent> pieces;
    for (const auto& h : run.hooks)
      if (h.kind == CabHookBlock) pieces.push_back(h);
    ASSERT_EQ(pieces.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(pieces[k].isSplit, 1) << k;
      EXPECT_EQ(pieces[k].pieceOffset, 38 * k) << k;
      EXPECT_EQ(pieces[k].dataSize, 38 * (k + 1)) << k;
      EXPECT_EQ(pieces[k].data, std::vector<uint8_t>(set.stream.begin() + 38 * k,
                                                     set.stream.begin() + 38 * (k + 1)))
          << k;
    }
    // A cabinet holding only a middle piece lists only continued files.
    CopyRun middle;
    ASSERT_EQ(middle.Copy(dec.d, FivePieceSet::Name(2)), 1);
    EXPECT_EQ(middle.Kinds(),
              (std::vector<int32_t>{kOpened, kList, kContinued, kContinued, kList}));
  }
}

TEST_F(EngineTest, BlockPiecesBeyondTheInputBufferAreDamaged) {
  // Five stored pieces of 7000 bytes: 35000 joined, more than a stored
  // folder's 32768-byte input buffer.
  std::vector<uint8_t> stream = Pattern(35000, 4);
  for (int k = 0; k < 5; ++k) {
    rawcab::Cabinet c;
    c.iCabinet = static_cast<uint16_t>(k);
    if (k > 0) c.prevCabinet = FivePieceSet::Name(k - 1), c.prevDisk = "d";
    if (k < 4) c.nextCabinet = FivePieceSet::Name(k + 1), c.nextDisk = "d";
    rawcab::Block piece;
    piece.data.assign(stream.begin() + 7000 * k, stream.begin() + 7000 * (k + 1));
    piece.cbUncomp = k == 4 ? 32768 : 0;
    c.folders.push_back(rawcab::Folder{});
    c.folders[0].blocks.push_back(piece);
    c.files = {
        {"x", 32768, 0, static_cast<uint16_t>(k == 0 ? 0xFFFE : (k == 4 ? 0xFFFD : 0xFFFF))}};
    testio::PutFile(FivePieceSet::Name(k), rawcab::Assemble(c));
  }
  Decoder dec;
  CopyRun run;
  run.needCabinetTries = 4;
  EXPECT_EQ(run.Copy(dec.d, FivePieceSet::Name(0)), 0);
  EXPECT_EQ(dec.error.code, CabErrorDamaged);
  EXPECT_EQ(run.needCabinetCount, 4);
}

TEST_F(EngineTest, RetryAsksAgainForTheCabinetThatFailed) {
  // b.cab opens and names a next cabinet of its own, but its folder table is
  // cut off.  The request is repeated for b.cab, with the reason, and the
  // copy put in its place on the second request is used.
  SetAB set;
  set.Put();
  rawcab::Cabinet broken = set.b;
  broken.nextCabinet = "c.cab";
  broken.nextDisk = "Disk C";
  std::vector<uint8_t> cut = rawcab::Assemble(broken);
  cut.resize(36 + 13 + 13 + 4);  // header, both name pairs, half a folder entry
  testio::PutFile("dir/b.cab", cut);
  Decoder dec;
  CopyRun run;
  run.answer = [&](int32_t kind, CabNotification*) {
    if (kind == kNeed && run.needCabinetCount == 2)
      testio::PutFile("dir/b.cab", rawcab::Assemble(set.b));
    return INT32_MIN;
  };
  ASSERT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 1) << CabErrorMessage(dec.error.code);
  EXPECT_EQ(run.outputs["F2"], set.f2);
  std::vector<enginerun::Event> needs;
  for (const auto& e : run.events)
    if (e.kind == kNeed) needs.push_back(e);
  ASSERT_EQ(needs.size(), 2u);
  for (const auto& e : needs) {
    EXPECT_EQ(e.text1, "b.cab");
    EXPECT_EQ(e.text2, "Disk B");
    EXPECT_EQ(e.iCabinet, 1);
  }
  EXPECT_EQ(needs[0].errorCode, CabErrorNone);
  EXPECT_EQ(needs[1].errorCode, CabErrorDamaged);
}

TEST_F(EngineTest, EachCabinetOfASetHasItsOwnHeaderReserve) {
  struct Case {
    size_t first;
    std::optional<size_t> second;  // none: no reserve field at all
  };
  const Case cases[] = {{4, 10}, {10, 4}, {6, 0}, {6, std::nullopt}};
  for (const Case& c : cases) {
    TableCase tableCase(std::to_string(c.first));
    SetAB set;
    set.a.reserveField = true;
    set.a.headerReserve = Pattern(c.first, 61);
    set.b.reserveField = c.second.has_value();
    set.b.headerReserve = Pattern(c.second.value_or(0), 62);
    set.Put();
    Decoder dec;
    CopyRun run;
    run.useHook = true;
    ASSERT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 1) << CabErrorMessage(dec.error.code);
    EXPECT_EQ(run.outputs["F1"], set.f1);
    EXPECT_EQ(run.outputs["F2"], set.f2);
    std::vector<enginerun::HookEvent> cabinets;
    for (const auto& h : run.hooks)
      if (h.kind == CabHookCabinet) cabinets.push_back(h);
    ASSERT_EQ(cabinets.size(), 2u);
    EXPECT_EQ(cabinets[0].reserve, set.a.headerReserve);
    EXPECT_EQ(cabinets[1].reserveSize, c.second.value_or(0));
    EXPECT_EQ(cabinets[1].reserve, set.b.headerReserve);
    EXPECT_EQ(cabinets[1].reserveNull, set.b.headerReserve.empty());
  }
}

TEST_F(EngineTest, SkippedContinuedFileIsPassedOverInTheNextCabinet) {
  SetAB set;
  // A third file in B's continued folder would follow F2; instead skip F2 in
  // A and extract nothing more: the walk never needs B.
  set.Put();
  Decoder dec;
  CopyRun run;
  run.answer = [](int32_t kind, CabNotification* n) {
    if (kind == kStart && std::string(n->text1) == "F2") return 0;
    return INT32_MIN;
  };
  ASSERT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 1);
  EXPECT_EQ(run.Kinds(), (std::vector<int32_t>{kOpened, kList, kStart, kDone, kStart, kList}));
}

// Empty files extracted in one cabinet that are marked as going on, and so
// are listed again at the head of the next one, ahead of the file whose
// bytes take the walk there.  The first two cases are what the writer makes
// of empty files at the start of a folder whose first block is split; the
// third has one cabinet in the middle that lists an empty file going on
// between the file that came into it and the one that leaves it.
TEST_F(EngineTest, EmptyFilesMarkedAsGoingOnArePassedOverInTheNextCabinet) {
  using File = rawcab::File;
  std::vector<uint8_t> stream = Pattern(200, 33);
  auto piece = [&stream](size_t begin, size_t end, uint16_t cbUncomp) {
    rawcab::Block b;
    b.data.assign(stream.begin() + begin, stream.begin() + end);
    b.cbUncomp = cbUncomp;
    return b;
  };
  auto block0 = [&](size_t k) { return k == 0 ? piece(0, 40, 0) : piece(40, 100, 100); };
  struct Case {
    const char* what;
    std::vector<std::vector<rawcab::Block>> blocks;  // per cabinet
    std::vector<std::vector<File>> files;            // per cabinet
    std::vector<std::string> done;                   // FileDone names, in order
  };
  const Case cases[] = {
      {"one empty file ahead",
       {{block0(0)}, {block0(1)}},
       {{{"e0", 0, 0, 0xFFFE, 1, 2, 0x01}, {"x", 100, 0, 0xFFFE}},
        {{"e0", 0, 0, 0xFFFD, 1, 2, 0x01}, {"x", 100, 0, 0xFFFD}}},
       {"e0", "x"}},
      {"two empty files ahead",
       {{block0(0)}, {block0(1)}},
       {{{"e0", 0, 0, 0xFFFE, 1, 2, 0x01}, {"e1", 0, 0, 0xFFFE, 3, 4, 0x02}, {"x", 100, 0, 0xFFFE}},
        {{"e0", 0, 0, 0xFFFD, 1, 2, 0x01},
         {"e1", 0, 0, 0xFFFD, 3, 4, 0x02},
         {"x", 100, 0, 0xFFFD}}},
       {"e0", "e1", "x"}},
      {"an empty file going on from the middle cabinet",
       {{block0(0)}, {block0(1), piece(100, 150, 0)}, {piece(150, 200, 100)}},
       {{{"x", 100, 0, 0xFFFE}},
        {{"x", 100, 0, 0xFFFD}, {"e", 0, 100, 0xFFFF, 1, 2, 0x01}, {"g", 100, 100, 0xFFFF}},
        {{"e", 0, 100, 0xFFFD, 1, 2, 0x01}, {"g", 100, 100, 0xFFFD}}},
       {"x", "e", "g"}},
  };
  for (const Case& c : cases) {
    TableCase tableCase(c.what);
    const size_t count = c.files.size();
    auto name = [](size_t k) { return std::string(1, static_cast<char>('a' + k)) + ".cab"; };
    std::map<std::string, uint16_t> attribs;
    for (size_t k = 0; k < count; ++k) {
      rawcab::Cabinet cab;
      cab.iCabinet = static_cast<uint16_t>(k);
      if (k > 0) cab.prevCabinet = name(k - 1), cab.prevDisk = "d";
      if (k + 1 < count) cab.nextCabinet = name(k + 1), cab.nextDisk = "d";
      cab.folders.push_back(rawcab::Folder{});
      cab.folders[0].blocks = c.blocks[k];
      cab.files = c.files[k];
      for (const File& f : cab.files) attribs[f.name] = f.attribs;
      testio::PutFile(name(k), rawcab::Assemble(cab));
    }
    Decoder dec;
    CopyRun run;
    ASSERT_EQ(run.Copy(dec.d, name(0)), 1) << CabErrorMessage(dec.error.code);
    std::vector<std::string> started, done;
    for (const auto& e : run.events) {
      if (e.kind == kStart) started.push_back(e.text1);
      if (e.kind != kDone) continue;
      done.push_back(e.text1);
      EXPECT_EQ(e.attribs, attribs[e.text1]) << e.text1;
    }
    // Each file once, reported done under its own entry.
    EXPECT_EQ(started, c.done);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(run.outputs["x"], std::vector<uint8_t>(stream.begin(), stream.begin() + 100));
    if (run.outputs.count("g")) {
      EXPECT_EQ(run.outputs["g"], std::vector<uint8_t>(stream.begin() + 100, stream.end()));
    }
    for (const auto& [file, bytes] : run.outputs) {
      if (file[0] == 'e') {
        EXPECT_TRUE(bytes.empty()) << file;
      }
    }
  }
}

TEST_F(EngineTest, NeedCabinetRetriesUntilTheCallbackAborts) {
  SetAB set;
  testio::PutFile("dir/a.cab", rawcab::Assemble(set.a));  // b.cab missing
  Decoder dec;
  CopyRun run;
  EXPECT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 0);
  EXPECT_EQ(dec.error.code, CabErrorAborted);
  std::vector<int32_t> codes;
  for (const auto& e : run.events)
    if (e.kind == kNeed) codes.push_back(e.errorCode);
  EXPECT_EQ(codes,
            (std::vector<int32_t>{0, CabErrorOpenFailed, CabErrorOpenFailed, CabErrorOpenFailed}));
  // F1 was complete before the failure.
  EXPECT_EQ(run.outputs["F1"], set.f1);
}

TEST_F(EngineTest, NeedCabinetReportsWhyTheNextCabinetWasRefused) {
  struct Case {
    const char* what;
    void (*change)(SetAB&);
    int32_t code;
  };
  const Case cases[] = {
      {"other set", [](SetAB& s) { s.b.setID = 1; }, CabErrorNotInSet},
      {"other index", [](SetAB& s) { s.b.iCabinet = 2; }, CabErrorNotInSet},
      {"data reserve", [](SetAB& s) { s.b.reserveField = true, s.b.cbCFData = 4; },
       CabErrorReserveChanged},
      {"folder reserve", [](SetAB& s) { s.b.reserveField = true, s.b.cbCFFolder = 1; },
       CabErrorReserveChanged},
      {"version", [](SetAB& s) { s.b.version = 0x0104; }, CabErrorBadVersion},
      {"index after 0xFFFE", [](SetAB& s) { s.a.iCabinet = 0xFFFE, s.b.iCabinet = 3; },
       CabErrorNotInSet},
      {"other method", [](SetAB& s) { s.b.folders[0].typeCompress = 1; }, CabErrorDamaged},
      {"other window", [](SetAB& s) { s.b.folders[0].typeCompress = 0x1000; }, CabErrorDamaged},
      {"no folder", [](SetAB& s) { s.b.folders.clear(); }, CabErrorDamaged},
  };
  for (const Case& c : cases) {
    TableCase tableCase;
    SetAB set;
    c.change(set);
    set.Put();
    Decoder dec;
    CopyRun run;
    run.needCabinetTries = 1;
    EXPECT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 0) << c.what;
    EXPECT_EQ(dec.error.code, CabErrorAborted) << c.what;
    ASSERT_GE(run.needCabinetCount, 2) << c.what;
    EXPECT_EQ(run.events.back().errorCode, c.code) << c.what;
  }
}

TEST_F(EngineTest, NeedCabinetMayRedirectThePath) {
  SetAB set;
  testio::PutFile("dir/a.cab", rawcab::Assemble(set.a));
  testio::PutFile("elsewhere/b.cab", rawcab::Assemble(set.b));
  Decoder dec;
  CopyRun run;
  run.answer = [](int32_t kind, CabNotification* n) {
    if (kind == kNeed) strcpy(n->text3, "elsewhere/");
    return INT32_MIN;
  };
  ASSERT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 1) << dec.error.code;
  EXPECT_EQ(run.outputs["F2"], set.f2);
}

TEST_F(EngineTest, CabinetOpenedCannotChangeThePathForGood) {
  testio::PutFile("dir/one.cab", rawcab::Assemble(StoredCabinet({{"x", Bytes("hello")}})));
  Decoder dec;
  CopyRun run;
  run.answer = [](int32_t kind, CabNotification* n) {
    if (kind == kOpened) strcpy(n->text3, "nowhere/");
    return INT32_MIN;
  };
  ASSERT_EQ(run.Copy(dec.d, "one.cab", "dir/"), 1);
  EXPECT_EQ(run.outputs["x"], Bytes("hello"));
}

// ---- Answers -----------------------------------------------------------------

TEST_F(EngineTest, SkippingEveryFileReadsNoDataBlock) {
  rawcab::Cabinet c = StoredCabinet({{"a", Pattern(100, 1)}, {"b", Pattern(200, 2)}});
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  run.answer = [](int32_t kind, CabNotification*) { return kind == kStart ? 0 : INT32_MIN; };
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
  EXPECT_EQ(run.Kinds(), (std::vector<int32_t>{kOpened, kList, kStart, kStart, kList}));
  EXPECT_EQ(testio::GetStats().liveAllocations, 1u + 2u);  // context, folder entry, data header
}

TEST_F(EngineTest, ZeroLengthFileLoadsNoFolder) {
  rawcab::Cabinet c;
  c.files = {{"empty", 0, 0, 0}};
  c.folders.push_back(rawcab::Folder{});
  c.folders[0].typeCompress = 0x0004;  // would fail if it were loaded
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1) << dec.error.code;
  EXPECT_EQ(run.Kinds(), (std::vector<int32_t>{kOpened, kList, kStart, kDone, kList}));
  EXPECT_TRUE(run.outputs["empty"].empty());
}

TEST_F(EngineTest, FilesOutOfOrderAreBothRight) {
  auto a = Pattern(40000, 3), b = Pattern(50000, 4), mid = Pattern(10, 5);
  rawcab::Cabinet c = StoredCabinet({{"a", a}, {"mid", mid}, {"b", b}});
  std::swap(c.files[0], c.files[2]);  // b listed first, a after it
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  run.useHook = true;
  // The middle file is skipped; a, listed after b, starts before the block
  // then held, so the folder is decoded again from its first block.
  run.answer = [](int32_t kind, CabNotification* n) {
    return kind == kStart && std::string(n->text1) == "mid" ? 0 : INT32_MIN;
  };
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1) << dec.error.code;
  EXPECT_EQ(run.outputs["a"], a);
  EXPECT_EQ(run.outputs["b"], b);
  int folderLoads = 0;
  for (const auto& h : run.hooks) folderLoads += h.kind == CabHookFolder;
  EXPECT_EQ(folderLoads, 2);  // decoded again from the start for a
}

TEST_F(EngineTest, FileDoneAnswers) {
  // 0: CabErrorOutputFile and the handle is the callback's (not closed);
  // -1: CabErrorAborted and the engine closes it.
  for (int32_t answer : {0, -1}) {
    testio::Reset();
    testio::PutFile("c.cab", rawcab::Assemble(StoredCabinet({{"x", Bytes("abc")}})));
    {
      Decoder dec;
      CopyRun run;
      int32_t handle = -1;
      run.answer = [&](int32_t kind, CabNotification* n) {
        if (kind == kDone) {
          handle = n->fileHandle;
          return answer;
        }
        return INT32_MIN;
      };
      EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0);
      EXPECT_EQ(dec.error.code, answer == 0 ? CabErrorOutputFile : CabErrorAborted);
      EXPECT_EQ(testio::GetStats().openHandles, answer == 0 ? 1u : 0u);
      if (answer == 0) testio::Close(handle);
    }
    EXPECT_TRUE(testio::Clean());
    EXPECT_EQ(testio::GetStats().doubleCloses, 0u);
  }
  testio::Reset();
}

TEST_F(EngineTest, FileDoneReportsRunMarkAndClearsIt) {
  rawcab::Cabinet c = StoredCabinet({{"x", Bytes("abc")}});
  c.files[0].attribs = 0x60;
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
  ASSERT_EQ(run.events[3].kind, kDone);
  EXPECT_EQ(run.events[3].attribs, 0x20);
  EXPECT_EQ(run.events[3].size, 1);
  EXPECT_EQ(run.events[2].attribs, 0x60);  // FileStart passes attribs through
}

TEST_F(EngineTest, FileListAnswersChangeCountAndPosition) {
  rawcab::Cabinet c = StoredCabinet({{"a", Bytes("A")}, {"b", Bytes("BB")}, {"c", Bytes("CCC")}});
  testio::PutFile("c.cab", rawcab::Assemble(c));
  {
    // Leaving the count at 0 ends the walk at once.
    Decoder dec;
    CopyRun run;
    run.answer = [](int32_t kind, CabNotification* n) {
      if (kind == kList) n->iFolder = 0;
      return INT32_MIN;
    };
    ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
    EXPECT_EQ(run.Kinds(), (std::vector<int32_t>{kOpened, kList}));
  }
  {
    // First list: read only one entry.  Then, at count 0, jump back to the
    // first entry's position and read two.
    Decoder dec;
    CopyRun run;
    int32_t firstPosition = -1;
    int lists = 0;
    run.answer = [&](int32_t kind, CabNotification* n) {
      if (kind != kList) return INT32_MIN;
      ++lists;
      if (lists == 1) {
        firstPosition = n->size;
        n->iFolder = 1;
      } else if (lists == 2) {
        n->iFolder = 2;
        n->size = firstPosition;
      }
      return 0;
    };
    ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1) << dec.error.code;
    std::vector<std::string> started;
    for (const auto& e : run.events)
      if (e.kind == kStart) started.push_back(e.text1);
    EXPECT_EQ(started, (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(run.outputs["b"], Bytes("BB"));
  }
}

TEST_F(EngineTest, CallbacksAnsweringMinusOneAbort) {
  rawcab::Cabinet c = StoredCabinet({{"a", Bytes("A")}});
  testio::PutFile("c.cab", rawcab::Assemble(c));
  for (int32_t kind : {kOpened, kList, kStart}) {
    Decoder dec;
    CopyRun run;
    run.answer = [kind](int32_t k, CabNotification*) { return k == kind ? -1 : INT32_MIN; };
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0);
    EXPECT_EQ(dec.error.code, CabErrorAborted);
  }
  for (int32_t hookKind : {CabHookCabinet, CabHookFolder, CabHookBlock}) {
    Decoder dec;
    CopyRun run;
    run.useHook = true;
    run.hookAnswer = [hookKind](CabBlockHookInfo* h) { return h->kind == hookKind ? -1 : 0; };
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0);
    EXPECT_EQ(dec.error.code, CabErrorAborted);
  }
}

// ---- Reserves and the hook -------------------------------------------------

TEST_F(EngineTest, ReserveAreasInEveryCombination) {
  for (uint16_t headerSize : {0, 7}) {
    for (uint8_t folderSize : {0, 3}) {
      for (uint8_t dataSize : {0, 2}) {
        for (bool field : {false, true}) {
          if (!field && (headerSize || folderSize || dataSize)) continue;
          TableCase tableCase;
          auto bytes = Pattern(40000, headerSize + folderSize + dataSize);
          rawcab::Cabinet c = StoredCabinet({{"x", bytes}});
          c.reserveField = field;
          c.headerReserve = Pattern(headerSize, 99);
          c.cbCFFolder = folderSize;
          c.cbCFData = dataSize;
          c.folders[0].reserve = Pattern(folderSize, 98);
          for (auto& b : c.folders[0].blocks) b.reserve = Pattern(dataSize, 97);
          testio::PutFile("c.cab", rawcab::Assemble(c));
          Decoder dec;
          CopyRun run;
          run.useHook = true;
          SCOPED_TRACE(testing::Message() << headerSize << "/" << int(folderSize) << "/"
                                          << int(dataSize) << " field " << field);
          ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1) << dec.error.code;
          EXPECT_EQ(run.outputs["x"], bytes);
          ASSERT_EQ(run.hooks.size(), 1u + 1u + 2u);
          const auto& cab = run.hooks[0];
          EXPECT_EQ(cab.kind, CabHookCabinet);
          EXPECT_EQ(cab.reserveSize, field ? headerSize : 0xFFFF);
          EXPECT_EQ(cab.reserveNull, headerSize == 0);
          EXPECT_EQ(cab.reserve, headerSize ? Pattern(headerSize, 99) : std::vector<uint8_t>{});
          EXPECT_EQ(cab.slot1, 0x4242);
          const auto& folder = run.hooks[1];
          EXPECT_EQ(folder.kind, CabHookFolder);
          EXPECT_EQ(folder.reserveSize, folderSize);
          EXPECT_EQ(folder.reserveNull, folderSize == 0);
          EXPECT_EQ(folder.reserve, Pattern(folderSize, 98));
          EXPECT_EQ(folder.slot1, 0);
          for (int i = 2; i < 4; ++i) {
            EXPECT_EQ(run.hooks[i].kind, CabHookBlock);
            EXPECT_EQ(run.hooks[i].reserveSize, dataSize);
            EXPECT_EQ(run.hooks[i].reserveNull, dataSize == 0);
            EXPECT_EQ(run.hooks[i].reserve, Pattern(dataSize, 97));
            EXPECT_EQ(run.hooks[i].isSplit, 0);
          }
          EXPECT_EQ(run.hooks[2].data, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32768));
        }
      }
    }
  }
}

TEST_F(EngineTest, HookMayRewriteTheBlockBeforeDecompression) {
  rawcab::Cabinet c = StoredCabinet({{"x", Bytes("secret")}});
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  run.useHook = true;
  run.hookAnswer = [](CabBlockHookInfo* h) {
    if (h->kind == CabHookBlock) static_cast<uint8_t*>(h->u2.data)[0] = 'S';
    return 0;
  };
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
  EXPECT_EQ(run.outputs["x"], Bytes("Secret"));
}

TEST_F(EngineTest, ReserveSizesAreFixedByTheFirstCabinet) {
  rawcab::Cabinet first = StoredCabinet({{"x", Bytes("one")}});
  first.reserveField = true;
  first.headerReserve = Pattern(4, 1);
  first.cbCFData = 2;
  testio::PutFile("first.cab", rawcab::Assemble(first));
  // The same sizes are accepted; different folder/data sizes are refused.
  rawcab::Cabinet sameSizes = first;
  sameSizes.files[0].name = "y";
  testio::PutFile("same.cab", rawcab::Assemble(sameSizes));
  rawcab::Cabinet other = first;
  other.cbCFData = 3;
  testio::PutFile("other.cab", rawcab::Assemble(other));
  rawcab::Cabinet plain = StoredCabinet({{"z", Bytes("plain")}});
  testio::PutFile("plain.cab", rawcab::Assemble(plain));

  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "first.cab"), 1);
  EXPECT_EQ(run.outputs["x"], Bytes("one"));
  ASSERT_EQ(run.Copy(dec.d, "same.cab"), 1);
  EXPECT_EQ(run.outputs["y"], Bytes("one"));
  EXPECT_EQ(run.Copy(dec.d, "other.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorReserveChanged);
  EXPECT_EQ(run.Copy(dec.d, "plain.cab"), 0);  // 8 + 0 differs from 8 + 2
  EXPECT_EQ(dec.error.code, CabErrorReserveChanged);
}

TEST_F(EngineTest, HeaderReserveOfTheLargestSizeIsAllocatedOnce) {
  // 0xFFFF reserve bytes is also the decoder's "size not yet known" mark.
  rawcab::Cabinet c = StoredCabinet({{"x", Bytes("abc")}});
  c.reserveField = true;
  c.headerReserve = Pattern(0xFFFF, 3);
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
  uint64_t live = testio::GetStats().liveAllocations;
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
  EXPECT_EQ(testio::GetStats().liveAllocations, live);
  EXPECT_EQ(run.outputs["x"], Bytes("abc"));
}

TEST_F(EngineTest, ZeroReserveSizesReadFourBytesAndAllocateNothing) {
  rawcab::Cabinet c = StoredCabinet({{"x", Bytes("abc")}});
  c.reserveField = true;
  testio::PutFile("c.cab", rawcab::Assemble(c));
  Decoder dec;
  CopyRun run;
  run.useHook = true;
  ASSERT_EQ(run.Copy(dec.d, "c.cab"), 1);
  EXPECT_EQ(run.hooks[0].reserveSize, 0);
  EXPECT_TRUE(run.hooks[0].reserveNull);
  // Context, folder entry, data header and the two block buffers: no
  // header reserve buffer.
  EXPECT_EQ(testio::GetStats().liveAllocations, 5u);
  EXPECT_EQ(run.outputs["x"], Bytes("abc"));
}

// ---- Names -----------------------------------------------------------------

TEST_F(EngineTest, NamesOf255AreReadWholeAnd256AreDamaged) {
  std::string n255(255, 'n'), n256(256, 'n');
  testio::PutFile("ok.cab", rawcab::Assemble(StoredCabinet({{n255, Bytes("x")}})));
  testio::PutFile("bad.cab", rawcab::Assemble(StoredCabinet({{n256, Bytes("x")}})));
  rawcab::Cabinet prev = StoredCabinet({{"f", Bytes("x")}});
  prev.prevCabinet = n256;
  prev.prevDisk = "d";
  testio::PutFile("badprev.cab", rawcab::Assemble(prev));
  Decoder dec;
  CopyRun run;
  ASSERT_EQ(run.Copy(dec.d, "ok.cab"), 1);
  EXPECT_EQ(run.outputs.count(n255), 1u);
  EXPECT_EQ(run.Copy(dec.d, "bad.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorDamaged);
  EXPECT_EQ(run.Copy(dec.d, "badprev.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorDamaged);
}

TEST_F(EngineTest, PathsThatDoNotFitAreRefused) {
  std::string dir(200, 'd');
  dir += "/";
  testio::PutFile(dir + "c.cab", rawcab::Assemble(StoredCabinet({{"x", Bytes("x")}})));
  struct Case {
    std::string name, path;
    int32_t result;
  };
  const Case cases[] = {
      {"c.cab", dir, 1},
      {std::string(60, 'c'), dir, 0},       // the joined name is too long
      {"c.cab", std::string(300, 'p'), 0},  // the path alone is too long
  };
  for (const Case& c : cases) {
    Decoder dec;
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, c.name, c.path), c.result);
    if (!c.result) {
      EXPECT_EQ(dec.error.code, CabErrorOpenFailed);
    }
  }
  // A path handed back by CabNotifyNeedCabinet that no longer fits.
  SetAB set;
  set.Put();
  Decoder dec;
  CopyRun run;
  run.needCabinetTries = 1;
  run.answer = [](int32_t kind, CabNotification* n) {
    if (kind == kNeed) {
      memset(n->text3, 'q', 256);
      n->text3[256] = '\0';
    }
    return INT32_MIN;
  };
  EXPECT_EQ(run.Copy(dec.d, "a.cab", "dir/"), 0);
  EXPECT_EQ(dec.error.code, CabErrorAborted);
  EXPECT_EQ(run.events.back().errorCode, CabErrorOpenFailed);
}

// ---- Data blocks and methods -------------------------------------------------

TEST_F(EngineTest, StoredBlockLimitsAndLengths) {
  struct Case {
    size_t cbData;
    uint16_t cbUncomp;
    int32_t result, code;
  };
  const Case cases[] = {
      {100, 100, 1, 0},
      {100, 99, 0, CabErrorDecompressFailed},
      {32768, 32768, 1, 0},
      {32769, 32769, 0, CabErrorDamaged},  // larger than the input buffer
  };
  for (const Case& c : cases) {
    TableCase tableCase;
    rawcab::Cabinet cab;
    rawcab::Block b;
    b.data = Pattern(c.cbData, 5);
    b.cbUncomp = c.cbUncomp;
    cab.folders.push_back(rawcab::Folder{});
    cab.folders[0].blocks.push_back(b);
    cab.files = {{"x", static_cast<uint32_t>(std::min<size_t>(c.cbUncomp, 32768)), 0, 0}};
    testio::PutFile("c.cab", rawcab::Assemble(cab));
    Decoder dec;
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), c.result) << c.cbData;
    if (c.result)
      EXPECT_EQ(run.outputs["x"], b.data);
    else
      EXPECT_EQ(dec.error.code, c.code) << c.cbData;
  }
}

TEST_F(EngineTest, ChecksumsAreVerifiedUnlessZero) {
  struct Case {
    std::optional<uint32_t> csum;
    bool withReserve;
    int32_t result;
  };
  const Case cases[] = {
      {std::nullopt, false, 1},  // computed
      {std::nullopt, true, 1},   // reserve bytes take part
      {0u, false, 1},            // no checksum
      {0x12345678u, false, 0},   // wrong
  };
  for (const Case& c : cases) {
    TableCase tableCase;
    rawcab::Cabinet cab = StoredCabinet({{"x", Bytes("abc")}});
    cab.folders[0].blocks[0].csum = c.csum;
    if (c.withReserve) {
      cab.reserveField = true;
      cab.cbCFData = 3;
      cab.folders[0].blocks[0].reserve = {1, 2, 3};
    }
    auto bytes = rawcab::Assemble(cab);
    testio::PutFile("c.cab", bytes);
    Decoder dec;
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), c.result);
    if (!c.result) {
      EXPECT_EQ(dec.error.code, CabErrorDamaged);
    }
    if (!c.csum && !c.withReserve) {
      // The stored value of the "abc" block is the one worked out by hand.
      size_t at = bytes.size() - 3 - 8;
      EXPECT_EQ(cabfmt::GetU32(&bytes[at]), 0x00626260u);
    }
  }
}

TEST_F(EngineTest, FoldersThatCannotBeServed) {
  struct Case {
    uint16_t typeCompress, iFolder;
    std::optional<uint16_t> cFolders;
    uint32_t cbFile;
    int32_t code;
  };
  const Case cases[] = {
      {0x0004, 0, {}, 3, CabErrorUnknownCompression},
      {0x000E, 0, {}, 3, CabErrorUnknownCompression},
      {0x000F, 0, {}, 3, CabErrorUnknownCompression},
      // Window sizes outside what each method can be created with.
      {0x0903, 0, {}, 3, CabErrorUnknownCompression},
      {0x0E03, 0, {}, 3, CabErrorUnknownCompression},
      {0x1603, 0, {}, 3, CabErrorUnknownCompression},
      {0x1F03, 0, {}, 3, CabErrorUnknownCompression},
      {0x0902, 0, {}, 3, CabErrorUnknownCompression},
      {0x1602, 0, {}, 3, CabErrorUnknownCompression},
      {0x0000, 1, {}, 3, CabErrorDamaged},      // a folder the cabinet does not have
      {0x0000, 0xFFFE, 0, 3, CabErrorDamaged},  // no folder at all to continue
      // The folder runs out of blocks in a cabinet that names no next one.
      {0x0000, 0, {}, 4, CabErrorDamaged},
  };
  for (const Case& c : cases) {
    TableCase tableCase;
    rawcab::Cabinet cab = StoredCabinet({{"x", Bytes("abc")}});
    cab.folders[0].typeCompress = c.typeCompress;
    cab.files[0].iFolder = c.iFolder;
    cab.files[0].cbFile = c.cbFile;
    cab.cFolders = c.cFolders;
    testio::PutFile("c.cab", rawcab::Assemble(cab));
    Decoder dec;
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0);
    EXPECT_EQ(dec.error.code, c.code) << c.typeCompress << " " << c.iFolder;
    EXPECT_EQ(run.needCabinetCount, 0) << c.typeCompress << " " << c.iFolder;
  }
}

TEST_F(EngineTest, FolderQueryRefusesAReserveBeyondTheLargestOffset) {
  // A handle that claims to stand just below the largest signed offset: the
  // header reserve cannot be skipped without leaving the offsets a seek can
  // take, and no wrapped-around offset may be asked for.
  static std::vector<int32_t> seeks;
  seeks.clear();
  auto farSeek = [](int32_t handle, int32_t offset, int32_t origin) -> int32_t {
    if (offset == 0 && origin == 1) return 0x7FFFFFF0;
    seeks.push_back(offset);
    return testio::Seek(handle, offset, origin);
  };
  rawcab::Cabinet c = StoredCabinet({{"x", Bytes("abc")}});
  c.reserveField = true;
  c.headerReserve = Pattern(100, 1);
  testio::PutFile("c.cab", rawcab::Assemble(c));
  CabError error{};
  CabDecoder* d = CabDecoderCreate(testio::Alloc, testio::Free, testio::Open, testio::Read,
                                   testio::Write, testio::Close, farSeek, 1, &error);
  ASSERT_NE(d, nullptr);
  int32_t h = testio::Open("c.cab", 0x8000, 0);
  CabFolderInfo folders[2];
  uint32_t count = 0;
  EXPECT_EQ(CabDecoderReadFolders(d, h, folders, 2, &count), 0);
  EXPECT_EQ(error.code, CabErrorDamaged);
  for (int32_t offset : seeks) EXPECT_GE(offset, 0);
  testio::Close(h);
  CabDecoderDestroy(d);
}

// ---- The error table from input ---------------------------------------------

TEST_F(EngineTest, ErrorsThatInputCanReach) {
  auto good = rawcab::Assemble(StoredCabinet({{"x", Pattern(1000, 1)}}));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code, detail;
  };
  auto withVersion = [&](uint16_t v) {
    auto b = good;
    b[24] = static_cast<uint8_t>(v);
    b[25] = static_cast<uint8_t>(v >> 8);
    return b;
  };
  auto truncated = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
  auto noSignature = good;
  noSignature[0] = 'X';
  rawcab::Cabinet reserveCut = StoredCabinet({{"x", Bytes("abc")}});
  reserveCut.reserveField = true;
  reserveCut.headerReserve = Pattern(100, 3);
  auto reserveBytes = rawcab::Assemble(reserveCut);
  reserveBytes.resize(36 + 4 + 50);
  const Case cases[] = {
      {"short header", truncated(20), CabErrorNotCabinet, 0},
      {"no signature", noSignature, CabErrorNotCabinet, 0},
      {"nothing after the header", truncated(36), CabErrorDamaged, 0},
      {"reserve area cut", reserveBytes, CabErrorNotCabinet, 0},
      {"version 1.2", withVersion(0x0102), CabErrorBadVersion, 0x0102},
      {"version 2.3", withVersion(0x0203), CabErrorBadVersion, 0x0203},
      {"data cut", truncated(good.size() - 10), CabErrorDamaged, 0},
  };
  for (const Case& c : cases) {
    TableCase tableCase;
    testio::PutFile("c.cab", c.bytes);
    Decoder dec;
    CopyRun run;
    EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0) << c.what;
    EXPECT_EQ(dec.error.code, c.code) << c.what;
    EXPECT_EQ(dec.error.detail, c.detail) << c.what;
  }
  testio::Reset();
  Decoder dec;
  CopyRun run;
  EXPECT_EQ(run.Copy(dec.d, "missing.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorOpenFailed);
}

TEST_F(EngineTest, ShortWriteIsAnOutputFileError) {
  testio::PutFile("c.cab", rawcab::Assemble(StoredCabinet({{"x", Pattern(5000, 1)}})));
  testio::AddFault({testio::Op::Write, 1, testio::FaultMode::Short});
  Decoder dec;
  CopyRun run;
  EXPECT_EQ(run.Copy(dec.d, "c.cab"), 0);
  EXPECT_EQ(dec.error.code, CabErrorOutputFile);
}

// ---- Fault injection ------------------------------------------------------

// A small set: two cabinets, stored data, a split block.
void PutFaultSet() {
  SetAB set;
  set.Put();
}

// Extracts a.cab and then b.cab through one decoder.  A run that succeeds
// must have produced every file whole, whatever faults it absorbed.
int32_t RunBothCabinets(Decoder& dec) {
  CopyRun onA;
  int32_t r = onA.Copy(dec.d, "a.cab", "dir/");
  if (!r) return 0;
  CopyRun onB;
  if (!onB.Copy(dec.d, "b.cab", "dir/")) return 0;
  SetAB set;
  EXPECT_EQ(onA.outputs,
            (std::map<std::string, std::vector<uint8_t>>{{"F1", set.f1}, {"F2", set.f2}}));
  EXPECT_EQ(onB.outputs, (std::map<std::string, std::vector<uint8_t>>{{"F4", set.f4}}));
  return 1;
}

// How often a fault-free run over the set calls `op`.
uint64_t CallsOfACleanRun(testio::Op op) {
  testio::Reset();
  PutFaultSet();
  Decoder dec;
  EXPECT_EQ(RunBothCabinets(dec), 1);
  return testio::GetStats().calls[static_cast<int>(op)];
}

TEST_F(EngineTest, AllocatorFailingAtEveryCall) {
  PutFaultSet();
  uint64_t calls = CallsOfACleanRun(testio::Op::Alloc);
  ASSERT_GT(calls, 3u);
  for (uint64_t n = 1; n <= calls; ++n) {
    testio::Reset();
    PutFaultSet();
    testio::AddFault({testio::Op::Alloc, n});
    {
      Decoder dec;
      if (!dec.d) {
        EXPECT_EQ(n, 1u);
        continue;
      }
      EXPECT_EQ(RunBothCabinets(dec), 0) << n;
      EXPECT_EQ(dec.error.code, CabErrorNoMemory) << n;
    }
    EXPECT_TRUE(testio::Clean()) << n << ": " << testio::Leftovers();
  }
  testio::Reset();
}

TEST_F(EngineTest, FileCallsFailingOrShortAtEveryCall) {
  for (testio::Op op : {testio::Op::Read, testio::Op::Seek, testio::Op::Write, testio::Op::Open,
                        testio::Op::Close}) {
    for (testio::FaultMode mode : {testio::FaultMode::Fail, testio::FaultMode::Short}) {
      uint64_t calls = CallsOfACleanRun(op);
      ASSERT_GT(calls, 0u);
      for (uint64_t n = 1; n <= calls; ++n) {
        testio::Reset();
        PutFaultSet();
        testio::AddFault({op, n, mode});
        {
          Decoder dec;
          int32_t r = RunBothCabinets(dec);
          // A failed close of an output file is the test callback's own
          // business; a short read may hit a string read, which is allowed
          // to come back short when the NUL is still inside.
          // Writes always end the run.  Other failures may be absorbed: anything
          // going wrong while the next cabinet is opened is retried through
          // CabNotifyNeedCabinet, a short string read may still hold its NUL,
          // and a failed close of an output file is the test callback's.
          bool mustFail = op == testio::Op::Write;
          if (mustFail) {
            EXPECT_EQ(r, 0) << static_cast<int>(op) << " " << n;
          }
          if (r == 0) {
            EXPECT_NE(dec.error.code, CabErrorNone);
          }
        }
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " n " << n);
        // The output file handles are closed by the test's FileDone, so every
        // handle must be gone, each closed once.
        EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
        EXPECT_EQ(testio::GetStats().badHandleUses, 0u);
      }
    }
  }
  testio::Reset();
}

TEST_F(EngineTest, SetTruncatedAtEveryByteOffset) {
  SetAB set;
  auto a = rawcab::Assemble(set.a), b = rawcab::Assemble(set.b);
  for (int which = 0; which < 2; ++which) {
    const auto& full = which == 0 ? a : b;
    for (size_t n = 0; n < full.size(); n += (n < 300 ? 1 : 97)) {
      testio::Reset();
      testio::PutFile("dir/a.cab", which == 0 ? std::vector<uint8_t>(a.begin(), a.begin() + n) : a);
      testio::PutFile("dir/b.cab", which == 1 ? std::vector<uint8_t>(b.begin(), b.begin() + n) : b);
      {
        Decoder dec;
        EXPECT_EQ(RunBothCabinets(dec), 0) << which << " " << n;
        EXPECT_NE(dec.error.code, CabErrorNone);
      }
      ASSERT_TRUE(testio::Clean()) << which << " " << n << ": " << testio::Leftovers();
    }
  }
  testio::Reset();
}

}  // namespace
