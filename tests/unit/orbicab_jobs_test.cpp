// orbicab_jobs_test.cpp: orbicab test and extract with several jobs give
// what one job gives: the same files (bytes, names, times, read-only
// marks), the same messages in the same order and the same exit status, on
// good cabinets of every method, on damaged ones and on sets.  And -j on the
// command line.
//
// The tool runs in-process through orbicab::Run; each case runs once with
// -j 1 and once with -j 4 into the same (emptied) destination.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "cli/orbicab.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/raw_cab.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

namespace fs = std::filesystem;
using cabwriter::FileEntry;
using cabwriter::FolderEntry;
using cabwriter::Method;
using stamped::Entry;

namespace {

#ifndef _WIN32
[[maybe_unused]] const auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new stamped::StampZoneEnvironment);
#endif

using orbicabtest::Bytes;

// Everything a run leaves: its status and texts, and every file below the
// destination with its bytes, modification time and writability.
struct Outcome {
  int status = 0;
  std::string out, err;
  std::map<std::string, std::string> files;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "status " << o.status << "\n--- out\n" << o.out << "--- err\n" << o.err << "--- files\n";
  for (const auto& [name, what] : o.files) os << name << " (" << what.size() << " bytes)\n";
  return os;
}

class OrbicabJobsTest : public orbicabtest::OrbicabFixture {
 protected:
  // `prepare`, when given, fills the emptied destination before the run.
  Outcome RunWith(const std::string& jobs, std::vector<std::string> args,
                  const std::function<void(const fs::path&)>& prepare = {}) {
    fs::remove_all(root_ / "out");
    fs::path out = root_ / "out";
    if (prepare) prepare(out);
    std::vector<std::string> full = {args[0], "-j", jobs};
    if (args[0] == "extract") full.insert(full.end(), {"-d", out.string()});
    full.insert(full.end(), args.begin() + 1, args.end());
    std::ostringstream o, e;
    Outcome result;
    result.status = orbicab::Run(full, o, e, progress_);
    result.out = o.str();
    result.err = e.str();
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(out, ec)) {
      std::string name = fs::relative(entry.path(), out).generic_string();
      if (!entry.is_regular_file()) {
        result.files[name] = "directory";
        continue;
      }
      std::vector<uint8_t> bytes = tempdir::ReadBytes(entry.path());
      auto stamp = fs::last_write_time(entry.path()).time_since_epoch().count();
      bool writable =
          (fs::status(entry.path()).permissions() & fs::perms::owner_write) != fs::perms::none;
      result.files[name] = std::string(bytes.begin(), bytes.end()) + "@" + std::to_string(stamp) +
                           (writable ? "w" : "r");
      if (!writable) fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    return result;
  }

  bool progress_ = false;  // as on a terminal: a progress bar

  // Runs `args` (command first, without -d) with one job and with four;
  // returns the one-job outcome after checking that both agree.
  Outcome ExpectSameWithJobs(const std::vector<std::string>& args, const std::string& what,
                             const std::function<void(const fs::path&)>& prepare = {}) {
    Outcome one = RunWith("1", args, prepare);
    Outcome four = RunWith("4", args, prepare);
    EXPECT_EQ(one, four) << what << " " << args[0] << "\n=== -j 1\n" << one << "=== -j 4\n" << four;
    return one;
  }
};

// Many folders of every method; files in subdirectories, one read-only,
// one empty.
std::vector<FolderEntry> MixedFolders() {
  std::vector<FolderEntry> folders;
  const Method methods[] = {Method{Method::Mszip}, Method{Method::Lzx, 16},
                            Method{Method::Quantum, 16}, Method{Method::None}};
  for (int k = 0; k < 8; ++k) {
    std::vector<FileEntry> files;
    for (int f = 0; f < 3; ++f) {
      std::string name = "f" + std::to_string(k) + "\\file" + std::to_string(f) + ".bin";
      size_t size = (k * 3 + f) % 5 == 4 ? 0 : 1000 + 37000 * ((k + f) % 3) + 101 * k;
      files.push_back(Entry(name, Bytes(size, static_cast<uint32_t>(k * 10 + f)),
                            f == 1 && k % 3 == 0 ? 0x21 : 0x20));
    }
    folders.push_back(FolderEntry{methods[k % 4], files, {}});
  }
  return folders;
}

// The offset of the first data block of `folder` (a cabinet without
// reserve: the folder entries follow the 36-byte header).
size_t FolderStart(const std::vector<uint8_t>& cab, size_t folder) {
  size_t at = 36 + 8 * folder;
  return cab[at] | (cab[at + 1] << 8) | (cab[at + 2] << 16) |
         (static_cast<size_t>(cab[at + 3]) << 24);
}

struct Variant {
  std::string what;
  std::vector<uint8_t> bytes;
};

// `good`, and damaged copies of it: a bad block checksum in the first block
// of each of `folders` (for a folder but the first, in its second block, so
// that its later files fail as well), cut short, and bits flipped.
std::vector<Variant> DamagedVariants(const std::vector<uint8_t>& good,
                                     const std::vector<size_t>& folders) {
  std::vector<Variant> variants = {{"good", good}};
  for (size_t folder : folders) {
    std::vector<uint8_t> v = good;
    size_t block = FolderStart(v, folder);
    if (folder != 0) block += 8 + (v[block + 4] | (v[block + 5] << 8));
    v[block + 8 + 3] ^= 0x10;
    variants.push_back({"folder " + std::to_string(folder) + " damaged", v});
  }
  for (size_t cut : {size_t{60}, size_t{500}, good.size() / 3, good.size() / 2, good.size() - 5})
    variants.push_back(
        {"cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut)});
  uint32_t x = 99;
  for (int k = 0; k < 24; ++k) {
    std::vector<uint8_t> v = good;
    for (int flips = 0; flips < 2; ++flips) {
      x = x * 1103515245u + 12345u;
      size_t at = (k % 3 == 0) ? 36 + (x >> 8) % 400 : (x >> 8) % v.size();
      v[at] ^= static_cast<uint8_t>(1u << ((x >> 4) % 8));
    }
    variants.push_back({"flipped " + std::to_string(k), v});
  }
  return variants;
}

TEST_F(OrbicabJobsTest, GoodAndDamagedCabinetsGiveWhatOneJobGives) {
  const std::vector<uint8_t> good = cabwriter::WriteCabinets(MixedFolders(), {})[0].bytes;
  const std::vector<Variant> variants = DamagedVariants(good, {0, 4, 5});

  for (size_t i = 0; i < variants.size(); ++i) {
    std::string cab = Put("v" + std::to_string(i) + ".cab", variants[i].bytes);
    ExpectSameWithJobs({"test", cab}, variants[i].what);
    ExpectSameWithJobs({"test", "-f", cab}, variants[i].what);
    ExpectSameWithJobs({"extract", "-f", cab}, variants[i].what);
    Outcome extracted = ExpectSameWithJobs({"extract", cab}, variants[i].what);
    // Two jobs: two block workers, and few cell arrays for what the files
    // behind the walk keep.
    Outcome two = RunWith("2", {"extract", cab});
    EXPECT_EQ(two, extracted) << variants[i].what << "\n=== -j 2\n" << two;
    if (i == 0) {
      EXPECT_EQ(extracted.status, 0) << extracted;
      EXPECT_EQ(extracted.files.size(), 8u + 24u);
    }
  }
  // A damaged folder costs its own files only.
  Outcome damaged = RunWith("4", {"extract", Put("bad.cab", variants[2].bytes)});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.files.count("f3/file0.bin"), 1u) << damaged;
  EXPECT_EQ(damaged.files.count("f4/file0.bin"), 0u) << damaged;
}

TEST_F(OrbicabJobsTest, OneMszipFolderGivesWhatOneJobGives) {
  // One folder: its blocks are shared among the jobs, not its files.
  std::vector<FileEntry> files;
  for (int f = 0; f < 6; ++f)
    files.push_back(Entry("d\\file" + std::to_string(f), Bytes(70000 + 9000 * f, 40 + f),
                          f == 2 ? 0x21 : 0x20));
  // Larger than the bytes that few workers can keep for it: copied instead.
  files.insert(files.begin() + 3, Entry("d\\large", Bytes(1300000, 39)));
  const std::vector<uint8_t> good =
      cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, files, {}}}, {})[0].bytes;
  const std::vector<Variant> variants = DamagedVariants(good, {0});
  for (size_t i = 0; i < variants.size(); ++i) {
    std::string cab = Put("m" + std::to_string(i) + ".cab", variants[i].bytes);
    ExpectSameWithJobs({"test", cab}, variants[i].what);
    ExpectSameWithJobs({"extract", "-f", cab}, variants[i].what);
    Outcome extracted = ExpectSameWithJobs({"extract", cab}, variants[i].what);
    // Two jobs: two block workers, and few cell arrays for what the files
    // behind the walk keep.
    Outcome two = RunWith("2", {"extract", cab});
    EXPECT_EQ(two, extracted) << variants[i].what << "\n=== -j 2\n" << two;
    if (i == 0) {
      EXPECT_EQ(extracted.status, 0) << extracted;
      EXPECT_EQ(extracted.files.size(), 8u) << extracted;  // the directory too
    }
  }
}

TEST_F(OrbicabJobsTest, AFolderStaysDamagedWhenTheListComesBackToIt) {
  // Two stored folders whose blocks both fail their checksums, their files
  // listed in turn: a0 and a1 (folder 0), b0 (folder 1), a2 (folder 0).
  // After b0 has broken folder 1, a2 still lies after folder 0's bad block.
  rawcab::Cabinet c;
  for (uint32_t seed : {1u, 2u}) {
    rawcab::Folder f = rawcab::StoredFolder({rawcab::Pattern(300, seed)});
    f.blocks[0].csum = 0x12345678;
    c.folders.push_back(f);
  }
  c.files = {{"a0", 100, 0, 0}, {"a1", 100, 100, 0}, {"b0", 300, 0, 1}, {"a2", 100, 200, 0}};
  std::string cab = Put("interleaved.cab", rawcab::Assemble(c));
  for (const char* command : {"test", "extract"}) {
    Outcome one = ExpectSameWithJobs({command, cab}, "interleaved folders");
    EXPECT_EQ(one.status, 1);
    for (const char* later : {"'a1'", "'a2'"}) {
      size_t at = one.err.find(std::string(later) + ": not extracted: it lies after a damaged");
      EXPECT_NE(at, std::string::npos) << command << " " << later << "\n" << one.err;
    }
  }
}

TEST_F(OrbicabJobsTest, FiltersLowercaseAndSameNamesGiveWhatOneJobGives) {
  std::string cab = Put("mixed.cab", cabwriter::WriteCabinets(MixedFolders(), {})[0].bytes);
  ExpectSameWithJobs({"extract", "-F", "*file1*", "-L", cab}, "filtered");
  ExpectSameWithJobs({"test", "-F", "F2\\*", cab}, "filtered");
  // One name in two folders: the later file wins, as with one job.
  std::string twice =
      Put("twice.cab",
          cabwriter::WriteCabinets(
              {FolderEntry{Method{Method::Mszip}, {Entry("same.txt", Bytes(50000, 1))}, {}},
               FolderEntry{Method{Method::Lzx, 15}, {Entry("SAME.TXT", Bytes(40000, 2))}, {}}},
              {})[0]
              .bytes);
  Outcome o = ExpectSameWithJobs({"extract", twice}, "same names");
  EXPECT_EQ(o.status, 0) << o;
  // A file named like another folder's directory: the second one fails.
  std::string clash =
      Put("clash.cab",
          cabwriter::WriteCabinets(
              {FolderEntry{Method{Method::Lzx, 15}, {Entry("Dir", Bytes(70000, 3))}, {}},
               FolderEntry{Method{Method::None}, {Entry("Dir\\inner.txt", Bytes(100, 4))}, {}}},
              {})[0]
              .bytes);
  Outcome c = ExpectSameWithJobs({"extract", clash}, "file and directory");
  EXPECT_EQ(c.status, 1) << c;
}

TEST_F(OrbicabJobsTest, SameNamesAndClashesInOneMszipFolderGiveWhatOneJobGives) {
  // One folder, its files finished behind the walk: a later file with the
  // name of an earlier one (kept or replacing it), a file where a later one
  // needs a directory and the other way round.
  const std::vector<FileEntry> files = {
      Entry("same.txt", Bytes(50000, 1)),   Entry("Dir", Bytes(40000, 2)),
      Entry("SAME.TXT", Bytes(30000, 3)),   Entry("Dir\\inner.txt", Bytes(20000, 4)),
      Entry("two\\inner", Bytes(20000, 5)), Entry("TWO", Bytes(30000, 6)),
      Entry("last.txt", Bytes(10000, 7))};
  const std::string cab =
      Put("names.cab",
          cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, files, {}}}, {})[0].bytes);
  for (const bool bar : {false, true}) {
    progress_ = bar;
    for (const char* keep : {"", "-n"}) {
      std::vector<std::string> args = {"extract"};
      if (*keep != 0) args.push_back(keep);
      args.push_back(cab);
      Outcome o = ExpectSameWithJobs(args, std::string("names ") + keep + (bar ? " bar" : ""));
      EXPECT_EQ(o.status, 1) << o;
      EXPECT_EQ(o.files.count("last.txt"), 1u) << o;
    }
  }
}

#ifndef _WIN32
// Descriptors this process has open.
size_t OpenDescriptors() {
  size_t count = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++count;
  return count;
}

TEST_F(OrbicabJobsTest, ReplacingFilesGivesWhatOneJobGives) {
  // One MSZIP folder (one walk, its blocks shared) and many folders (many
  // walks), over a destination that holds every name already: old files
  // (one read-only), a link to a file outside, and a file with a second
  // name outside.
  std::vector<FileEntry> files;
  for (int f = 0; f < 8; ++f)
    files.push_back(Entry("d\\file" + std::to_string(f), Bytes(30000 + 7000 * f, 60 + f),
                          f == 3 ? 0x21 : 0x20));
  const std::string one =
      Put("one.cab",
          cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, files, {}}}, {})[0].bytes);
  const std::string many = Put("many.cab", cabwriter::WriteCabinets(MixedFolders(), {})[0].bytes);
  const fs::path outside = root_ / "outside";
  auto occupy = [&](const std::vector<std::string>& names) {
    return [&, names](const fs::path& out) {
      fs::remove_all(outside);
      fs::create_directories(outside);
      tempdir::WriteText(outside / "target", "not yours");
      for (size_t i = 0; i < names.size(); ++i) {
        fs::path file = out / names[i];
        fs::create_directories(file.parent_path());
        if (i == 1) {
          fs::create_symlink(outside / "target", file);
          continue;
        }
        tempdir::WriteText(file, "old " + names[i]);
        if (i == 2) fs::create_hard_link(file, outside / "second");
        if (i == 3) fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
      }
    };
  };
  const struct {
    std::string cabinet;
    std::vector<std::string> names;
  } cases[] = {
      {one, {"d/file0", "d/file1", "d/file2", "d/file3", "d/file7"}},
      {many, {"f0/file0.bin", "f1/file1.bin", "f2/file2.bin", "f3/file0.bin", "f7/file2.bin"}},
  };
  for (const auto& c : cases) {
    size_t before = OpenDescriptors();
    Outcome o = ExpectSameWithJobs({"extract", c.cabinet}, c.names[0], occupy(c.names));
    EXPECT_EQ(o.status, 0) << o;
    // Every replaced file was let go of by the end of the run.
    EXPECT_EQ(OpenDescriptors(), before) << c.names[0];
    // What lies outside is untouched: the link was replaced, not followed,
    // and the second name keeps the old bytes.
    EXPECT_EQ(tempdir::ReadText(outside / "target"), "not yours");
    EXPECT_EQ(tempdir::ReadText(outside / "second"), "old " + c.names[2]);
  }
}

TEST_F(OrbicabJobsTest, AFullDiskWhileReplacingGivesWhatOneJobGives) {
  // The files are replaced, and the disk fills up at the third write, or
  // inside the large file: the same file fails with the same message and
  // the run stops there, as with one job.
  std::vector<FileEntry> files;
  for (int i = 0; i < 12; ++i)
    files.push_back(Entry("f" + std::to_string(100 + i) + ".txt", Bytes(3000, 70 + i)));
  files.insert(files.begin() + 5, Entry("big.bin", Bytes(3u << 20, 69)));
  const std::string cab =
      Put("full.cab",
          cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, files, {}}}, {})[0].bytes);
  // The old files that stay must look the same after both runs.
  const fs::file_time_type stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (uint64_t after : {2u, 6u}) {
    auto occupy = [&](const fs::path& out) {
      fs::create_directories(out);
      for (const FileEntry& file : files) {
        tempdir::WriteText(out / file.name, "old");
        fs::last_write_time(out / file.name, stamp);
      }
      orbicab::SetHostWriteFault(ENOSPC, after);
    };
    Outcome o = ExpectSameWithJobs({"extract", cab}, "full after " + std::to_string(after), occupy);
    orbicab::SetHostWriteFault(0, 0);
    EXPECT_EQ(o.status, 1) << o;
    EXPECT_NE(o.err.find(after == 2 ? "'f102.txt'" : "'big.bin'"), std::string::npos) << o;
    // A file after it was not tried: it keeps its old bytes.
    EXPECT_EQ(o.files.at("f111.txt").rfind("old@", 0), 0u) << o;
  }
}
#endif

TEST_F(OrbicabJobsTest, ADiskWithRoomForOneFileAtATimeGivesWhatOneJobGives) {
  // One job writes a file at a time and succeeds; several jobs write
  // several at once, and a write that finds no room waits for another
  // file to land instead of stopping the run.  Over an empty destination
  // and over old files, with large files among small and empty ones: many
  // folders (one job each), and one MSZIP folder of more files than are
  // finished behind its walk, whose blocks are decoded ahead.
  std::vector<FolderEntry> folders = MixedFolders();
  for (int k = 0; k < 4; ++k)
    folders[static_cast<size_t>(k)].files.push_back(
        Entry("f" + std::to_string(k) + "\\large.bin", Bytes((3u << 19) + 777u * k, 90 + k)));
  FolderEntry one{Method{Method::Mszip}, {}, {}};
  for (int f = 0; f < 40; ++f) {
    const size_t size = f % 7 == 3 ? (3u << 19) + 555u * f : f % 5 == 4 ? 0 : 700 + 9000 * (f % 4);
    one.files.push_back(Entry("d" + std::to_string(f % 3) + "\\file" + std::to_string(f) + ".bin",
                              Bytes(size, static_cast<uint32_t>(200 + f))));
  }
  const struct {
    const char* name;
    std::vector<FolderEntry> folders;
    size_t files;
  } cabinets[] = {{"many folders", folders, 8u + 28u}, {"one MSZIP folder", {one}, 40u + 3u}};
  for (const auto& cabinet : cabinets) {
    const std::string cab = Put("room.cab", cabwriter::WriteCabinets(cabinet.folders, {})[0].bytes);
    for (bool occupied : {false, true}) {
      auto prepare = [&](const fs::path& out) {
        if (occupied)
          for (const FolderEntry& folder : cabinet.folders)
            for (const FileEntry& file : folder.files) {
              std::string name = file.name;
              std::replace(name.begin(), name.end(), '\\', '/');
              fs::create_directories((out / name).parent_path());
              tempdir::WriteText(out / name, "old");
            }
        orbicab::SetHostRoomForOneFile(true);
      };
      const std::string what = std::string(cabinet.name) + ", " +
                               (occupied ? "over old files" : "into an empty destination");
      Outcome one = RunWith("1", {"extract", cab}, prepare);
      for (const char* jobs : {"4", "8"}) {
        Outcome many = RunWith(jobs, {"extract", cab}, prepare);
        orbicab::SetHostRoomForOneFile(false);
        EXPECT_EQ(one, many) << what << "\n=== -j 1\n" << one << "=== -j " << jobs << "\n" << many;
      }
      EXPECT_EQ(one.status, 0) << what << one;
      EXPECT_EQ(one.files.size(), cabinet.files) << what << one;
    }
  }
  orbicab::SetHostRoomForOneFile(false);
}

TEST_F(OrbicabJobsTest, AFullDiskStopsEveryJobWithOneMessage) {
  // Many folders, a job each, and the disk full from some write on: as with
  // one job, one file fails with "extraction stopped", the run fails, and
  // nothing is said of a file after it in the cabinet's order.
  const std::string cab = Put("jobs.cab", cabwriter::WriteCabinets(MixedFolders(), {})[0].bytes);
  for (const char* jobs : {"1", "4", "8"}) {
    for (uint64_t after : {0u, 3u, 9u}) {
      const std::string what = std::string("-j ") + jobs + " full after " + std::to_string(after);
      Outcome o = RunWith(jobs, {"extract", cab},
                          [&](const fs::path&) { orbicab::SetHostWriteFault(ENOSPC, after); });
      orbicab::SetHostWriteFault(0, 0);
      EXPECT_EQ(o.status, 1) << what << o;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << o;
      const size_t stop = o.err.find("; extraction stopped");
      ASSERT_NE(stop, std::string::npos) << what << o;
      // The file that failed, and no line after its own "extracting".
      const size_t name = o.err.rfind("cannot write ", stop);
      ASSERT_NE(name, std::string::npos) << what << o;
      // The path ends at ": " (a Windows path has a drive's colon in it).
      const std::string failed = o.err.substr(name + 13, o.err.find(": ", name + 13) - name - 13);
      const size_t line = o.out.find("extracting " + failed + "\n");
      ASSERT_NE(line, std::string::npos) << what << o;
      EXPECT_EQ(o.out.find('\n', line) + 1, o.out.size()) << what << o;
    }
  }
}

TEST_F(OrbicabJobsTest, AFailedWriteInsideALargeFileGivesWhatOneJobGives) {
  // With -j the large file's first three writes are made beside the walk.
  // Whichever write fails, once or from there on, the same file fails with
  // the same message, the files after it are extracted (a full disk stops
  // the run there), and nothing is left of the failed one, as with one job;
  // a full disk met once is tried again, and nothing fails.
  const std::vector<std::string> names = {"a.txt", "big.bin", "c.txt"};
  const std::vector<FileEntry> files = {Entry(names[0], Bytes(5000, 80)),
                                        Entry(names[1], Bytes((7u << 18) + 123, 81)),
                                        Entry(names[2], Bytes(7000, 82))};
  const std::string cab =
      Put("large.cab",
          cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, files, {}}}, {})[0].bytes);
  const struct {
    int fault;
    uint64_t times;
  } cases[] = {{EIO, 1},
               {ENOSPC, 1},
               {EIO, orbicab::kHostWriteFaultsForever},
               {ENOSPC, orbicab::kHostWriteFaultsForever}};
  for (const auto& c : cases) {
    for (uint64_t after = 0; after <= 5; ++after) {
      const bool once = c.times == 1;
      const std::string what =
          strerror(c.fault) + (" after " + std::to_string(after)) + (once ? " once" : "");
      Outcome o = ExpectSameWithJobs({"extract", cab}, what, [&](const fs::path&) {
        orbicab::SetHostWriteFault(c.fault, after, c.times);
      });
      orbicab::SetHostWriteFault(0, 0);
      if (c.fault == ENOSPC && once) {
        // A full disk is tried once more before the file fails, with any
        // -j: a write that then goes out loses nothing.
        EXPECT_EQ(o.status, 0) << what << o;
        EXPECT_EQ(o.files.size(), names.size()) << what << o;
        continue;
      }
      EXPECT_EQ(o.status, 1) << what;
      // Write 1 is a.txt's, 2 to 5 are big.bin's, 6 is c.txt's.
      const size_t failed = after == 0 ? 0 : after <= 4 ? 1 : 2;
      EXPECT_NE(o.err.find("'" + names[failed] + "': cannot write "), std::string::npos)
          << what << o;
      EXPECT_NE(o.err.find(strerror(c.fault)), std::string::npos) << what << o;
      const bool stops = c.fault == ENOSPC || !once;
      for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(o.files.count(names[i]), i < failed || (i > failed && !stops) ? 1u : 0u)
            << what << " " << names[i] << o;
      for (const auto& [name, bytes] : o.files) EXPECT_NE(name[0], '.') << what << o;
    }
  }
}

class OrbicabJobsSetTest : public OrbicabJobsTest {
 protected:
  // A set of several cabinets, each with several folders, one folder
  // running through a cabinet boundary.
  void MakeSet() {
    std::vector<FolderEntry> folders;
    for (int k = 0; k < 6; ++k) {
      std::vector<FileEntry> files;
      for (int f = 0; f < 2; ++f)
        files.push_back(
            Entry("s" + std::to_string(k) + "_" + std::to_string(f) + ".bin",
                  Bytes(9000 + 7000 * ((k + f) % 3), static_cast<uint32_t>(50 + k * 2 + f))));
      folders.push_back(
          FolderEntry{k % 2 ? Method{Method::Lzx, 15} : Method{Method::Mszip}, files, {}});
    }
    cabwriter::CabinetOptions options;
    options.maxCabinetSize = 30000;
    options.cabinetNamePattern = "disk%d.cab";
    images_ = cabwriter::WriteCabinets(folders, options);
    ASSERT_GE(images_.size(), 3u);
    for (const auto& image : images_) Put(image.name, image.bytes);
  }
  std::string InPath(size_t i) const { return (root_ / "in" / images_[i].name).string(); }

  std::vector<cabwriter::CabinetImage> images_;
};

TEST_F(OrbicabJobsSetTest, SetsGiveWhatOneJobGives) {
  MakeSet();
  Outcome whole = ExpectSameWithJobs({"extract", InPath(0)}, "whole set");
  EXPECT_EQ(whole.status, 0) << whole;
  EXPECT_EQ(whole.files.size(), 12u) << whole;
  ExpectSameWithJobs({"test", InPath(0)}, "whole set");
  ExpectSameWithJobs({"extract", InPath(1)}, "from the second cabinet");

  // A damaged block in the second cabinet, then that cabinet missing.
  std::vector<uint8_t> damaged = images_[1].bytes;
  damaged[damaged.size() - 40] ^= 0x08;
  Put(images_[1].name, damaged);
  ExpectSameWithJobs({"extract", InPath(0)}, "damaged second cabinet");
  fs::remove(InPath(1));
  Outcome missing = ExpectSameWithJobs({"extract", InPath(0)}, "missing second cabinet");
  EXPECT_EQ(missing.status, 1) << missing;
}

TEST(OrbicabJobsOptions, JobCounts) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"test", "-j", "0", "x.cab"}, orbicab::kExitUsage},
      {{"test", "-j", "17", "x.cab"}, orbicab::kExitUsage},
      {{"test", "-j", "two", "x.cab"}, orbicab::kExitUsage},
      {{"test", "-j"}, orbicab::kExitUsage},
      {{"test", "--jobs"}, orbicab::kExitUsage},
      {{"list", "-j", "2", "x.cab"}, orbicab::kExitUsage},
      // Well formed: the missing cabinet is what fails.
      {{"test", "-j3", "x.cab"}, orbicab::kExitFailed},
      {{"extract", "--jobs", "16", "-d", "unused", "x.cab"}, orbicab::kExitFailed},
      {{"test", "--jobs=2", "x.cab"}, orbicab::kExitFailed},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(orbicab::Run(c.args, out, err, false), c.status) << c.args[1] << " " << err.str();
  }
  std::error_code ec;
  fs::remove_all("unused", ec);
}

}  // namespace
