// engine_sets_test.cpp: the engine over cabinet sets: how often a missing
// next cabinet is asked for, files that begin in a continued folder and are
// listed with its index, and the entries passed over on each move to the
// next cabinet.
#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "cab/cab.h"
#include "tests/support/checked_io_test.h"
#include "tests/support/continued_folder_set.h"
#include "tests/support/engine_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/table_case.h"
#include "tests/support/test_io.h"

using CopyRun = enginerun::Run;
using enginerun::Decoder;

namespace {

constexpr int32_t kContinued = CabNotifyContinuedFile;
constexpr int32_t kStart = CabNotifyFileStart;
constexpr int32_t kDone = CabNotifyFileDone;
constexpr int32_t kNeed = CabNotifyNeedCabinet;

class EngineSetsTest : public testio::CheckedIoTest {};

void Put(const continuedset::Set& set) {
  for (size_t k = 0; k < set.cabinets.size(); ++k)
    testio::PutFile(set.names[k], rawcab::Assemble(set.cabinets[k]));
}

// The names of the events of one kind, in order.
std::vector<std::string> Named(const CopyRun& run, int32_t kind) {
  std::vector<std::string> names;
  for (const auto& e : run.events)
    if (e.kind == kind) names.push_back(e.text1);
  return names;
}

TEST_F(EngineSetsTest, AMissingNextCabinetIsAskedForABoundedNumberOfTimes) {
  struct Case {
    const char* what;
    int appearsAt;  // the request at which the next cabinet is put in place; 0: never
    bool otherSet;  // what is put in place belongs to another set
    int32_t result, code, asks;
  };
  constexpr int kMost = CAB_NEED_CABINET_ATTEMPTS;
  const Case cases[] = {
      {"never there", 0, false, 0, CabErrorOpenFailed, kMost},
      {"of another set", 1, true, 0, CabErrorNotInSet, kMost},
      {"inserted at the third request", 3, false, 1, CabErrorNone, 3},
      {"inserted at the last request", kMost, false, 1, CabErrorNone, kMost},
  };
  for (const Case& c : cases) {
    TableCase tableCase(c.what);
    continuedset::Set set = continuedset::Make(false);
    if (c.otherSet) set.cabinets[1].setID = 0x1111;
    testio::PutFile(set.names[0], rawcab::Assemble(set.cabinets[0]));
    Decoder dec;
    CopyRun run;
    // Answers 0 to every request, as a program with nobody to ask does (up
    // to a point, so that a decoder asking without end fails the test).
    run.answer = [&](int32_t kind, CabNotification*) {
      if (kind != kNeed) return INT32_MIN;
      if (run.needCabinetCount == c.appearsAt)
        testio::PutFile(set.names[1], rawcab::Assemble(set.cabinets[1]));
      return run.needCabinetCount > 4 * kMost ? -1 : 0;
    };
    EXPECT_EQ(run.Copy(dec.d, set.names[0]), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(dec.error.code, c.code) << c.what;
    }
    EXPECT_EQ(run.needCabinetCount, c.asks) << c.what;
    std::vector<int32_t> codes;
    for (const auto& e : run.events)
      if (e.kind == kNeed) codes.push_back(e.errorCode);
    ASSERT_FALSE(codes.empty()) << c.what;
    EXPECT_EQ(codes[0], CabErrorNone) << c.what;
    for (size_t i = 1; i < codes.size(); ++i)
      EXPECT_EQ(codes[i], c.otherSet ? CabErrorNotInSet : CabErrorOpenFailed) << c.what << i;
    // What was complete before stays; the file that needed the cabinet is
    // whole when it came.
    EXPECT_EQ(run.outputs["f0"], set.Bytes("f0")) << c.what;
    EXPECT_EQ(run.outputs.count("f1"), c.result == 1 ? 1u : 0u) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(run.outputs["f1"], set.Bytes("f1")) << c.what;
    }
  }
}

// From the first cabinet, the walk decodes the folder it follows into the
// next cabinets and extracts there every file of it, however listed, and
// stops at the first file of another folder; each later cabinet read on its
// own announces those files as continued (its own folders' files are
// extracted), never decoding the continued folder from the middle.
TEST_F(EngineSetsTest, FilesListedWithTheContinuedFolderIndexComeFromTheRunningFolder) {
  struct Case {
    bool third;
    std::vector<std::string> fromFirst;                 // FileDone, copying from cabinet 1
    std::vector<std::vector<std::string>> continued;    // per later cabinet read alone
    std::vector<std::vector<std::string>> extracted;    // likewise
    std::vector<std::vector<uint16_t>> continuedMarks;  // the iFolder of each continued file
  };
  const Case cases[] = {
      {false, {"f0", "f1", "f2"}, {{"f1", "f2"}}, {{"f3"}}, {{0xFFFD, 0}}},
      {true,
       {"f0", "f1", "f2", "f4"},
       {{"f1", "f2", "f4"}, {"f4"}},
       {{}, {"f5"}},
       {{0xFFFD, 0, 0xFFFE}, {0xFFFD}}},
  };
  for (const Case& c : cases) {
    TableCase tableCase(c.third ? "three cabinets" : "two cabinets");
    continuedset::Set set = continuedset::Make(c.third);
    Put(set);
    Decoder dec;
    CopyRun run;
    run.needCabinetTries = 4;
    ASSERT_EQ(run.Copy(dec.d, set.names[0]), 1) << CabErrorMessage(dec.error.code);
    EXPECT_EQ(Named(run, kStart), c.fromFirst);
    EXPECT_EQ(Named(run, kDone), c.fromFirst);
    EXPECT_TRUE(Named(run, kContinued).empty());
    for (const std::string& name : c.fromFirst)
      EXPECT_EQ(run.outputs[name], set.Bytes(name)) << name;

    for (size_t k = 1; k < set.names.size(); ++k) {
      CopyRun alone;
      ASSERT_EQ(alone.Copy(dec.d, set.names[k]), 1) << k << CabErrorMessage(dec.error.code);
      EXPECT_EQ(Named(alone, kContinued), c.continued[k - 1]) << k;
      EXPECT_EQ(Named(alone, kDone), c.extracted[k - 1]) << k;
      EXPECT_EQ(alone.needCabinetCount, 0) << k;
      std::vector<uint16_t> marks;
      for (const auto& e : alone.events)
        if (e.kind == kContinued) marks.push_back(e.iFolder);
      EXPECT_EQ(marks, c.continuedMarks[k - 1]) << k;
      for (const std::string& name : c.extracted[k - 1])
        EXPECT_EQ(alone.outputs[name], set.Bytes(name)) << name;
    }
  }
}

// Only a cabinet that names a previous one and lists a file coming from it
// has a continued first folder: without the file, or without the name, a
// file of folder 0 is its own cabinet's, extracted from there.
TEST_F(EngineSetsTest, AFirstFolderIsContinuedOnlyWhenTheCabinetSaysSo) {
  for (bool withPrevName : {false, true}) {
    TableCase tableCase(withPrevName ? "previous named" : "no previous named");
    std::vector<uint8_t> bytes = rawcab::Pattern(500, 5);
    rawcab::Cabinet c;
    if (withPrevName) c.prevCabinet = "before.cab", c.prevDisk = "d";
    c.folders = {rawcab::StoredFolder({bytes})};
    // Marked as coming from the previous cabinet only when none is named.
    c.files = {rawcab::FileAt("g", 500, 0, 0)};
    if (!withPrevName) c.files.insert(c.files.begin(), rawcab::FileAt("h", 10, 0, 0xFFFD));
    testio::PutFile("one.cab", rawcab::Assemble(c));
    Decoder dec;
    CopyRun run;
    ASSERT_EQ(run.Copy(dec.d, "one.cab"), 1) << CabErrorMessage(dec.error.code);
    EXPECT_EQ(Named(run, kDone), std::vector<std::string>{"g"});
    EXPECT_EQ(run.outputs["g"], bytes);
  }
}

// A folder of three stored blocks, one in each of three cabinets; "p" and
// "x" both run from the first cabinet into the third, so the second lists
// both as going on again (0xFFFF).  With "p" skipped (x cannot be reached
// after p in one walk: it starts before the block p ends in), the move into the
// second cabinet passes over p's entry and x's; the move into the third
// must pass over both again, so p's entry in the second cabinet, passed
// over ahead of x's, counts for that next move.
TEST_F(EngineSetsTest, PassedOverEntriesGoingOnCountForTheNextMove) {
  std::vector<uint8_t> stream = rawcab::Pattern(300, 12);
  auto name = [](size_t k) { return "m" + std::to_string(k + 1) + ".cab"; };
  const uint16_t marks[3] = {0xFFFE, 0xFFFF, 0xFFFD};
  for (size_t k = 0; k < 3; ++k) {
    rawcab::Cabinet c;
    c.iCabinet = static_cast<uint16_t>(k);
    if (k > 0) c.prevCabinet = name(k - 1), c.prevDisk = "d";
    if (k < 2) c.nextCabinet = name(k + 1), c.nextDisk = "d";
    c.folders = {rawcab::Folder{}};
    c.folders[0].blocks = {
        rawcab::StoredBlock({stream.begin() + 100 * k, stream.begin() + 100 * (k + 1)})};
    c.files = {rawcab::FileAt("p", 250, 0, marks[k]), rawcab::FileAt("x", 200, 50, marks[k])};
    testio::PutFile(name(k), rawcab::Assemble(c));
  }
  Decoder dec;
  CopyRun run;
  run.answer = [](int32_t kind, CabNotification* n) {
    return kind == kStart && std::string(n->text1) == "p" ? 0 : INT32_MIN;
  };
  ASSERT_EQ(run.Copy(dec.d, name(0)), 1) << CabErrorMessage(dec.error.code);
  EXPECT_EQ(Named(run, kStart), (std::vector<std::string>{"p", "x"}));
  EXPECT_EQ(Named(run, kDone), std::vector<std::string>{"x"});
  EXPECT_EQ(run.needCabinetCount, 2);
  EXPECT_EQ(run.outputs["x"], std::vector<uint8_t>(stream.begin() + 50, stream.begin() + 250));
}

}  // namespace
