// orbicab_create_test.cpp: orbicab create end to end: trees packed with every
// method, with several folders and as sets, extracted again by orbicab
// itself; the stored names, dates and attributes; refused input and output
// that leave nothing behind; and the writer front end's shared pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/host_file.h"
#include "cli/orbicab.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/sha256.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/front_end.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using tempdir::ReadBytes;

#ifndef _WIN32
// Packs small known trees into cabinets through the command line entry point and checks the exit
// status, the messages and what is left on disk. The fixture gives each test a directory of its
// own with the input below "tree"; MakeTree both writes the files and records them in files_, and
// ExpectTreeFrom extracts a cabinet and compares the result with that record. So a round trip is
// MakeTree, a create run, then ExpectTreeFrom, in that order. The plain tests at the side call the
// date, naming and file reading functions directly. Outside Windows a global environment,
// registered here before main runs, sets the time zone that the listed dates depend on.
[[maybe_unused]] const auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new stamped::StampZoneEnvironment);
#endif

// The same size, seed and kind give the same bytes on every run, which the byte for byte
// comparisons need. Text picks from a window of eight neighbouring letters that moves on by one
// every three bytes, so it compresses well; otherwise bits 16 to 23 of the generator are used,
// which hardly compress. The 15 is the length of the phrase with its newline and must change with
// it.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed, bool text) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(text ? "orbivane setup\n"[(i / 3 + (x >> 29)) % 15] : x >> 16);
  }
  return out;
}

using orbicabrun::Contains;
using orbicabrun::Result;

Result Orbicab(const std::vector<std::string>& args) {
  return orbicabrun::Run(args);
}

// Drops any fraction of a second, so that a file's time can be compared with TreeFile::modified as
// a plain number. SetSeconds is the way back.
int64_t Seconds(fs::file_time_type t) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(t).time_since_epoch())
      .count();
}

void SetSeconds(const fs::path& path, int64_t seconds) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// What is written to disk and also what extraction must give back. The times are even because a
// cabinet stores seconds in steps of two: an odd one would come back a second early and fail the
// exact comparison.
struct TreeFile {
  std::string name;  // relative, '/'-separated, UTF-8
  std::vector<uint8_t> bytes;
  bool readOnly = false;
  int64_t modified = 0;  // UTC seconds, even
};

// Cabinets and extracted files go beside "tree", not into it, so packing "." does not pick up
// earlier output unless a test puts it there on purpose.
class CreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tempdir::ForCurrentTest("create");
    fs::create_directories(root_ / "tree");
  }
  void TearDown() override { tempdir::Remove(root_); }

  fs::path Tree() const { return root_ / "tree"; }
  std::string At(const std::string& name) const { return orbicab::PathText(root_ / name); }

  // The order matters: writing the bytes sets a new modification time, so the wanted time comes
  // after it, and write permission goes last, once nothing more has to be written. Put does not
  // add to files_, so ExpectTreeFrom knows nothing of files a test puts by itself.
  void Put(const TreeFile& f) {
    fs::path path = Tree() / orbicab::PathFromUtf8(f.name);
    fs::create_directories(path.parent_path());
    tempdir::WriteBytes(path, f.bytes);
    SetSeconds(path, f.modified);
    // Clears every permission bit and then gives back reading for the owner, which leaves mode
    // 0400 on POSIX systems.
    if (f.readOnly) fs::permissions(path, fs::perms::all, fs::perm_options::remove);
    if (f.readOnly) fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
  }

  // A tree of compressible and incompressible files, empty and read-only
  // ones, subdirectories and a name that is not ASCII; larger than one data
  // block and than the small folder and cabinet sizes the tests use.
  void MakeTree() {
    const int64_t t = 1560594030;  // 2019-06-15 10:20:30 UTC
    // 263500 bytes in all. The tests' folder counts, set sizes and write limit rest on these
    // sizes, so changing one means checking those numbers again.
    files_ = {
        {"README", Bytes(3000, 1, true), false, t},
        {"docs/a.txt", Bytes(150000, 2, true), false, t + 86400},
        {"docs/deep/noise.bin", Bytes(70000, 3, false), false, t + 2},
        {"docs/empty", {}, false, t + 4},
        {"locked.txt", Bytes(500, 4, true), true, t + 6},
        {"Gr\xC3\xBC\xC3\x9F"
         "e.txt",
         Bytes(40000, 5, true), false, t - 400000000},
    };
    for (const TreeFile& f : files_) Put(f);
  }

  // Extracts `cabinet` into `dir` and checks that it gives the tree again:
  // the same names, bytes, times and read-only files.
  void ExpectTreeFrom(const std::string& cabinet, const std::string& dir) {
    // `dir` must be new or empty, as any file already in it would count as extracted. The ASSERTs
    // here end this helper, not the test that called it.
    Result r = Orbicab({"extract", "-d", At(dir), cabinet});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names, expected;
    for (auto& e : fs::recursive_directory_iterator(root_ / dir))
      if (e.is_regular_file()) {
        std::string n = orbicab::PathText(fs::relative(e.path(), root_ / dir));
        // On Windows the relative paths come with backslashes, while TreeFile names use '/'.
        std::replace(n.begin(), n.end(), '\\', '/');
        names.push_back(n);
      }
    for (const TreeFile& f : files_) expected.push_back(f.name);
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    // Stops here when a file is missing or extra, so the loop below reads only files that exist.
    ASSERT_EQ(names, expected);
    for (const TreeFile& f : files_) {
      fs::path path = root_ / dir / orbicab::PathFromUtf8(f.name);
      EXPECT_EQ(ReadBytes(path), f.bytes) << f.name;
      EXPECT_EQ(Seconds(fs::last_write_time(path)), f.modified) << f.name;
      // Looks at the permission bit instead of trying to write, since root may write to a
      // read-only file.
      bool writable = (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
      EXPECT_EQ(writable, !f.readOnly) << f.name;
    }
  }

  // Every regular file directly in `dir`, sorted.
  std::vector<std::string> Listing(const std::string& dir) const {
    // Directories are listed by name as well; the checks that expect "tree", "up" and the
    // directory "s2.cab" count on it.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root_ / dir))
      names.push_back(orbicab::PathText(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Moves on by one character after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  fs::path root_;
  std::vector<TreeFile> files_;
};

// ---- Round trips -----------------------------------------------------------------------------

TEST_F(CreateTest, EveryMethodFolderSizeAndSetExtractsToTheSameTree) {
  MakeTree();
  fs::create_directories(root_ / "cabs");
  // For a set, the listing covers just the first cabinet, which need not show all folders, so
  // those cases leave the count at 0.
  struct Case {
    std::vector<std::string> options;
    size_t folders;  // in the first cabinet's listing; 0: not checked
    bool set;
  } cases[] = {
      {{"-m", "none"}, 1, false},
      {{}, 1, false},
      {{"-m", "mszip:9"}, 1, false},
      {{"-m", "quantum:16"}, 1, false},
      {{"-m", "lzx:17"}, 1, false},
      // The first two files fit in 100000 bytes; a.txt, larger on its own,
      // gets a folder of its own, not cut; the other three share the third.
      {{"-m", "mszip", "--folder-size", "100000"}, 3, false},
      {{"-m", "lzx:16", "--folder-size", "0"}, 1, false},
      {{"--split", "60000"}, 0, true},
      {{"-m", "quantum:15", "--split", "50000", "--folder-size", "60000"}, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string out = At("cabs/c" + std::to_string(n) + ".cab");
    std::vector<std::string> args = {"create", "-q", "-C", orbicab::PathText(Tree())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {out, "."});
    Result r = Orbicab(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << n;
    // A set puts its number before the extension: case 7 asks for c7.cab and gets c71.cab, c72.cab
    // and so on.
    std::string first = c.set ? At("cabs/c" + std::to_string(n) + "1.cab") : out;
    if (c.set) {
      // The name without a number must not appear, and a third cabinet must, so that the set has a
      // middle cabinet with a neighbour on both sides.
      EXPECT_FALSE(fs::exists(out));
      EXPECT_TRUE(fs::exists(At("cabs/c" + std::to_string(n) + "3.cab"))) << n;
    }
    if (c.folders != 0) {
      Result list = Orbicab({"list", first});
      EXPECT_EQ(Count(list.out, "  folder "), c.folders) << list.out;
    }
    // Each case extracts into its own directory, as files left by an earlier case would hide
    // missing ones.
    ExpectTreeFrom(first, "out" + std::to_string(n));
    ++n;
  }
}

// Readers that join a folder continued from the previous cabinet take each
// of its entries there for a file that began in an earlier cabinet: every
// file must be listed as beginning in exactly one cabinet, and a continued
// entry only for a file the cabinet before lists as going on.
TEST_F(CreateTest, EveryFileOfASetBeginsInExactlyOneCabinet) {
  const int64_t t = 1560594030;
  uint32_t x = 99;
  for (int i = 0; i < 140; ++i) {
    x = x * 1103515245u + 12345u;
    size_t size = i % 23 == 0 ? 300000 + (x >> 12) % 400000 : (x >> 8) % 40000;
    if (i % 31 == 5) size = 0;
    std::string dir = "d" + std::to_string(i % 7) + "/";
    files_.push_back({dir + "f" + std::to_string(i), Bytes(size, i, i % 5 != 0), false, t + 2 * i});
  }
  files_.push_back({"zz/large.bin", Bytes(1600000, 1000, true), false, t});
  for (const TreeFile& f : files_) Put(f);

  struct Entry {
    std::string name;
    uint16_t iFolder;
  };
  auto entriesOf = [](const std::vector<uint8_t>& cab) {
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(cab.at(at) | cab.at(at + 1) << 8); };
    size_t at = u16(16) | static_cast<size_t>(u16(18)) << 16;
    std::vector<Entry> entries;
    for (uint16_t i = 0, n = u16(28); i < n; ++i) {
      Entry e{"", u16(at + 8)};
      for (at += 16; cab.at(at) != 0; ++at) e.name += static_cast<char>(cab[at]);
      ++at;
      entries.push_back(e);
    }
    return entries;
  };
  std::vector<std::pair<const char*, const char*>> sets = {{"quantum:15", "100000"}};
  for (const char* method : {"none", "mszip", "lzx:17"})
    for (const char* split : {"65536", "100000", "700000", "1457664"})
      sets.push_back({method, split});
  int n = 0;
  for (const auto& [method, split] : sets) {
    const std::string dir = "s" + std::to_string(n++);
    fs::create_directories(root_ / dir);
    Result r = Orbicab({"create", "-q", "-m", method, "--split", split, "-C",
                        orbicab::PathText(Tree()), At(dir + "/x.cab"), "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << method << " " << split;
    std::map<std::string, int> begins;
    std::set<std::string> goingOn;  // listed as going on by the cabinet before
    int cabinets = 0;
    for (int k = 1; fs::exists(root_ / dir / ("x" + std::to_string(k) + ".cab")); ++k) {
      ++cabinets;
      std::set<std::string> next, continued;
      for (const Entry& e :
           entriesOf(ReadBytes(root_ / dir / ("x" + std::to_string(k) + ".cab")))) {
        const bool fromPrev = e.iFolder == 0xFFFD || e.iFolder == 0xFFFF;
        if (fromPrev) {
          EXPECT_EQ(goingOn.count(e.name), 1u)
              << method << " " << split << " cabinet " << k << ": " << e.name;
          continued.insert(e.name);
        } else {
          ++begins[e.name];
        }
        if (e.iFolder == 0xFFFE || e.iFolder == 0xFFFF) next.insert(e.name);
      }
      // And every file said to go on is found again.
      EXPECT_EQ(continued, goingOn) << method << " " << split << " cabinet " << k;
      goingOn = next;
    }
    EXPECT_TRUE(goingOn.empty());
    EXPECT_GE(cabinets, 2) << method << " " << split;
    ASSERT_EQ(begins.size(), files_.size()) << method << " " << split;
    for (const auto& [name, count] : begins) EXPECT_EQ(count, 1) << name;
    ExpectTreeFrom(At(dir + "/x1.cab"), dir + "-out");
  }
}

// A data block that a cabinet cannot hold with a cabinet's worth of room on
// either side spans three or more: a warning, once, and a set that orbicab
// reads whole.
TEST_F(CreateTest, ABlockOverMoreThanTwoCabinetsIsWarnedAboutOnce) {
  files_ = {{"noise.bin", Bytes(200000, 8, false), false, 1560594030},
            {"text.txt", Bytes(50000, 9, true), false, 1560594030}};
  for (const TreeFile& f : files_) Put(f);
  for (const char* split : {"65536", "12000"}) {
    const std::string dir = std::string("w") + split;
    fs::create_directories(root_ / dir);
    Result r = Orbicab({"create", "-q", "-m", "none", "--split", split, "-C",
                        orbicab::PathText(Tree()), At(dir + "/x.cab"), "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "spans more than two"), split == std::string("12000") ? 1u : 0u)
        << r.err;
    ExpectTreeFrom(At(dir + "/x1.cab"), dir + "-out");
  }
}

TEST_F(CreateTest, TheSameInputGivesTheSameBytesOnAnyNumberOfThreads) {
  MakeTree();
  struct Case {
    const char* dir;
    const char* jobs;
  } cases[] = {{"a", "1"}, {"b", "1"}, {"c", "4"}, {"d", "16"}};
  for (const Case& c : cases) {
    fs::create_directories(root_ / c.dir);
    Result r = Orbicab({"create", "-j", c.jobs, "-C", orbicab::PathText(Tree()), "--folder-size",
                        "50000", "--split", "70000", At(std::string(c.dir) + "/x.cab"), "."});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_GE(Listing("a").size(), 3u);
  for (const Case& c : cases) {
    EXPECT_EQ(Listing(c.dir), Listing("a")) << c.dir;
    for (const std::string& cab : Listing("a"))
      EXPECT_EQ(ReadBytes(root_ / c.dir / cab), ReadBytes(root_ / "a" / cab)) << c.dir << cab;
  }
  // Several folders on several threads extract to the same tree.
  ExpectTreeFrom(At("d/x1.cab"), "out");
}

#ifndef _WIN32
// The bytes of a lone cabinet are pinned: how the input is read and the
// output written must not change one of them.  (The stored times follow the
// time zone, which the tests set only outside Windows.)
TEST_F(CreateTest, ALoneCabinetKeepsItsBytes) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  ASSERT_EQ(sha256::Hex(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  MakeTree();
  std::vector<uint8_t> big = Bytes(700000, 6, true);
  std::vector<uint8_t> noise = Bytes(300000, 7, false);
  big.insert(big.begin() + 200000, noise.begin(), noise.end());
  Put({"data/big.bin", big, false, 1600000000});
  struct Case {
    std::vector<std::string> options;
    const char* sha256;
  } cases[] = {
      {{"-m", "none"}, "b8bf0b21edb3465dbce678b5821de3fb3b7d11d2368bcce3c620e8c55a502b56"},
      {{"-j", "1"}, "961e5423123d0620c3b3476bd46f3e79ddd055b7e5a134f31d6b17b023562dfa"},
      {{"-j", "4"}, "961e5423123d0620c3b3476bd46f3e79ddd055b7e5a134f31d6b17b023562dfa"},
      {{"-m", "mszip:9", "--folder-size", "100000", "-j", "4"},
       "5e655d64b350d8f7e968d7f921133b540d15cdcf2b69e16a01b716bd12c23df6"},
      {{"-m", "quantum:15"}, "9fc939617bd8ce22b234a025d96dfc32a4c036cc0ca6f9b398583d8372dbc812"},
      {{"-m", "quantum:21", "--folder-size", "0"},
       "09c481c25822c9e5435ffa3655d18472073340ab8e5415800b2f81b19cff2adc"},
      {{"-m", "lzx:16", "-j", "1"},
       "1f9c7fe19d322c052d4ba4a1c0238ae9a3ff054721e1f63fb4457b19e6450a49"},
      {{"-m", "lzx:21", "-j", "4", "--folder-size", "300000"},
       "ab3087fdef667ecb675ef69fb48d385d4c8fe2e475397b40d262b08801292376"},
      {{"-m", "lzx:18", "--split", "100000000"},
       "33324c4c62cdbfc81e9c23821d047916f6166d5d2bc5b4ef8591f7edadcd40ff"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "-q", "-C", orbicab::PathText(Tree())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {At("k.cab"), "."});
    Result r = Orbicab(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string joined;
    for (const std::string& o : c.options) joined += o + " ";
    fs::path made = fs::exists(root_ / "k.cab") ? root_ / "k.cab" : root_ / "k1.cab";
    EXPECT_EQ(sha256::Hex(ReadBytes(made)), c.sha256) << joined;
    fs::remove(made);
  }
}
#endif

// --split that everything fits under writes the lone cabinet create writes
// without it, byte for byte, even where a set would have cut its folders.
TEST_F(CreateTest, ASplitThatHoldsEverythingGivesTheLoneCabinet) {
  // Numbered lines: some ten times smaller packed, so that 8 MB fit.
  for (int i = 0; i < 4; ++i) {
    std::string text;
    for (int line = 0; text.size() < 2000000; ++line)
      text += "line " + std::to_string(line * (i + 1)) + " of the notes on setup\n";
    Put({"t" + std::to_string(i) + ".txt", std::vector<uint8_t>(text.begin(), text.end()), false,
         1560594030});
  }
  for (const char* method : {"mszip", "lzx:21"}) {
    fs::create_directories(root_ / "one");
    fs::create_directories(root_ / "set");
    ASSERT_EQ(
        Orbicab({"create", "-m", method, "-C", orbicab::PathText(Tree()), At("one/x.cab"), "."})
            .status,
        0);
    ASSERT_EQ(Orbicab({"create", "-m", method, "--split", "1457664", "-C",
                       orbicab::PathText(Tree()), At("set/x.cab"), "."})
                  .status,
              0);
    EXPECT_EQ(Listing("set"), std::vector<std::string>{"x1.cab"}) << method;
    EXPECT_TRUE(ReadBytes(root_ / "set" / "x1.cab") == ReadBytes(root_ / "one" / "x.cab"))
        << method;
    fs::remove_all(root_ / "one");
    fs::remove_all(root_ / "set");
  }
}

TEST_F(CreateTest, MszipWithoutALevelIsTheDefaultLevel5) {
  MakeTree();
  std::vector<std::vector<std::string>> methods = {
      {}, {"-m", "mszip"}, {"-m", "mszip:5"}, {"-m", "mszip:9"}, {"-m", "mszip:6"}};
  std::vector<std::vector<uint8_t>> cabinets;
  for (const auto& m : methods) {
    std::vector<std::string> args = {"create", "-C", orbicab::PathText(Tree())};
    args.insert(args.end(), m.begin(), m.end());
    args.insert(args.end(), {At("m.cab"), "."});
    ASSERT_EQ(Orbicab(args).status, 0);
    // Each run replaces m.cab under the same name, so the bytes are kept in memory for comparing.
    cabinets.push_back(ReadBytes(root_ / "m.cab"));
  }
  EXPECT_EQ(cabinets[0], cabinets[1]);
  EXPECT_EQ(cabinets[0], cabinets[2]);
  // Levels 9 and 6 must give other bytes; otherwise the equal results above could just mean that
  // the level is ignored.
  EXPECT_NE(cabinets[0], cabinets[3]);
  EXPECT_NE(cabinets[0], cabinets[4]);
}

// ---- Names, dates and attributes -------------------------------------------------------------

TEST_F(CreateTest, StoredNamesFollowThePathsAsGiven) {
  Put({"README", Bytes(10, 6, true), false, 1560594030});
  Put({"docs/a.txt", Bytes(10, 7, true), false, 1560594030});
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> names;
  } cases[] = {
      {{"."}, {"README", "docs/a.txt"}},  // listed with '/', stored with '\\'
      {{"./docs/", "README"}, {"docs/a.txt", "README"}},
      {{"docs/./a.txt"}, {"docs/a.txt"}},
      {{"docs//a.txt"}, {"docs/a.txt"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "-C", orbicab::PathText(Tree()), At("n.cab")};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    Result r = Orbicab(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Result list = Orbicab({"list", At("n.cab")});
    size_t at = 0;
    for (const std::string& name : c.names) {
      // In the order given, directories walked in sorted order.
      size_t found = list.out.find("  " + name + "\n", at);
      EXPECT_NE(found, std::string::npos) << name << "\n" << list.out;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_TRUE(Contains(list.out, std::to_string(c.names.size()) + " file")) << list.out;
    Result json = Orbicab({"list", "--json", At("n.cab")});
    EXPECT_TRUE(Contains(json.out, "\"stored\": \"docs\\\\a.txt\"")) << json.out;
  }
  // An absolute path loses its root; the output inside the tree is left out.
  Result r = Orbicab({"create", orbicab::PathText(Tree() / "x.cab"), orbicab::PathText(Tree())});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Orbicab({"create", orbicab::PathText(Tree() / "x.cab"), orbicab::PathText(Tree())});
  ASSERT_EQ(r.status, 0) << r.err;
  Result list = Orbicab({"list", orbicab::PathText(Tree() / "x.cab")});
  EXPECT_TRUE(Contains(list.out, "tree/docs/a.txt\n")) << list.out;
  EXPECT_TRUE(Contains(list.out, "  2 files, 20 bytes")) << list.out;
  EXPECT_FALSE(Contains(list.out, "-  /")) << list.out;  // no root left
}

TEST_F(CreateTest, AttributesAndDatesAsStored) {
  MakeTree();
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("d.cab"), "."});
  ASSERT_EQ(r.status, 0) << r.err;
  Result list = Orbicab({"list", At("d.cab")});
  // The tests' zone is two hours ahead of UTC.
#ifndef _WIN32
  EXPECT_TRUE(Contains(list.out, "2019-06-15 12:20:30  ---A-  README\n")) << list.out;
  // locked.txt is six seconds after README's 10:20:30 UTC, hence 12:20:36 in the tests' zone. A
  // read-only file is stored with R and without the archive mark A.
  EXPECT_TRUE(Contains(list.out, "2019-06-15 12:20:36  R----  locked.txt\n")) << list.out;
#endif
  // Without the date this holds in any time zone, so it is checked on Windows too.
  EXPECT_TRUE(Contains(list.out, "R----  locked.txt\n")) << list.out;
  // The UTF-8 flag: the name reads back as written, not as Windows-1252.
  EXPECT_TRUE(Contains(list.out,
                       "---A-  Gr\xC3\xBC\xC3\x9F"
                       "e.txt\n"))
      << list.out;
}

TEST_F(CreateTest, TimesOutsideTheFormatClampWithAWarning) {
  Put({"old", Bytes(10, 8, true), false, 100000000});    // 1973
  Put({"late", Bytes(10, 9, true), false, 5680281600});  // 2150
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("t.cab"), "."});
  ASSERT_EQ(r.status, 0) << r.err;
  // Not every file system keeps a time after 2038 (Wine's does not).
  bool lateKept = Seconds(fs::last_write_time(Tree() / "late")) == 5680281600;
  // One warning for each clamped file. Where the file system did not keep the year 2150, "late"
  // has some other time and just "old" is counted on.
  EXPECT_EQ(Count(r.err, "warning"), lateKept ? 2u : 1u) << r.err;
  Result list = Orbicab({"list", At("t.cab")});
  EXPECT_TRUE(Contains(list.out, "1980-01-01 00:00:00  ---A-  old\n")) << list.out;
  if (lateKept) {
    EXPECT_TRUE(Contains(list.out, "2107-12-31 23:59:58  ---A-  late\n")) << list.out;
  }
}

TEST(WriterFrontEnd, DosStamps) {
  struct Case {
    int64_t seconds;
    bool inRange;
    const char* stamp;  // YYYY-MM-DD HH:MM:SS of the DOS fields
  } cases[] = {
      {315532800, true, "1980-01-01 00:00:00"},  {315532799, false, "1980-01-01 00:00:00"},
      {951831959, true, "2000-02-29 13:45:58"},  // odd seconds round down
      {4354819199, true, "2107-12-31 23:59:58"}, {4354819200, false, "2107-12-31 23:59:58"},
      {-86400, false, "1980-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    // The function applies no zone of its own: 315532800 is midnight of 1980-01-01 in UTC and must
    // come out as just that. Its return value tells whether the time fitted; the fields are filled
    // in either way, with the nearest end of the range when it did not.
    uint16_t date = 0, time = 0;
    EXPECT_EQ(cabwriter::DosStampFromSeconds(c.seconds, date, time), c.inRange) << c.seconds;
    char text[32];
    // The date holds years since 1980 from bit 9, the month from bit 5 and the day below; the time
    // holds hours from bit 11, minutes from bit 5 and half seconds below. 13:45:59 is stored as
    // 13, 45 and 29, and 29 * 2 gives the 58 expected above.
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
             (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    EXPECT_STREQ(text, c.stamp) << c.seconds;
  }
  // The directory keeps its trailing '/', so that joining it with a cabinet name gives a full
  // path.
  EXPECT_EQ(cabwriter::SetNamingFor("dir/OUT.cab").directory, "dir/");
  EXPECT_EQ(cabwriter::SetNamingFor("dir/OUT.cab").pattern, "OUT%d.cab");
  // The pattern is a printf format, so a '%' in the name is doubled: cabinet 7 becomes
  // "50%.x7.cab". The number goes before the last extension only.
  EXPECT_EQ(cabwriter::SetNamingFor("50%.x.cab").pattern, "50%%.x%d.cab");
  // A name that is nothing but ".cab" counts as having no extension, so the number goes at the
  // end.
  EXPECT_EQ(cabwriter::SetNamingFor(".cab").pattern, ".cab%d");
}

// ---- Refused input and output ----------------------------------------------------------------

TEST_F(CreateTest, BadInputIsReportedAndNothingIsWritten) {
  Put({"ok.txt", Bytes(10, 10, true), false, 1560594030});
#ifndef _WIN32
  // 300 bytes of name in components the file system takes (longer than a
  // path Windows walks).
  std::string longName =
      std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(97, 'c');
  Put({longName, Bytes(10, 11, true), false, 1560594030});
#endif
  fs::create_directories(root_ / "up");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"ok.txt", "aaaa"}, 1, "cannot open"},
#ifndef _WIN32
      {{"ok.txt", std::string(100, 'a')}, 1, "1 to 255 bytes"},
#endif
      {{"ok.txt", "ok.txt"}, 1, "given twice"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "-C", orbicab::PathText(Tree()), At("bad.cab")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Orbicab(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(fs::exists(At("bad.cab"))) << c.message;
  }
  // A name with a ".." component would not come out below a directory.
  tempdir::WriteBytes(root_ / "up" / "f", Bytes(5, 12, true));
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("bad.cab"), "../up/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "below a directory")) << r.err;
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"tree", "up"}));

#ifndef _WIN32
  if (geteuid() != 0) {
    fs::permissions(Tree() / "ok.txt", fs::perms::none);
    r = Orbicab({"create", At("bad.cab"), orbicab::PathText(Tree() / "ok.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "cannot open")) << r.err;
    EXPECT_FALSE(fs::exists(At("bad.cab")));
  }
#endif
}

#ifndef _WIN32
// Sparse files: the limits are found from the sizes, before a byte is read
// (reading gigabytes would take seconds, and the messages name what helps).
TEST_F(CreateTest, TheFormatsLimitsAreCheckedFromTheSizesFirst) {
  struct Case {
    std::vector<std::pair<std::string, uint64_t>> files;
    std::vector<std::string> options;
    std::vector<std::string> said;
  } cases[] = {
      {{{"long.bin", 65535ull * 32768 + 1}},
       {},
       {"'long.bin', a folder of 2147450881 bytes", "65535", "--split"}},
      {{{"a.bin", 1200000000}, {"b.bin", 1200000000}},
       {"--folder-size", "0"},
       {"2400000000 bytes of files are more than one cabinet holds (2147483647", "--split"}},
      {{{"a.bin", 2500000000u}, {"b.bin", 2500000000u}},
       {"--folder-size", "0", "--split", "2000000000"},
       {"4 GiB", "--folder-size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said[0]);
    fs::remove_all(Tree());
    fs::create_directories(Tree());
    for (const auto& [name, size] : c.files) {
      tempdir::WriteBytes(Tree() / name, {});
      fs::resize_file(Tree() / name, size);
    }
    std::vector<std::string> args = {"create", "-C", orbicab::PathText(Tree())};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {At("big.cab"), "."});
    Result r = Orbicab(args);
    EXPECT_EQ(r.status, 1);
    for (const std::string& part : c.said) EXPECT_TRUE(Contains(r.err, part)) << r.err;
    EXPECT_EQ(Listing(""), std::vector<std::string>{"tree"});
  }
  fs::remove_all(Tree());
}
#endif

// A file that fails while the cabinet is being written leaves neither the
// cabinet nor its temporary files behind.
TEST(WriterFrontEnd, AFailedReadLeavesNoOutput) {
  fs::path dir = tempdir::ForCurrentTest("failed-read");
  fs::create_directories(dir / "out");
  tempdir::WriteBytes(dir / "a", Bytes(300000, 1, true));
  tempdir::WriteBytes(dir / "b", Bytes(1000, 2, true));
  for (uint32_t split : {0u, 100000u}) {
    cabwriter::FolderEntry folder{cabwriter::Method::Parse("mszip"), {}, {}};
    for (const char* name : {"a", "b"}) {
      cabwriter::FileEntry file;
      file.name = name;
      file.size = fs::file_size(dir / name) + (name[0] == 'b' ? 1 : 0);  // b is short
      file.source = cabwriter::HostFileSource(dir / name, file.size);
      folder.files.push_back(file);
    }
    cabwriter::CabinetOptions options;
    options.maxCabinetSize = split;
    options.cabinetNamePattern = "x%d.cab";
    options.heldInMemory = 0;  // every block through the temporary file
    options.spillDirectory = orbicab::PathText(dir / "out");
    try {
      cabwriter::OutputFiles outputs([&](const std::string& name) { return dir / "out" / name; });
      cabwriter::WriteCabinets({folder}, options, outputs);
      outputs.Commit();
      ADD_FAILURE() << "no error";
    } catch (const cabwriter::FileError& e) {
      EXPECT_TRUE(Contains(e.what(), "changed size")) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir / "out")) << split;
  }
  tempdir::Remove(dir);
}

// Covers a file that grows or shrinks between the walk, which notes its size, and the reading.
TEST(WriterFrontEnd, AFileThatChangedSizeIsRefused) {
  fs::path root = tempdir::ForCurrentTest("create");
  fs::create_directories(root);
  tempdir::WriteBytes(root / "f", std::vector<uint8_t>(1000, 7));
  EXPECT_EQ(cabwriter::ReadWholeFile(root / "f", 1000).size(), 1000u);
  // Without an expected size the file is read as it is, with nothing to compare.
  EXPECT_EQ(cabwriter::ReadWholeFile(root / "f").size(), 1000u);
  // The size the walk saw is not the size read.
  for (int64_t seen : {999, 1001, 0}) {
    // 999 and 1001 are one byte off on either side. 0 is a real size, not a way of saying
    // "unknown", so it must be refused as well.
    EXPECT_THROW(cabwriter::ReadWholeFile(root / "f", seen), cabwriter::FileError) << seen;
  }
  EXPECT_THROW(cabwriter::ReadWholeFile(root / "missing"), cabwriter::FileError);
  // This test does not use the fixture, so it removes its directory itself.
  tempdir::Remove(root);
}

TEST_F(CreateTest, OutputGoesThroughATemporaryFileAndNeverThroughALink) {
  MakeTree();
  fs::create_directories(root_ / "o");
  // No directory to write into: nothing written anywhere.
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("missing/x.cab"), "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "cannot create")) << r.err;
  EXPECT_FALSE(fs::exists(root_ / "missing"));

  // A set whose second cabinet cannot be put in place (a directory holds its
  // name): the first is removed again and no temporary file stays.
  fs::create_directories(root_ / "o" / "s2.cab" / "keep");
  r = Orbicab({"create", "-C", orbicab::PathText(Tree()), "--split", "60000", At("o/s.cab"), "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "s2.cab")) << r.err;
  EXPECT_EQ(Listing("o"), (std::vector<std::string>{"s2.cab"}));
  fs::remove_all(root_ / "o" / "s2.cab");

  // Writing again replaces an existing cabinet.
  ASSERT_EQ(Orbicab({"create", "-C", orbicab::PathText(Tree()), At("o/x.cab"), "README"}).status,
            0);
  ASSERT_EQ(Orbicab({"create", "-C", orbicab::PathText(Tree()), At("o/x.cab"), "."}).status, 0);
  EXPECT_TRUE(Contains(Orbicab({"list", At("o/x.cab")}).out, "locked.txt"));

#ifndef _WIN32
  // A link at the output's name is replaced, its target left alone.
  tempdir::WriteText(root_ / "target", "keep me");
  fs::create_symlink(root_ / "target", root_ / "o" / "link.cab");
  r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("o/link.cab"), "README"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tempdir::ReadText(root_ / "target"), "keep me");
  EXPECT_FALSE(fs::is_symlink(root_ / "o" / "link.cab"));
  EXPECT_EQ(Orbicab({"test", At("o/link.cab")}).status, 0);
#endif
  EXPECT_EQ(Listing("o"), (std::vector<std::string>{
#ifndef _WIN32
                              "link.cab",
#endif
                              "x.cab"}));
}

#ifndef _WIN32
TEST_F(CreateTest, ACabinetCutShortByTheFileSystemIsRemoved) {
  MakeTree();
  fs::create_directories(root_ / "o");
  // Files may grow to 20000 bytes in this process: the cabinet's write
  // fails part way, with EFBIG rather than the signal.
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limited = before;
  limited.rlim_cur = 20000;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Result r =
      Orbicab({"create", "-m", "none", "-C", orbicab::PathText(Tree()), At("o/big.cab"), "."});
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "cannot write")) << r.err;
  EXPECT_TRUE(Listing("o").empty());
}
#endif

#ifndef _WIN32
// A cabinet holds files only: directories without files are left out with
// one warning, and an input without any file is refused with no output.
TEST_F(CreateTest, EmptyDirectoriesAreCountedAndAnInputWithoutFilesIsRefused) {
  fs::create_directories(Tree() / "a" / "b");
  fs::create_directories(Tree() / "c");
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("e.cab"), "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "no file to pack")) << r.err;
  // The tree given as "." has no name of its own to lose.
  EXPECT_EQ(Count(r.err, "3 directories hold no file"), 1u) << r.err;
  EXPECT_FALSE(fs::exists(At("e.cab")));

  Put({"c/f.txt", Bytes(10, 13, true), false, 1560594030});
  r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("e.cab"), "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(r.err, "warning"), 1u) << r.err;
  EXPECT_TRUE(Contains(r.err, "2 directories hold no file")) << r.err;
  EXPECT_TRUE(Contains(Orbicab({"list", At("e.cab")}).out, "1 file")) << r.err;

  fs::remove(At("e.cab"));
  fs::create_directories(Tree() / "d");
  r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("e.cab"), "c", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "1 directory holds no file")) << r.err;
}

#ifndef _WIN32
// A backslash in a host name would split it into directories on
// extraction; names in messages are escaped as list and extract escape
// them.
TEST_F(CreateTest, BackslashesAreRefusedAndMessagesEscapeNames) {
  Put({"ok.txt", Bytes(10, 13, true), false, 1560594030});
  struct Case {
    std::string file;  // made in the tree
    const char* message;
    const char* shown;  // how the name appears
  } cases[] = {
      {"dir\\name.txt", "holds a backslash", "dir\\name.txt"},
      {"sub\\dir/x.txt", "holds a backslash", "sub\\dir"},
      {"esc\x1b[31m\\x", "holds a backslash", "esc\\033[31m"},
      {"bad\xff\n.txt", "not valid UTF-8", "bad\\xff\\n.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::remove_all(Tree());
    Put({"ok.txt", Bytes(10, 13, true), false, 1560594030});
    Put({c.file, Bytes(10, 14, true), false, 1560594030});
    Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("b.cab"), "."});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(Contains(r.err, c.shown)) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\xff'), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
    EXPECT_FALSE(fs::exists(At("b.cab")));
  }
  // A link to nothing with a line break in its name: one line of warning.
  fs::create_symlink(Tree() / "nothing", Tree() / "two\nlines");
  fs::remove(Tree() / "bad\xff\n.txt");
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("b.cab"), "."});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.err, "two\\nlines' is a link to nothing")) << r.err;
  EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
}
#endif

TEST_F(CreateTest, LinksToDirectoriesAndOddFilesAreLeftOutOfAWalk) {
  Put({"d/f.txt", Bytes(10, 13, true), false, 1560594030});
  fs::create_directory_symlink(Tree() / "d", Tree() / "loop");
  fs::create_symlink(Tree() / "d" / "f.txt", Tree() / "alias.txt");
  fs::create_symlink(Tree() / "nothing", Tree() / "dangling");
  ASSERT_EQ(mkfifo((Tree() / "fifo").c_str(), 0600), 0);
  Result r = Orbicab({"create", "-C", orbicab::PathText(Tree()), At("w.cab"), "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Count(r.err, "left out"), 3u) << r.err;
  Result list = Orbicab({"list", At("w.cab")});
  EXPECT_TRUE(Contains(list.out, "  alias.txt\n")) << list.out;
  EXPECT_TRUE(Contains(list.out, "2 files")) << list.out;
  // Given by name, something that is no file is an error.
  r = Orbicab({"create", At("w2.cab"), orbicab::PathText(Tree() / "fifo")});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(At("w2.cab")));
}
#endif

TEST(CreateUsage, WrongCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"create"}, "cabinet to write"},
      {{"create", "x.cab"}, "file or directory"},
      {{"create", "-m", "zip", "x.cab", "f"}, "zip"},
      {{"create", "-m"}, "needs a value"},
      {{"create", "--split", "0", "x.cab", "f"}, "--split"},
      {{"create", "--folder-size", "1.5k", "x.cab", "f"}, "--folder-size"},
      {{"create", "-d", "dir", "x.cab", "f"}, "-d belongs to extract"},
      {{"create", "-x", "x.cab", "f"}, "unknown option"},
      {{"create", "-C", "", "x.cab", "f"}, "-C"},
      {{"create", "-j", "0", "x.cab", "f"}, "-j"},
  };
  for (const Case& c : cases) {
    Result r = Orbicab(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // One line, not the whole usage.
    EXPECT_TRUE(Contains(r.err, "; see orbicab --help\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
