// orbicab_test.cpp: orbicab end to end on cabinets made by the writer: list,
// test and extract, sets, embedded cabinets, names, filters and messages.
//
// The tool runs in-process through orbicab::Run with string streams for
// standard output and error; one test also runs the built program.
#include "cli/orbicab.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "cab/cab.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using cabwriter::FileEntry;
using cabwriter::FolderEntry;
using cabwriter::Method;

namespace {

using stamped::Entry;
using tempdir::ReadBytes;

using orbicabtest::Bytes;

#ifndef _WIN32
// Registering during static initialization gets the environment in place before the first test is
// set up. GoogleTest takes ownership of the object, so nothing here may delete it; the pointer
// exists only to give the call somewhere to run, hence maybe_unused.
[[maybe_unused]] const auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new stamped::StampZoneEnvironment);
#endif

using orbicabrun::Contains;
using orbicabrun::Result;

// The base fixture supplies root_ and Put, which stores bytes under root_/in and returns the path
// to hand to the tool. Inputs go to "in" and results to "out", so a test can compare either tree,
// or the whole root, with an exact list.
class OrbicabTest : public orbicabtest::OrbicabFixture {
 protected:
  // Only names the destination: the tool creates it, which is why tests may remove it between runs
  // and extract again without making it first.
  std::string Out() const { return (root_ / "out").string(); }

  static Result Run(std::vector<std::string> args) { return orbicabrun::Run(args); }
  static std::vector<std::string> Tree(const fs::path& dir) { return tempdir::Tree(dir); }
};

// ---- list -------------------------------------------------------------------------------

TEST_F(OrbicabTest, ListShowsFilesAndFolderMethods) {
  // The attribute bytes pair with the five-letter column checked below: 0x21 shows as R--A-, 0x26
  // as -HSA- and 0x60 as ---AX. Each file has its own folder, so that four folder lines with
  // different methods can appear.
  std::vector<FolderEntry> folders = {
      FolderEntry{Method{Method::None}, {Entry("stored.txt", Bytes(1000, 1), 0x21)}, {}},
      FolderEntry{Method{Method::Mszip}, {Entry("Dir\\packed.bin", Bytes(70000, 2), 0x26)}, {}},
      FolderEntry{Method{Method::Mszip}, {Entry("q.bin", Bytes(10, 3))}, {}},
      FolderEntry{Method{Method::Mszip}, {Entry("l.bin", Bytes(10, 4), 0x60)}, {}}};
  std::vector<uint8_t> bytes = cabwriter::WriteCabinets(folders, {})[0].bytes;
  // A listing decodes nothing, so the last two folders can be given other
  // methods by their typeCompress fields (the folder table follows the
  // 36-byte header of a cabinet without reserve or set names).
  ASSERT_EQ(bytes[30] & 7, 0);
  // Each folder entry is 8 bytes and its last two are typeCompress, low byte first. For folder 2
  // that is 36 + 16 + 6 = 58 for the method and 59 for the window exponent; for folder 3 it is 66
  // and 67. The flag check above matters because reserve fields or set names would push the table
  // further down and these writes would hit something else.
  bytes[36 + 2 * 8 + 6] = 0x02, bytes[36 + 2 * 8 + 7] = 21;  // Quantum, window 2^21
  bytes[36 + 3 * 8 + 6] = 0x03, bytes[36 + 3 * 8 + 7] = 16;  // LZX, window 2^16
  std::string cab = Put("methods.cab", bytes);
  Result r = Run({"list", cab});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, "folder 0: none")) << r.out;
  EXPECT_TRUE(Contains(r.out, "folder 1: MSZIP")) << r.out;
  EXPECT_TRUE(Contains(r.out, "folder 2: Quantum (window 2^21)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "folder 3: LZX (window 2^16)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "1000  2006-09-01 22:38:36  R--A-  stored.txt")) << r.out;
  EXPECT_TRUE(Contains(r.out, "70000  2006-09-01 22:38:36  -HSA-  Dir/packed.bin")) << r.out;
  EXPECT_TRUE(Contains(r.out, "---AX  l.bin")) << r.out;
  // The total counts uncompressed sizes over all folders: 1000 + 70000 + 10 + 10 = 71020.
  EXPECT_TRUE(Contains(r.out, "4 files, 71020 bytes")) << r.out;
}

// Three ways a listing can fail: a file that holds no cabinet, a file that does not exist, and a
// cabinet of another format version. Each must give status 1 and a message that tells the cases
// apart.
TEST_F(OrbicabTest, ListOfAFileWithoutCabinetsFails) {
  std::string junk = Put("junk.bin", Bytes(5000, 5));
  Result r = Run({"list", junk});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, junk)) << r.err;
  EXPECT_TRUE(Contains(r.err, "no cabinet")) << r.err;

  Result missing = Run({"list", (root_ / "in" / "none.cab").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "none.cab")) << missing.err;

  std::vector<uint8_t> old = cabwriter::WriteSingleCabinet({Entry("a", Bytes(10, 6))}, Method{});
  // Byte 24 of the header is the minor version and byte 25 the major one, so this turns 1.3 into
  // 1.2 and leaves the rest of the cabinet valid.
  old[24] = 2;
  Result version = Run({"list", Put("old.cab", old)});
  EXPECT_EQ(version.status, 1);
  EXPECT_TRUE(Contains(version.err, "version 1.2")) << version.err;
}

// ---- test ----------------------------------------------------------------------------------

std::vector<uint8_t> TwoFolderCabinet(std::vector<FileEntry>& files) {
  // The argument is purely an output: whatever it held is replaced, and callers later compare
  // extracted bytes with its entries. The first two files share folder 0 and the third has folder
  // 1 to itself, so damage to one folder can be told from damage to the other.
  files = {Entry("first.bin", Bytes(80000, 7)), Entry("second.bin", Bytes(3000, 8)),
           Entry("other.txt", Bytes(50000, 9))};
  return cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, {files[0], files[1]}, {}},
                                   FolderEntry{Method{Method::Mszip}, {files[2]}, {}}},
                                  {})[0]
      .bytes;
}

// The offset of the first data block of folder 0 (its coffCabStart).
size_t FirstBlock(const std::vector<uint8_t>& cab) {
  // The field is four bytes, least significant first, at the start of the folder table. It sits at
  // 36 only in a cabinet without reserve or set names, as TwoFolderCabinet makes. The top byte is
  // widened before its shift because shifting a large value by 24 in an int could run into the
  // sign bit.
  return cab[36] | (cab[37] << 8) | (cab[38] << 16) | (static_cast<size_t>(cab[39]) << 24);
}

TEST_F(OrbicabTest, TestDecodesEverythingAndWritesNothing) {
  std::vector<FileEntry> files;
  std::string cab = Put("good.cab", TwoFolderCabinet(files));
  Result r = Run({"test", cab});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "3 files OK")) << r.out;
  // The input directory must still hold the cabinet and nothing else, so decoding for a test may
  // not drop its output beside the source.
  EXPECT_EQ(Tree(root_ / "in"), (std::vector<std::string>{"good.cab"}));
}

TEST_F(OrbicabTest, ADamagedBlockIsReportedAndTheOtherFolderStillExtracted) {
  std::vector<FileEntry> files;
  std::vector<uint8_t> bytes = TwoFolderCabinet(files);
  // A data block starts with an 8-byte header of checksum and two sizes. Skipping it and 20 bytes
  // more puts the flipped bit in the compressed data, so the sizes stay intact and the fault comes
  // to light only when the block itself is read.
  bytes[FirstBlock(bytes) + 8 + 20] ^= 0x40;  // inside folder 0's first block
  std::string cab = Put("bad.cab", bytes);

  Result t = Run({"test", cab});
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(Contains(t.err, cab)) << t.err;
  EXPECT_TRUE(Contains(t.err, "'first.bin'")) << t.err;
  EXPECT_TRUE(Contains(t.err, CabErrorMessage(CabErrorDamaged))) << t.err;

  Result x = Run({"extract", "-d", Out(), cab});
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(Contains(x.err, CabErrorMessage(CabErrorDamaged))) << x.err;
  // The damaged folder's files are not left half-written; the other
  // folder's file is complete.
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"other.txt"}));
  EXPECT_EQ(ReadBytes(root_ / "out" / "other.txt"), files[2].data);
}

// ---- extract -------------------------------------------------------------------------------

TEST_F(OrbicabTest, ExtractWritesFilesDirectoriesDatesAndReadOnly) {
  // The four files lie one after another in one folder, which is cut into blocks of 32768 bytes.
  // top.txt fills block 0 and ends in block 1; inner.bin runs from byte 40000 to 130000, so it
  // starts in the middle of block 1 and ends in block 3. zero.dat has no data at all and must
  // still be created.
  std::vector<FileEntry> files = {Entry("top.txt", Bytes(40000, 10)),
                                  Entry("Sub\\Deeper\\inner.bin", Bytes(90000, 11)),
                                  Entry("locked.txt", Bytes(100, 12), 0x21), Entry("zero.dat", {})};
  std::string cab = Put("files.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  Result r = Run({"extract", "-d", Out(), cab});
  ASSERT_EQ(r.status, 0) << r.err;
  // Tree reports directories as well as files, so the two levels of "Sub\\Deeper" show up as
  // entries of their own, with '/' whatever separator the cabinet used.
  EXPECT_EQ(Tree(root_ / "out"),
            (std::vector<std::string>{"Sub", "Sub/Deeper", "Sub/Deeper/inner.bin", "locked.txt",
                                      "top.txt", "zero.dat"}));
  EXPECT_EQ(ReadBytes(root_ / "out" / "top.txt"), files[0].data);
  EXPECT_EQ(ReadBytes(root_ / "out" / "Sub" / "Deeper" / "inner.bin"), files[1].data);
  EXPECT_EQ(ReadBytes(root_ / "out" / "zero.dat").size(), 0u);
  for (const char* name : {"top.txt", "locked.txt", "zero.dat"}) {
    auto written = fs::last_write_time(root_ / "out" / name);
    // The file clock's epoch is up to the implementation, so the time is converted to the system
    // clock before it is counted in seconds and compared with a fixed UTC value.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    EXPECT_EQ(seconds.count(), stamped::ExpectedUtcSeconds()) << name;
  }
  auto perms = fs::status(root_ / "out" / "locked.txt").permissions();
  // The read-only attribute of the stored file (bit 0x01 of 0x21) has to end up as a missing owner
  // write permission, while top.txt, without that bit, stays writable.
  EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(root_ / "out" / "top.txt").permissions() & fs::perms::owner_write,
            fs::perms::none);

  // Extracting again replaces the files, the read-only one included.
  Result again = Run({"extract", "-d", Out(), cab});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / "locked.txt"), files[2].data);
}

TEST_F(OrbicabTest, ExtractIntoTheCurrentDirectoryByDefault) {
  std::string cab =
      Put("here.cab", cabwriter::WriteSingleCabinet({Entry("here.txt", Bytes(10, 13))}, Method{}));
  fs::create_directories(root_ / "cwd");
  fs::path saved = fs::current_path();
  // The working directory belongs to the whole process, and the tool runs inside this one. It is
  // put back straight after the run and before any check, so a failed check cannot leave later
  // tests in the wrong place.
  fs::current_path(root_ / "cwd");
  Result r = Run({"extract", cab});
  fs::current_path(saved);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "cwd" / "here.txt"), Bytes(10, 13));
}

TEST_F(OrbicabTest, FiltersLowercaseAndStandardOutput) {
  std::vector<FileEntry> files = {
      Entry("Docs\\README.TXT", Bytes(300, 14)), Entry("data.bin", Bytes(5000, 15)),
      Entry("Docs\\Notes.txt", Bytes(400, 16)), Entry("image.BMP", Bytes(600, 17))};
  std::string cab = Put("mixed.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));

  // Repeated -F options add up: a file is taken if one of them matches. "*.txt" reaches
  // Docs\\README.TXT because case is ignored and '*' crosses directories. data.bin matches neither
  // pattern. -L then lowers the directory names along with the file names.
  Result filtered = Run({"extract", "-d", Out(), "-F", "*.txt", "-F", "image.?mp", "-L", cab});
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  EXPECT_EQ(Tree(root_ / "out"),
            (std::vector<std::string>{"docs", "docs/notes.txt", "docs/readme.txt", "image.bmp"}));
  EXPECT_EQ(ReadBytes(root_ / "out" / "docs" / "readme.txt"), files[0].data);

  // With -p the output is the bare contents, joined in cabinet order with nothing between them.
  // The comparison is exact, so a progress line on standard output would break it.
  Result piped = Run({"extract", "-p", "-F", "docs/*", cab});
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::string expected(files[0].data.begin(), files[0].data.end());
  expected.append(files[2].data.begin(), files[2].data.end());
  EXPECT_EQ(piped.out, expected);

  // A filter that selects nothing is not an error: the status stays 0 and the destination
  // directory is still made, empty.
  Result nothing = Run({"extract", "-d", (root_ / "none").string(), "-F", "*.exe", cab});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_TRUE(fs::is_empty(root_ / "none"));
}

// The list covers parent steps with either separator, rooted names, drive and colon forms, and
// parts of dots and spaces. Every such file must be refused with status 1, yet the files before
// and after it in the same folder must still come out whole.
TEST_F(OrbicabTest, NamesThatWouldLeaveTheDirectoryAreRefused) {
  const char* names[] = {"..\\evil.txt",  "../evil.txt", "ok\\..\\..\\evil.txt", "\\evil.txt",
                         "/evil.txt",     "C:evil.txt",  "c:\\evil.txt",         "a:b",
                         "...\\evil.txt", ".. /evil.txt"};
  // The output is cleared for each name and the cabinet overwritten under the same file name, so
  // every pass starts from the same tree and the exact lists below hold each time.
  for (const char* name : names) {
    fs::remove_all(root_ / "out");
    std::vector<FileEntry> files = {Entry("before.txt", Bytes(100, 18)),
                                    Entry(name, Bytes(100, 19)),
                                    Entry("after.txt", Bytes(100, 20))};
    std::string cab = Put("evil.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
    Result r = Run({"extract", "-d", Out(), cab});
    EXPECT_EQ(r.status, 1) << name;
    // Messages show the name with '/' between its directories.
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_TRUE(Contains(r.err, "'" + shown + "'")) << name << ": " << r.err;
    EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"after.txt", "before.txt"})) << name;
    // The whole root is compared, not just the destination, so a file written one level up would
    // show. It also proves that "ok\\..\\..\\evil.txt" does not leave an "ok" directory behind.
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"in", "in/evil.cab", "out", "out/after.txt",
                                                     "out/before.txt"}))
        << name;
  }
}

TEST_F(OrbicabTest, NamesAreKeptAsStoredUnlessMarkedUtf8) {
  std::vector<FileEntry> files = {
      Entry("Caf\xE9 \x80.txt", Bytes(10, 21)),             // Windows-1252
      Entry("\xCE\xB1\xCE\xB2.txt", Bytes(10, 22), 0xA0)};  // UTF-8, flagged
  std::string cab = Put("names.cab", cabwriter::WriteSingleCabinet(files, Method{}));
#ifdef _WIN32
  // Windows names are Unicode: unmarked bytes are read as Windows-1252.
  const std::string written = "Caf\xC3\xA9 \xE2\x82\xAC.txt";
#else
  const std::string written = "Caf\xE9 \x80.txt";
#endif
  // The two names take different paths: the first lacks the UTF-8 flag and appears as `written`,
  // the second carries it (0x80 within 0xA0) and appears as the UTF-8 it is stored in, on every
  // platform.
  Result list = Run({"list", cab});
  EXPECT_TRUE(Contains(list.out, written)) << list.out;
  EXPECT_TRUE(Contains(list.out, "\xCE\xB1\xCE\xB2.txt")) << list.out;
  Result r = Run({"extract", "-d", Out(), cab});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / orbicab::PathFromUtf8(written)), files[0].data);
  EXPECT_EQ(ReadBytes(root_ / "out" / orbicab::PathFromUtf8("\xCE\xB1\xCE\xB2.txt")),
            files[1].data);
  // -L changes the case of what it knows and keeps the other bytes.
  Result lower = Run({"extract", "-L", "-d", (root_ / "low").string(), cab});
  ASSERT_EQ(lower.status, 0) << lower.err;
  // Only the leading 'C' may change. Where names are kept as bytes, 0xE9 followed by a space is
  // not valid UTF-8 and has to pass through untouched; on Windows the letter is already lowercase.
  // Hence the expected name is "c" plus the rest of `written`.
  EXPECT_EQ(ReadBytes(root_ / "low" / orbicab::PathFromUtf8("c" + written.substr(1))),
            files[0].data);
}

TEST_F(OrbicabTest, DecodedBlocksReachTheFileSystemInLargeWrites) {
  std::vector<uint8_t> big = Bytes(3 * 1024 * 1024 + 5000, 23);
  std::string cab =
      Put("big.cab", cabwriter::WriteSingleCabinet({Entry("big.bin", big)}, Method{Method::Mszip}));
  // The counter runs on for the life of the process, so only the difference between two readings
  // says anything about one run.
  uint64_t before = orbicab::HostWriteCalls();
  Result r = Run({"extract", "-d", Out(), cab});
  uint64_t calls = orbicab::HostWriteCalls() - before;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / "big.bin"), big);
  // 3 MiB and a little more: seven writes of up to 512 KiB, not ~100 of
  // 32 KiB.
  EXPECT_EQ(calls, 7u);

  before = orbicab::HostWriteCalls();
  Result piped = Run({"extract", "-p", cab});
  EXPECT_EQ(piped.out.size(), big.size());
  // Extraction to standard output is batched and counted in the same way. The 3150728 bytes make
  // six full writes of 524288, which is 3145728, and a last one of 5000.
  EXPECT_EQ(orbicab::HostWriteCalls() - before, 7u);
}

// ---- Sets ----------------------------------------------------------------------------------

class OrbicabSetTest : public OrbicabTest {
 protected:
  // Must run before InPath or the two vectors are used. It returns void because ASSERT_GE needs
  // that; a failed assertion leaves only this helper, not the test that called it.
  void MakeSet() {
    files_ = {Entry("alpha.bin", Bytes(30000, 24)), Entry("beta.bin", Bytes(60000, 25)),
              Entry("gamma.bin", Bytes(5000, 26)), Entry("delta.bin", Bytes(40000, 27))};
    cabwriter::CabinetOptions options;
    // Without compression the sizes can be reckoned. The folders hold 90000 and 45000 bytes,
    // 135000 together, so cabinets of at most 40000 make at least four. Two of them hold at most
    // 80000, less than the first folder, so that folder reaches the third cabinet and the second
    // one cannot begin before it. The tests below depend on this layout.
    options.maxCabinetSize = 40000;
    // The numbers begin at 1, so images_[0] is set1.cab and images_[1] is set2.cab.
    options.cabinetNamePattern = "set%d.cab";
    // Two folders: a file of a folder continued from an earlier cabinet is
    // marked continued in every later one, so only the second folder's
    // files can be extracted when a later cabinet is given.
    images_ =
        cabwriter::WriteCabinets({FolderEntry{Method{Method::None}, {files_[0], files_[1]}, {}},
                                  FolderEntry{Method{Method::None}, {files_[2], files_[3]}, {}}},
                                 options);
    ASSERT_GE(images_.size(), 4u);
    for (const auto& image : images_) Put(image.name, image.bytes);
  }
  // Works from the recorded name and does not look at the disk, so it still gives a usable path
  // for a cabinet that a test has removed or is about to replace.
  std::string InPath(size_t i) const { return (root_ / "in" / images_[i].name).string(); }

  std::vector<FileEntry> files_;
  std::vector<cabwriter::CabinetImage> images_;
};

TEST_F(OrbicabSetTest, TheWholeSetIsExtractedFromItsFirstCabinet) {
  MakeSet();
  // Next cabinets are found whatever the case of their names on disk.
  fs::rename(InPath(1), root_ / "in" / "SET2.CAB");
  // Only the first cabinet is given. The others are found through the next-cabinet name each one
  // stores, and the second now answers only to a name in other case.
  Result r = Run({"extract", "-d", Out(), InPath(0)});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const FileEntry& f : files_) EXPECT_EQ(ReadBytes(root_ / "out" / f.name), f.data) << f.name;
  // Giving every cabinet of the set extracts each file once.
  fs::remove_all(root_ / "out");
  // The renamed cabinet has to be written out here, since InPath(1) still gives its old name. The
  // loop after it starts at 2 because the first two are already in the list.
  std::vector<std::string> all = {"extract", "-d", Out(), InPath(0),
                                  (root_ / "in" / "SET2.CAB").string()};
  for (size_t i = 2; i < images_.size(); ++i) all.push_back(InPath(i));
  Result everything = Run(all);
  EXPECT_EQ(everything.status, 0) << everything.err;
  // Extraction prints one line per file, so four newlines for four files show that no file was
  // extracted a second time for a later cabinet on the command line.
  EXPECT_EQ(std::count(everything.out.begin(), everything.out.end(), '\n'), 4) << everything.out;
  Result tested = Run({"test", InPath(0)});
  EXPECT_EQ(tested.status, 0) << tested.err;
  EXPECT_TRUE(Contains(tested.out, "4 files OK")) << tested.out;
}

TEST_F(OrbicabSetTest, AMissingPartIsNamedAndCompleteFilesStay) {
  MakeSet();
  // beta.bin ends at byte 90000 of its folder, past what the first two cabinets can hold, so it
  // cannot be completed without the third.
  fs::remove(InPath(2));
  Result r = Run({"extract", "-d", Out(), InPath(0)});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "'" + images_[2].name + "'")) << r.err;
  EXPECT_TRUE(Contains(r.err, "missing")) << r.err;
  // alpha.bin lies in the first cabinet; the file that needed the missing
  // part is not left half-written.
  EXPECT_EQ(ReadBytes(root_ / "out" / "alpha.bin"), files_[0].data);
  // Which other files survive is left open; the rule is that whatever is in the directory must be
  // complete. The assertion on `it` comes first because comparing through the end iterator would
  // be undefined.
  for (const std::string& name : Tree(root_ / "out")) {
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const FileEntry& f) { return f.name == name; });
    ASSERT_NE(it, files_.end()) << name;
    EXPECT_EQ(ReadBytes(root_ / "out" / name), it->data) << name;
  }
}

TEST_F(OrbicabSetTest, AnyMemberGivesTheWholeSetOnce) {
  MakeSet();
  // Starting from the second cabinet, the tool goes back by the stored previous-cabinet name, so
  // the listing has to open with the first one.
  Result list = Run({"list", InPath(1)});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "Cabinet " + InPath(0) + "\n")) << list.out;
  for (const FileEntry& f : files_) EXPECT_TRUE(Contains(list.out, f.name)) << f.name;
  // Later members first, and the first one too: the set is extracted once.
  Result r = Run({"extract", "-d", Out(), InPath(images_.size() - 1), InPath(1), InPath(0)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three members of the same set were given, the first one last. One line per file means they
  // were recognised as one set.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  for (const FileEntry& f : files_) EXPECT_EQ(ReadBytes(root_ / "out" / f.name), f.data) << f.name;
}

TEST_F(OrbicabSetTest, AMissingFirstCabinetLosesOnlyTheFilesThatBeginThere) {
  MakeSet();
  fs::remove(InPath(0));
  // The walk back from the third cabinet gets as far as the second and stops there. What can be
  // read is still listed, but the status is 1 because the set is incomplete.
  Result list = Run({"list", InPath(2)});
  EXPECT_EQ(list.status, 1);
  EXPECT_TRUE(Contains(list.out, "Cabinet " + InPath(1) + "\n")) << list.out;
  Result r = Run({"extract", "-d", Out(), InPath(2)});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "'" + images_[0].name + "', is missing")) << r.err;
  // beta.bin starts at byte 30000 of its folder, in the removed cabinet, and runs on into the
  // second, where it is listed as continued. That entry is what lets the tool name it.
  EXPECT_TRUE(Contains(r.err, "'beta.bin' begins in the previous cabinet ('" + images_[0].name))
      << r.err;
  // The second folder begins after the first cabinet: its files are
  // extracted.
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"delta.bin", "gamma.bin"}));
  EXPECT_EQ(ReadBytes(root_ / "out" / "gamma.bin"), files_[2].data);
  EXPECT_EQ(ReadBytes(root_ / "out" / "delta.bin"), files_[3].data);
}

TEST_F(OrbicabSetTest, ACabinetThatCannotBeListedDoesNotHideTheOneGiven) {
  MakeSet();
  // The second cabinet's first file name never ends: its file list cannot
  // be read, so the set read on from the first cabinet stops there.
  std::vector<uint8_t> second = images_[1].bytes;
  size_t coffFiles = second[16] | (second[17] << 8);
  // A file entry has 16 fixed bytes and then its name, ended by a zero. Filling 300 bytes from
  // there wipes out that zero and runs past the 256 bytes the format allows for a name, so the
  // reader cannot find an end within the limit.
  std::fill(second.begin() + static_cast<ptrdiff_t>(coffFiles) + 16,
            second.begin() + static_cast<ptrdiff_t>(coffFiles) + 16 + 300, 'A');
  Put(images_[1].name, second);
  Result r = Run({"extract", "-d", Out(), InPath(2)});
  EXPECT_EQ(r.status, 1);
  // These three files come from two separate stretches of the set: alpha.bin from the first
  // cabinet, before the unreadable one, and the other two from the cabinet that was given.
  // Stopping at the bad cabinet must not lose the second stretch, even though the status is 1.
  EXPECT_EQ(ReadBytes(root_ / "out" / "alpha.bin"), files_[0].data) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / "gamma.bin"), files_[2].data) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / "delta.bin"), files_[3].data) << r.err;
}

// ---- Embedded cabinets ----------------------------------------------------------------------

TEST_F(OrbicabTest, CabinetsInsideAnotherFileAreFound) {
  std::vector<uint8_t> first = cabwriter::WriteSingleCabinet(
      {Entry("Orbivane.scr", Bytes(70000, 28))}, Method{Method::Mszip});
  std::vector<uint8_t> second = cabwriter::WriteSingleCabinet(
      {Entry("d3dx9_25.dll", Bytes(90000, 29))}, Method{Method::Mszip});
  std::vector<uint8_t> program = Bytes(20000, 30);
  // A bare signature must not be taken for a cabinet, nor end the search. sizeof counts the
  // closing zero too, so 22 bytes are added and the first real cabinet starts at 20022.
  const char fake[] = "MSCF but not a header";
  program.insert(program.end(), fake, fake + sizeof fake);
  size_t firstAt = program.size();
  program.insert(program.end(), first.begin(), first.end());
  // The odd length of 333 separates the two cabinets with bytes that belong to neither, so the
  // search has to pick up again after the first. The same bytes at the end check that trailing
  // data does no harm.
  std::vector<uint8_t> gap = Bytes(333, 31);
  program.insert(program.end(), gap.begin(), gap.end());
  size_t secondAt = program.size();
  program.insert(program.end(), second.begin(), second.end());
  program.insert(program.end(), gap.begin(), gap.end());
  std::string setup = Put("OrbivaneSetup.exe", program);

  Result list = Run({"list", setup});
  ASSERT_EQ(list.status, 0) << list.err;
  // Builds the suffix the listing prints after the file name for an embedded cabinet: the offset
  // 20022 gives " @ 0x4e36" and a newline. The newline pins the end of the number, so a longer one
  // cannot match.
  auto at = [](size_t offset) {
    std::ostringstream text;
    text << " @ 0x" << std::hex << offset << "\n";
    return text.str();
  };
  EXPECT_TRUE(Contains(list.out, "Cabinet " + setup + at(firstAt))) << list.out;
  EXPECT_TRUE(Contains(list.out, "Cabinet " + setup + at(secondAt))) << list.out;
  EXPECT_TRUE(Contains(list.out, "Orbivane.scr")) << list.out;
  EXPECT_TRUE(Contains(list.out, "d3dx9_25.dll")) << list.out;

  Result test = Run({"test", setup});
  EXPECT_EQ(test.status, 0) << test.err;
  Result x = Run({"extract", "-d", Out(), setup});
  ASSERT_EQ(x.status, 0) << x.err;
  // Bytes gives the same data for the same size and seed, so the expected contents are simply made
  // again.
  EXPECT_EQ(ReadBytes(root_ / "out" / "Orbivane.scr"), Bytes(70000, 28));
  EXPECT_EQ(ReadBytes(root_ / "out" / "d3dx9_25.dll"), Bytes(90000, 29));
}

// ---- Damaged input --------------------------------------------------------------------------

TEST_F(OrbicabTest, TruncatedAndCorruptedCabinetsFailCleanly) {
  std::vector<FileEntry> files;
  const std::vector<uint8_t> good = TwoFolderCabinet(files);
  std::vector<std::vector<uint8_t>> variants;
  // The lengths are picked by structure: 10 ends inside the 36-byte header, 36 just after it, and
  // 50 inside the folder table, whose two entries take bytes 36 to 52. The last one lacks a single
  // byte.
  for (size_t cut : {size_t{0}, size_t{10}, size_t{36}, size_t{50}, size_t{70}, size_t{120},
                     good.size() / 2, good.size() - 1})
    variants.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
  // Remembers where the cut variants end, since the two kinds are held to different rules below
  // and are told apart only by their index.
  const size_t cuts = variants.size();
  // A fixed starting value makes the damage the same in each run, so a failing variant can be
  // reproduced from its number. Place and bit are taken from above the lowest bits of x, which
  // repeat after very short cycles in this kind of generator.
  uint32_t x = 12345;
  for (int k = 0; k < 40; ++k) {
    std::vector<uint8_t> v = good;
    for (int flips = 0; flips < 3; ++flips) {
      x = x * 1103515245u + 12345u;
      // Mostly the header, entries and names, where sizes and offsets live.
      size_t at = (k % 2 == 0) ? (x >> 8) % 160 : (x >> 8) % v.size();
      v[at] ^= static_cast<uint8_t>(1u << ((x >> 4) % 8));
    }
    variants.push_back(std::move(v));
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    std::string cab = Put("bad" + std::to_string(i) + ".cab", variants[i]);
    for (const char* command : {"list", "test", "extract"}) {
      std::vector<std::string> args = {command};
      // Only extract may get -d; for list or test it is a usage error with status 2, which would
      // fail the checks below without the cabinet having been read.
      if (std::string(command) == "extract") args.insert(args.end(), {"-d", Out()});
      args.push_back(cab);
      Result r = Run(args);
      if (i < cuts) {
        // A cut cabinet always fails, a listing too: its header gives a size
        // that the file does not hold.
        EXPECT_EQ(r.status, 1) << command << " cut at " << variants[i].size();
      } else {
        // A flipped bit may land where nothing checks it (a date, a name).
        EXPECT_TRUE(r.status == 0 || r.status == 1) << command << " " << i;
      }
      if (r.status == 1) {
        EXPECT_NE(r.err, "") << command << " " << i;
      }
      // Checked after every command because a run that gives up halfway must close its files too;
      // a leaked handle would otherwise carry over into the next variant.
      EXPECT_EQ(orbicab::OpenHandles(), 0u) << command << " " << i;
    }
  }
  // Nothing was written beside the inputs and the destination.
  for (const std::string& name : Tree(root_))
    EXPECT_TRUE(name == "in" || name == "out" || name.rfind("in/", 0) == 0 ||
                name.rfind("out/", 0) == 0)
        << name;
}

// ---- Command line ----------------------------------------------------------------------------

TEST_F(OrbicabTest, UsageHelpAndVersion) {
  // Each case is one command line, the status it must return and a piece of text expected on one
  // stream. Status 2 is for usage errors, as opposed to 1 for trouble with a cabinet. x.cab is
  // never created, so a 2 also shows that the options are judged before the file is opened.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* where;  // "out" or "err"
    const char* text;
  } cases[] = {
      {{}, 2, "err", "no command given"},
      {{"unpack", "x.cab"}, 2, "err", "unknown command"},
      {{"list"}, 2, "err", "no cabinet"},
      {{"extract", "-d"}, 2, "err", "-d"},
      {{"extract", "-Q", "x.cab"}, 2, "err", "unknown option '-Q'"},
      {{"list", "-d", "dir", "x.cab"}, 2, "err", "-d belongs to extract"},
      {{"test", "--json", "x.cab"}, 2, "err", "belongs to list"},
      {{"list", "-e", "NO-SUCH-CHARSET", "x.cab"}, 2, "err", "unknown character set"},
      {{"list", "--encoding=", "x.cab"}, 2, "err", "unknown character set"},
      {{"list", "x.cab", "--encoding"}, 2, "err", "--encoding"},
      {{"--help"}, 0, "out", "-e, --encoding CHARSET"},
      {{"--help"}, 0, "out", "--json"},
      {{"--help"}, 0, "out", "orbicab extract [-d DIR]"},
      {{"extract", "--help"}, 0, "out", "-F PATTERN"},
      {{"--help"}, 0, "out", "-f, --salvage"},
      {{"--version"}, 0, "out", orbicab::kVersionText},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.text;
    // Both streams are printed on failure, since the text may have gone to the wrong one.
    EXPECT_TRUE(Contains(std::string(c.where) == "out" ? r.out : r.err, c.text)) << r.out << r.err;
  }
}

#ifndef _WIN32
TEST_F(OrbicabTest, TheProgramItself) {
  // The build makes orbicab before this test and names it here.
  std::string program = ORBICAB_PROGRAM;
  ASSERT_TRUE(fs::exists(program)) << program;
  std::string cab = Put("p.cab", cabwriter::WriteSingleCabinet({Entry("p.txt", Bytes(2000, 32))},
                                                               Method{Method::Mszip}));
  std::string piped = (root_ / "piped").string();
  EXPECT_EQ(std::system((program + " extract -p '" + cab + "' > '" + piped + "'").c_str()), 0);
  EXPECT_EQ(ReadBytes(piped), Bytes(2000, 32));
  // std::system returns a wait status rather than the exit code, so the code has to be taken out
  // of it before it can be compared with 2 or 1. The plain comparison with 0 further up needs no
  // such step.
  EXPECT_EQ(WEXITSTATUS(std::system((program + " frobnicate 2>/dev/null").c_str())), 2);
  EXPECT_EQ(WEXITSTATUS(std::system((program + " test '" + piped + "' 2>/dev/null").c_str())), 1);
}
#endif

#ifndef _WIN32
// "-" is standard input: a pipe, copied to a temporary file that is gone
// when orbicab ends, or a regular file read in place; a set's other
// cabinets are not looked for beside it, even where they lie in the
// current directory.
TEST_F(OrbicabSetTest, StandardInputAsTheCabinet) {
  std::string program = ORBICAB_PROGRAM;
  ASSERT_TRUE(fs::exists(program)) << program;
  const std::vector<FileEntry> files = {Entry("one.txt", Bytes(3000, 31)),
                                        Entry("sub\\two.bin", Bytes(90000, 32))};
  std::string cab = Put("x.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  // Puts the set in the same directory as x.cab, where the commands below run. Its other cabinets
  // are therefore within reach, and not using them must be the tool's own choice.
  MakeSet();
  fs::create_directories(root_ / "tmp");
  const std::string in = (root_ / "in").string(), tmp = (root_ / "tmp").string();
  // Runs a command line inside root_/in, so bare names such as x.cab resolve there. The tag names
  // the two capture files, which lie outside that directory, so each call needs its own tag to
  // keep its output apart. For a pipeline the status is that of the last command, the tool.
  auto shell = [&](const std::string& command, const std::string& tag) {
    std::string out = (root_ / (tag + ".out")).string(), err = (root_ / (tag + ".err")).string();
    int status = std::system(
        ("cd '" + in + "' && TMPDIR='" + tmp + "' " + command + " >'" + out + "' 2>'" + err + "'")
            .c_str());
    return Result{WEXITSTATUS(status), tempdir::ReadText(out), tempdir::ReadText(err)};
  };
  const std::string orbicab = "'" + program + "'";

  Result listed = shell("cat x.cab | " + orbicab + " list -", "list");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "Cabinet -\n")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "one.txt")) << listed.out;
  Result json = shell("cat x.cab | " + orbicab + " list --json -", "json");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"file\": \"-\"")) << json.out;

  // Both ways of feeding standard input must give the same files. The piped one also uses two
  // jobs, so parallel extraction is tried on a source that had to be copied first.
  for (const char* how : {"piped", "redirected"}) {
    const std::string out = (root_ / how).string();
    const std::string command = std::string(how) == "piped"
                                    ? "cat x.cab | " + orbicab + " extract -j 2 -d '" + out + "' -"
                                    : orbicab + " extract -d '" + out + "' - < x.cab";
    Result r = shell(command, how);
    EXPECT_EQ(r.status, 0) << how << ": " << r.err;
    EXPECT_EQ(ReadBytes(fs::path(out) / "one.txt"), files[0].data) << how;
    EXPECT_EQ(ReadBytes(fs::path(out) / "sub" / "two.bin"), files[1].data) << how;
  }
  // Not a cabinet at all.
  Result junk = shell("printf 'no cabinet here' | " + orbicab + " test -", "junk");
  EXPECT_EQ(junk.status, 1);
  EXPECT_TRUE(Contains(junk.err, "orbicab: -: not a cabinet")) << junk.err;

  // The set's first cabinet, with the second beside it in the directory.
  Result first = shell("cat '" + images_[0].name + "' | " + orbicab + " list -", "first");
  // The listing still shows what this cabinet holds, but the set goes on in a cabinet that will
  // not be looked up, so the status is 1.
  EXPECT_EQ(first.status, 1);
  EXPECT_TRUE(
      Contains(first.err, "'" + images_[1].name + "', is not looked for beside standard input"))
      << first.err;
  EXPECT_TRUE(Contains(first.out, "alpha.bin")) << first.out;
  // The same rule in the other direction: the third cabinet names the second as its previous one,
  // and the message must name that.
  Result later = shell(orbicab + " list - < '" + images_[2].name + "'", "later");
  EXPECT_EQ(later.status, 1);
  EXPECT_TRUE(
      Contains(later.err, "'" + images_[1].name + "', is not looked for beside standard input"))
      << later.err;

  // A pipe is copied into $TMPDIR; a regular file is read in place, without it.
  Result noTmp = shell("cat x.cab | TMPDIR=/nonexistent " + orbicab + " list -", "notmp");
  EXPECT_EQ(noTmp.status, 1);
  EXPECT_TRUE(Contains(noTmp.err, "orbicab: -: cannot make a temporary file in /nonexistent"))
      << noTmp.err;
  // The helper already puts a TMPDIR in front of the command. Of two assignments before one
  // command the later counts, so the tool sees /nonexistent here and succeeds only because it
  // needs no copy.
  Result inPlace = shell("TMPDIR=/nonexistent " + orbicab + " list - < x.cab", "inplace");
  EXPECT_EQ(inPlace.status, 0) << inPlace.err;

  // Every copy of standard input is gone.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << tempdir::Tree(root_ / "tmp").size();
}
#endif

// ---- Units -------------------------------------------------------------------------------------

TEST(OrbicabNames, PatternMatching) {
  // Some less obvious rows: '?' takes one character, so it covers the two bytes of an accented
  // letter. That name is split into two literals because a 'c' straight after \xA9 would be read
  // as another hex digit. A '[' that is never closed stands for itself, and an empty pattern
  // matches only an empty name.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything\\at\\all", true},
      {"*.txt", "a.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},
      {"[ab]*", "beta", true},
      {"[!ab]*", "beta", false},
      {"[^ab]*", "gamma", true},
      {"[a-c]x", "Bx", true},
      {"[a-c]x", "dx", false},
      {"dir/*", "DIR\\file", true},
      {"dir\\*.c", "dir/x.c", true},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"[", "[", true},
      {"", "", true},
      {"", "x", false},
      {"**", "", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
  };
  // In "*a*b*c" the stars must be able to give back what they took: "xxaxxbxxc" fits, while
  // "xxaxxcxxb" fails because the name has to end in the 'c' that follows a 'b'.
  for (const Case& c : cases)
    EXPECT_EQ(orbicab::MatchPattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(OrbicabNames, ConversionsAndContainment) {
  // 0x80 becomes the euro sign and 0x9F a capital Y with diaeresis. 0x81 has no character in
  // Windows-1252 and is carried over as U+0081, so no byte is dropped or refused.
  EXPECT_EQ(orbicab::Cp1252ToUtf8("\x80\x81\x9F\xFF"), "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xBF");
  // Lowering works beyond ASCII, here on Latin, Greek and Cyrillic letters. Each of these keeps
  // its length of two bytes.
  EXPECT_EQ(orbicab::LowercaseUtf8("ABC \xC3\x84\xC3\x96 \xCE\xA3 \xD0\x96"),
            "abc \xC3\xA4\xC3\xB6 \xCF\x83 \xD0\xB6");
  // Both separators split, and empty parts and "." are dropped, so doubled or trailing separators
  // leave nothing behind.
  EXPECT_EQ(orbicab::SplitName("a\\.\\b//c\\"), (std::vector<std::string>{"a", "b", "c"}));
  for (const char* bad : {"", "..", "..\\x", "x/../y", "\\x", "/x", "c:x", "x:y", "...", ". .\\x"})
    EXPECT_FALSE(orbicab::NameStaysInside(bad)) << bad;
  // These are the near misses. A single dot as a part is harmless, and two dots are allowed next
  // to other characters. ". x" passes where ". ." is refused, because it holds something besides
  // dots and spaces.
  for (const char* good : {"x", "a\\b", "..x", "x..", "a/./b", "a..b\\c", ". x"})
    EXPECT_TRUE(orbicab::NameStaysInside(good)) << good;
}

TEST(OrbicabIo, CabinetReadsAndSeeksGiveTheRangesBytes) {
  // Reads of every size, through the read-ahead and past it, and seeks of
  // every kind, inside and outside what was read ahead, on a cabinet range
  // inside a file: each gives exactly the range's bytes, up to its end.
  const std::filesystem::path dir = tempdir::ForCurrentTest("io");
  std::filesystem::create_directories(dir);
  // The range covers bytes 1000 to 251000 of the file. There is data on both sides of it, so a
  // read that ignores the start or runs past the end returns wrong bytes or a wrong count instead
  // of merely hitting the end of the file.
  const std::vector<uint8_t> file = Bytes(300000, 5);
  tempdir::WriteBytes(dir / "file.bin", file);
  orbicab::CabinetSource source;
  source.file = dir / "file.bin";
  source.offset = 1000;
  source.length = 250000;
  source.embedded = true;
  // IoOpen takes the name returned here, not a path on disk, so the source has to be registered
  // before it can be opened.
  const std::string path = orbicab::RegisterSource(source);
  const int32_t handle = orbicab::IoOpen(path.c_str(), 0x8000, 0);
  ASSERT_NE(handle, -1);
  std::mt19937 rng(77);
  // The test's own idea of where the handle stands, relative to the start of the range. Every seek
  // and read updates it, and each result is checked against it, so one wrong step shows at once.
  int64_t position = 0;
  std::vector<uint8_t> got;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    if (rng() % 3 == 0) {
      const int origin = static_cast<int>(rng() % 3);
      // A third of the seeks land within about 100 bytes of the current position, where the
      // read-ahead is likely to hold the data; the others go anywhere from 0 to the very end. A
      // near seek may also pass the end of the range, which is allowed.
      const int64_t target = rng() % 3 == 0 ? position + static_cast<int64_t>(rng() % 200) - 100
                                            : static_cast<int64_t>(rng() % 250001);
      // Turns the wanted position into the offset that the chosen origin needs. With origin 2 and
      // a target of 249000 the base is 250000, so the call gets -1000 and must return 249000.
      const int64_t base = origin == 0 ? 0 : origin == 1 ? position : source.length;
      // A near seek from a position close to 0 can come out negative. Such a step is skipped, with
      // the position unchanged.
      if (target < 0) continue;
      ASSERT_EQ(orbicab::IoSeek(handle, static_cast<int32_t>(target - base), origin), target);
      position = target;
      continue;
    }
    // Three scales of read: a few bytes, up to about 9 KB, and from 30000 to 139999 bytes, so that
    // both small reads and ones larger than a read-ahead buffer turn up.
    const uint32_t sizes[] = {static_cast<uint32_t>(1 + rng() % 16),
                              static_cast<uint32_t>(100 + rng() % 9000),
                              static_cast<uint32_t>(30000 + rng() % 110000)};
    const uint32_t count = sizes[rng() % 3];
    got.assign(count, 0);
    // Reads stop at the end of the range. From 249000 a request for 5000 bytes gives 1000; from
    // 250050, past the end, the difference is negative and the lower limit makes it 0.
    const int64_t expected =
        std::max<int64_t>(0, std::min<int64_t>(count, source.length - position));
    ASSERT_EQ(orbicab::IoRead(handle, got.data(), count), expected);
    ASSERT_TRUE(
        std::equal(got.begin(), got.begin() + expected, file.begin() + source.offset + position));
    position += expected;
  }
  EXPECT_EQ(orbicab::IoClose(handle), 0);
  // The list of sources outlives this test's handle, so it is emptied before the directory goes.
  // The handle is closed before that, as Windows does not normally delete a file that is still
  // open.
  orbicab::ForgetSources();
  tempdir::Remove(dir);
}

TEST(OrbicabIo, SpillRequestGetsAScratchFile) {
  // An array and not a string literal, because the request goes on after the zero that ends "*":
  // the four bytes behind it belong to it.
  const char request[6] = {'*', '\0', 0x00, 0x00, 0x10, 0x00};
  int32_t handle = orbicab::IoOpen(request, 0x8102, 0x180);
  ASSERT_NE(handle, -1);
  std::vector<uint8_t> bytes = Bytes(40000, 33), back(40000);
  EXPECT_EQ(orbicab::IoWrite(handle, bytes.data(), 40000), 40000);
  // The same handle has to serve for writing and for reading back, so it is wound back to the
  // start first; the seek returns the new position.
  EXPECT_EQ(orbicab::IoSeek(handle, 0, 0), 0);
  EXPECT_EQ(orbicab::IoRead(handle, back.data(), 40000), 40000);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(orbicab::IoClose(handle), 0);
  EXPECT_EQ(orbicab::OpenHandles(), 0u);
  // Names of the file system are never opened directly.
  EXPECT_EQ(orbicab::IoOpen("*", 0x8000, 0x180), -1);
  // A real path is refused even where the file exists, since only registered sources and scratch
  // requests can be opened.
  EXPECT_EQ(orbicab::IoOpen("/etc/passwd", 0x8000, 0x180), -1);
}

}  // namespace
