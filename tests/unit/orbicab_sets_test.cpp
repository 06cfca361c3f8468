// orbicab_sets_test.cpp: orbicab on sets whose later cabinets list files
// that begin in the continued folder under that folder's index (iFolder 0)
// rather than in a folder of their own: extracted and tested from the first
// cabinet with any -j, reported as needing the earlier cabinet when read
// from a later one, listed once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/continued_folder_set.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using orbicabrun::Contains;
using orbicabrun::Result;

class OrbicabSetsTest : public orbicabtest::OrbicabFixture {
 protected:
  void MakeSet(bool third) {
    set_ = continuedset::Make(third);
    for (size_t k = 0; k < set_.cabinets.size(); ++k)
      Put(set_.names[k], rawcab::Assemble(set_.cabinets[k]));
  }
  std::string In(size_t k) const { return (root_ / "in" / set_.names[k]).string(); }
  std::string Out() const { return (root_ / "out").string(); }
  // The lines of `text` that hold `part`.
  static std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (Contains(line, part)) lines.push_back(line);
    return lines;
  }

  continuedset::Set set_;
};

TEST_F(OrbicabSetsTest, FromTheFirstCabinetEveryFileComesWholeWithAnyJobs) {
  for (bool third : {false, true}) {
    MakeSet(third);
    std::string said;
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(third ? "three cabinets, -j " : "two cabinets, -j ") + jobs);
      fs::remove_all(root_ / "out");
      Result r = orbicabrun::Run({"extract", "-j", jobs, "-d", Out(), In(0)});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      std::vector<std::string> names;
      for (const auto& [name, bytes] : set_.files) {
        names.push_back(name);
        EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / name), bytes) << name;
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(tempdir::Tree(root_ / "out"), names);
      if (said.empty()) said = r.out;
      EXPECT_EQ(r.out, said);
      Result tested = orbicabrun::Run({"test", "-j", jobs, In(0)});
      EXPECT_EQ(tested.status, 0) << tested.err;
      EXPECT_TRUE(Contains(tested.out, std::to_string(set_.files.size()) + " files OK"))
          << tested.out;
    }
  }
}

// A file begins in the second cabinet but its folder in the first: read
// from the second cabinet alone it is reported as needing the first, like a
// file continued from there, never as corrupt data; the second cabinet's
// own folder is extracted.
TEST_F(OrbicabSetsTest, FromALaterCabinetAloneTheyNeedTheEarlierOne) {
  MakeSet(false);
  fs::remove(In(0));
  Result first;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(root_ / "out");
    Result r = orbicabrun::Run({"extract", "-j", jobs, "-d", Out(), In(1)});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "'f1' begins in the previous cabinet ('" + set_.names[0] + "')"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "'f2' lies in a folder that begins in the previous cabinet ('" +
                                    set_.names[0] + "'), which cannot be read"))
        << r.err;
    EXPECT_FALSE(Contains(r.err, "corrupt")) << r.err;
    EXPECT_EQ(tempdir::Tree(root_ / "out"), std::vector<std::string>{"f3"});
    EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "f3"), set_.Bytes("f3"));
    if (first.err.empty()) first = r;
    EXPECT_EQ(r.err, first.err);
    EXPECT_EQ(r.out, first.out);
  }
}

TEST_F(OrbicabSetsTest, ListShowsEachFileBeginningOnce) {
  MakeSet(true);
  Result r = orbicabrun::Run({"list", In(0)});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"f0", "f2", "f5"}) {
    std::vector<std::string> lines = LinesWith(r.out, "  " + std::string(name));
    ASSERT_EQ(lines.size(), 1u) << name << "\n" << r.out;
    EXPECT_FALSE(Contains(lines[0], "(continued")) << lines[0];
  }
  // A file that goes on is listed where it begins and, as continued, in
  // the cabinet it goes on to.
  for (const char* name : {"f1", "f4"}) {
    std::vector<std::string> lines = LinesWith(r.out, "  " + std::string(name));
    ASSERT_EQ(lines.size(), 2u) << name << "\n" << r.out;
    EXPECT_TRUE(Contains(lines[0], "(continues in the next cabinet)")) << lines[0];
    EXPECT_TRUE(Contains(lines[1], "(continued from the previous cabinet)")) << lines[1];
  }
}

// Only the file that begins in the later cabinet is asked for: the walk
// still follows the folder there through the file before it, writing only
// the one asked for.
TEST_F(OrbicabSetsTest, AFilterForAFileOfTheContinuedFolderStillReachesIt) {
  MakeSet(true);
  Result first;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(root_ / "out");
    Result r = orbicabrun::Run({"extract", "-j", jobs, "-F", "f2", "-d", Out(), In(0)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tempdir::Tree(root_ / "out"), std::vector<std::string>{"f2"});
    EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "f2"), set_.Bytes("f2"));
    EXPECT_EQ(LinesWith(r.out, "extracting").size(), 1u) << r.out;
    if (first.out.empty()) first = r;
    EXPECT_EQ(r.out, first.out);
    Result tested = orbicabrun::Run({"test", "-j", jobs, "-F", "f2", In(0)});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_TRUE(Contains(tested.out, ": 1 file OK")) << tested.out;
  }
}

}  // namespace
