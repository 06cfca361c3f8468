// driver_test.cpp: the extraction driver on real files, with cabinets made
// by the writer.
//
// Paths are handed to the driver with backslashes, as the installer builds
// them (the posix platform layer reads a backslash as a separator), so that
// the driver's split at the last backslash finds the cabinet's directory.
#include "install/extract_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/sample_data.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using cabwriter::FileEntry;
using cabwriter::Method;

namespace {

using stamped::Entry;
using tempdir::ReadBytes;

using sampledata::Bytes;

// Windows-style path text: every separator a backslash.
std::string Backslashed(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Joins the two halves into one count of 100-nanosecond ticks. The high half is widened before the
// shift, which would otherwise push it out of 32 bits.
int64_t Ticks(const PlatformFileTime& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.highDateTime) << 32) | t.lowDateTime);
}

#ifndef _WIN32
// The variable exists only for its initializer, which registers the environment before main starts
// the tests. GoogleTest owns the object and runs its SetUp, which sets the zone, ahead of the
// first test.
[[maybe_unused]] const auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new stamped::StampZoneEnvironment);
#endif

// The UTC file time the driver must give a file stamped with the shared
// stamp.
int64_t ExpectedStamp() {
  // File times count from 1601, which is 11644473600 seconds before 1970, in units of a
  // ten-millionth of a second. Second 0 of 1970 thus becomes 116444736000000000.
  return (stamped::ExpectedUtcSeconds() + 11644473600LL) * 10000000LL;
}

// Gives each test its own root with `cabs` for the cabinets it makes and `dest` for what the
// driver extracts, so that a look at the whole root shows anything written elsewhere.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ForCurrentTest only names the path and clears leftovers; the two calls below create it along
    // with its subdirectories.
    root_ = tempdir::ForCurrentTest("driver");
    fs::create_directories(root_ / "cabs");
    fs::create_directories(root_ / "dest");
  }
  // Runs even when an ASSERT ended the test early. Remove copes with the read-only outputs that
  // some tests leave.
  void TearDown() override { tempdir::Remove(root_); }

  // Writes `bytes` as root/cabs/<name>; returns the driver's path to it.
  std::string PutCabinet(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Replaces a cabinet of the same name, which the tests that loop over variants rely on.
    tempdir::WriteBytes(root_ / "cabs" / name, bytes);
    return Backslashed(root_ / "cabs" / name);
  }
  // Ends in a backslash because the driver is given a directory to which the file's name is added
  // directly; the path length test counts on that sum.
  std::string Dest() const { return Backslashed(root_ / "dest") + "\\"; }

  // Every file below root, as paths relative to it.
  std::vector<std::string> Tree() const {
    // Directories are listed as well as files, and names use forward slashes on both platforms. An
    // unreadable directory throws here, unlike in tempdir::Tree, which returns what it has.
    std::vector<std::string> names;
    for (auto& entry : fs::recursive_directory_iterator(root_))
      names.push_back(fs::relative(entry.path(), root_).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

// ---- The main path --------------------------------------------------------------------

TEST_F(DriverTest, ExtractsEveryFileWithItsDateTimeAndAttributes) {
  // 131072 is four times the 32768 bytes an MSZIP block can hold, so the first file ends exactly
  // on a block boundary. The empty file checks that an output is made even when there is no data
  // to write.
  std::vector<FileEntry> files = {Entry("Orbivane.scr", Bytes(131072, 1)),
                                  Entry("readme.txt", Bytes(5000, 2)), Entry("empty.dat", {})};
  std::string cab =
      PutCabinet("tovra-ss.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1);
  for (const FileEntry& f : files) {
    fs::path out = root_ / "dest" / f.name;
    ASSERT_TRUE(fs::exists(out)) << f.name;
    EXPECT_EQ(ReadBytes(out), f.data) << f.name;
    // Times are read through a handle, which is closed again before the values are compared.
    PlatformFileHandle handle = PlatformOpenExistingFile(out.string().c_str());
    ASSERT_NE(handle, PLATFORM_INVALID_HANDLE);
    PlatformFileTime creation{}, write{};
    ASSERT_EQ(PlatformGetFileTime(handle, &creation, nullptr, &write), 1);
    PlatformCloseHandle(handle);
    EXPECT_EQ(Ticks(write), ExpectedStamp()) << f.name;
    EXPECT_EQ(Ticks(creation), Ticks(write)) << f.name;
    uint32_t attributes = PlatformGetFileAttributes(out.string().c_str());
    // The mask covers read-only, hidden and system. The entries carry only 0x20, archive, so none
    // of the three may appear.
    EXPECT_EQ(attributes & 0x07u, 0u) << f.name;
  }
  // The driver's own opens leave nothing behind but the outputs.
  EXPECT_EQ(Tree(),
            (std::vector<std::string>{"cabs", "cabs/tovra-ss.cab", "dest", "dest/Orbivane.scr",
                                      "dest/empty.dat", "dest/readme.txt"}));
}

TEST_F(DriverTest, EveryMethodTheWriterMakes) {
  for (const char* method : {"none", "mszip", "quantum:15", "quantum:21", "lzx:16", "lzx:21"}) {
    Method m;
    // Making an encoder here is just a probe: it is dropped at once, and an exception means this
    // method cannot be written, so the round is skipped before WriteSingleCabinet needs it.
    try {
      m = Method::Parse(method);
      (void)cabwriter::MakeBlockEncoder(m);
    } catch (const std::exception&) {
      // Stored and MSZIP folders are always made; the others once the
      // writer has their encoders.
      EXPECT_NE(m.kind, Method::None) << method;
      EXPECT_NE(m.kind, Method::Mszip) << method;
      continue;
    }
    // 200000 is not a multiple of 32768 (six blocks and 3392 bytes), so the second file begins in
    // the middle of a block.
    std::vector<FileEntry> files = {Entry("a.bin", Bytes(200000, 3)),
                                    Entry("b.bin", Bytes(70000, 4))};
    std::string cab = PutCabinet("m.cab", cabwriter::WriteSingleCabinet(files, m));
    // Emptied so that a file extracted in an earlier round cannot pass for this method's output.
    fs::remove_all(root_ / "dest");
    fs::create_directories(root_ / "dest");
    ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1) << method;
    EXPECT_EQ(ReadBytes(root_ / "dest" / "a.bin"), files[0].data) << method;
    EXPECT_EQ(ReadBytes(root_ / "dest" / "b.bin"), files[1].data) << method;
  }
}

TEST_F(DriverTest, EachFileIsClosedAndStampedBeforeTheNextIsOpened) {
  // The sizes mix files longer than a 32768-byte block with a tiny one, so file ends and block
  // ends do not coincide.
  std::vector<FileEntry> files = {Entry("one", Bytes(40000, 5)), Entry("two", Bytes(100, 6)),
                                  Entry("three", Bytes(70000, 7))};
  std::string cab =
      PutCabinet("several.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  // Sets the driver's destination; the walk below then goes through
  // ExtractNotify with a look at the disk before every file is opened.
  ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1);
  // The second walk must write these anew; copies left from the first would already carry the
  // stamp and satisfy the check.
  for (const FileEntry& f : files) fs::remove(root_ / "dest" / f.name);

  // Collects what the callback sees. Failures are counted rather than asserted, because the
  // callback has to return an answer to the decoder.
  struct Watch {
    fs::path dest;
    std::vector<std::string> done;
    std::vector<int32_t> closedHandles;
    int checks = 0;
    int failures = 0;
  } watch{root_ / "dest", {}, {}, 0, 0};
  // The decoder takes a plain function pointer, so the lambda may not capture anything and reaches
  // the local object through this static.
  static Watch* current;
  current = &watch;
  auto notify = [](int32_t kind, CabNotification* n) -> int32_t {
    Watch& w = *current;
    // Before the next file is opened, each finished one must open and already show the expected
    // write time.
    if (kind == CabNotifyFileStart) {
      for (const std::string& name : w.done) {
        ++w.checks;
        fs::path path = w.dest / name;
        PlatformFileHandle h = PlatformOpenExistingFile(path.string().c_str());
        PlatformFileTime write{};
        bool stamped = h != PLATFORM_INVALID_HANDLE &&
                       PlatformGetFileTime(h, nullptr, nullptr, &write) == 1 &&
                       Ticks(write) == ExpectedStamp();
        if (h != PLATFORM_INVALID_HANDLE) PlatformCloseHandle(h);
        if (!stamped) ++w.failures;
      }
      // A descriptor the driver closed must no longer map to a handle. This has to run before
      // ExtractNotify opens the next output, which may be given the same number, and the list is
      // cleared for the same reason.
      for (int32_t handle : w.closedHandles)
        if (PlatformDescriptorHandle(handle) != PLATFORM_INVALID_HANDLE) ++w.failures;
      w.closedHandles.clear();
    }
    // Runs after the checks for a file start, but before the bookkeeping for a finished file, so
    // that a file counts as done only once the driver has closed and stamped it.
    int32_t answer = ExtractNotify(kind, n);
    if (kind == CabNotifyFileDone) {
      // Copied into a string because the notification belongs to the decoder.
      w.done.push_back(n->text1);
      w.closedHandles.push_back(n->fileHandle);
    }
    return answer;
  };
  CabError error{};
  // Uses the driver's own callbacks, so this walk differs from ExtractCabinet's only in the
  // wrapped notification and in the decoder being driven by the test.
  CabDecoder* decoder = CabDecoderCreate(ExtractAlloc, ExtractFree, ExtractOpen, ExtractRead,
                                         ExtractWrite, ExtractClose, ExtractSeek, 1, &error);
  ASSERT_NE(decoder, nullptr);
  // The decoder takes the cabinet's name and its directory separately, and the directory keeps its
  // trailing backslash.
  std::string directory = Backslashed(root_ / "cabs") + "\\";
  EXPECT_EQ(CabDecoderCopy(decoder, "several.cab", directory.c_str(), 0, notify, nullptr, nullptr),
            1);
  CabDecoderDestroy(decoder);
  EXPECT_EQ(watch.checks, 3);  // one before "two", two before "three"
  EXPECT_EQ(watch.failures, 0);
  // Without this, a walk that stopped early could show no failures.
  EXPECT_EQ(watch.done.size(), 3u);
}

TEST_F(DriverTest, BareFileNameOpensInTheCurrentDirectory) {
  PutCabinet("bare.cab",
             cabwriter::WriteSingleCabinet({Entry("bare.txt", Bytes(1000, 8))}, Method{}));
  // The current directory belongs to the whole process. It is restored before anything is checked,
  // so a failure cannot leave it changed for later tests or inside the directory TearDown removes.
  fs::path saved = fs::current_path();
  fs::current_path(root_ / "cabs");
  int32_t result = ExtractCabinet("bare.cab", Dest().c_str());
  fs::current_path(saved);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ReadBytes(root_ / "dest" / "bare.txt"), Bytes(1000, 8));
}

// ---- Failures --------------------------------------------------------------------------

TEST_F(DriverTest, MissingCabinetPrintsOneLineAndTouchesNothing) {
  std::string cab = Backslashed(root_ / "cabs" / "missing.cab");
  ::testing::internal::CaptureStdout();
  // The capture spans just this call and ends before the checks, whose own failure messages go to
  // standard output too.
  int32_t result = ExtractCabinet(cab.c_str(), Dest().c_str());
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, "Unable to open '" + cab + "' for input\n");
  EXPECT_TRUE(fs::is_empty(root_ / "dest"));
}

TEST_F(DriverTest, NotACabinetOrAnotherVersionFailsSilently) {
  std::vector<uint8_t> good =
      cabwriter::WriteSingleCabinet({Entry("x.txt", Bytes(100, 9))}, Method{});
  std::vector<uint8_t> version = good;
  // Offset 24 follows the 4-byte signature and five 32-bit fields and is the low byte of the
  // version, here the minor number.
  version[24] = 2;  // version 1.2
  // Longer than the 36-byte fixed header, so it is the signature that is wrong and not the length.
  std::vector<uint8_t> text(200, 'T');
  // Ends before the version field at offset 24, so the header cannot be read in full.
  std::vector<uint8_t> shortFile(good.begin(), good.begin() + 20);
  for (const auto& bytes : {version, text, shortFile}) {
    std::string cab = PutCabinet("odd.cab", bytes);
    ::testing::internal::CaptureStdout();
    int32_t result = ExtractCabinet(cab.c_str(), Dest().c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fs::is_empty(root_ / "dest"));
  }
}

TEST_F(DriverTest, StoredAttributesAreMaskedTo0x27) {
  struct Case {
    uint16_t attribs;
    // The expected flags are those left after the mask: 0x60 & 0x27 is 0x20, so neither is set,
    // while 0x92 & 0x27 is 0x02, which leaves hidden alone.
    bool readOnly, hidden;
  } cases[] = {{0x21, true, false}, {0x60, false, false}, {0x92, false, true}, {0x07, true, true}};
  fs::path probe = root_ / "probe";
  { std::ofstream(probe) << "x"; }
  // Not every file system can store the hidden attribute, so it is set on a probe file and read
  // back. The hidden column is checked only where it sticks.
  bool keepsHidden = PlatformSetFileAttributes(probe.string().c_str(), 0x02) == 1 &&
                     (PlatformGetFileAttributes(probe.string().c_str()) & 0x02) != 0;
  fs::remove(probe);
  for (const Case& c : cases) {
    // A separate name for each case, such as attr33 for 0x21, keeps one case's read-only output
    // out of the next one's way.
    std::string name = "attr" + std::to_string(c.attribs);
    std::string cab = PutCabinet(
        name + ".cab", cabwriter::WriteSingleCabinet(
                           {Entry(name, Bytes(300, c.attribs), c.attribs)}, Method{Method::Mszip}));
    ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1) << name;
    fs::path out = root_ / "dest" / name;
    uint32_t attributes = PlatformGetFileAttributes(out.string().c_str());
    // The failure value is ruled out first, so that its bits are not read as attributes.
    ASSERT_NE(attributes, PLATFORM_INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ((attributes & PLATFORM_ATTRIBUTE_READONLY) != 0, c.readOnly) << name;
    if (keepsHidden) {
      EXPECT_EQ((attributes & PLATFORM_ATTRIBUTE_HIDDEN) != 0, c.hidden) << name;
    }
    EXPECT_EQ(ReadBytes(out), Bytes(300, c.attribs));
  }
}

TEST_F(DriverTest, NamesThatWouldLeaveTheDestinationAreRefused) {
  // The groups are climbs to a parent with either separator, rooted names, drive and stream
  // colons, and components that Windows turns into something else by dropping trailing dots or
  // spaces. Device names count in either case, with or without an extension.
  const char* names[] = {"..\\evil.txt", "../evil.txt", "sub\\..\\..\\evil.txt",
                         "sub/../../evil.txt", "\\evil.txt", "/evil.txt", "C:evil.txt",
                         "c:\\evil.txt", "a:b", "...\\evil.txt", ".. \\evil.txt", "..",
                         // Device names open the device in every directory.
                         "CON", "nul.txt", "sub\\COM1.log", "Lpt9", "con .txt", "sub\\aux\\x.txt"};
  for (const char* name : names) {
    fs::remove_all(root_ / "dest");
    // `sub` exists beforehand, so names that pass through it cannot fail merely because the folder
    // is missing.
    fs::create_directories(root_ / "dest" / "sub");
    // The refused name stands between two good ones: the first shows that extraction had begun,
    // and the absence of the last shows that the refusal ended it.
    std::vector<FileEntry> files = {Entry("first.txt", Bytes(100, 10)), Entry(name, Bytes(100, 11)),
                                    Entry("after.txt", Bytes(100, 12))};
    std::string cab =
        PutCabinet("evil.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
    EXPECT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 0) << name;
    // The file before it was extracted; nothing else was written anywhere.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"cabs", "cabs/evil.cab", "dest", "dest/first.txt",
                                                "dest/sub"}))
        << name;
  }
}

TEST_F(DriverTest, NamesWithDotsThatStayInsideAreExtracted) {
  fs::create_directories(root_ / "dest" / "sub");
  // Two dots inside a longer component are an ordinary name, and a single dot component stays in
  // the same folder, so `sub\.\x.y` must arrive as sub/x.y.
  std::vector<FileEntry> files = {Entry("..name", Bytes(10, 13)),
                                  Entry("sub\\.\\x.y", Bytes(10, 14)),
                                  Entry("a..b", Bytes(10, 15))};
  std::string cab = PutCabinet("dots.cab", cabwriter::WriteSingleCabinet(files, Method{}));
  ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1);
  EXPECT_EQ(ReadBytes(root_ / "dest" / "..name"), Bytes(10, 13));
  EXPECT_EQ(ReadBytes(root_ / "dest" / "sub" / "x.y"), Bytes(10, 14));
  EXPECT_EQ(ReadBytes(root_ / "dest" / "a..b"), Bytes(10, 15));
}

// Every name below root that a temporary output file of the driver would
// have.
std::vector<std::string> TemporaryFiles(const fs::path& root) {
  std::vector<std::string> found;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    if (name.rfind("~ov", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST_F(DriverTest, AFailedReextractionLeavesTheFileThatWasThere) {
  // The new file's data is damaged, or its name cannot be replaced (a
  // folder has it): either way the old contents stay and no temporary file
  // is left.
  std::vector<uint8_t> damaged = cabwriter::WriteSingleCabinet(
      {Entry("Orbivane.scr", Bytes(90000, 40))}, Method{Method::Mszip});
  // Block data comes last in a cabinet, so this hits the final block. 90000 bytes need three
  // blocks, which means the driver has good data to write before it meets the damage.
  damaged[damaged.size() - 10] ^= 0x55;
  std::string cab = PutCabinet("damaged.cab", damaged);
  tempdir::WriteText(root_ / "dest" / "Orbivane.scr", "the working screen saver");
  EXPECT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 0);
  EXPECT_EQ(tempdir::ReadText(root_ / "dest" / "Orbivane.scr"), "the working screen saver");
  EXPECT_EQ(TemporaryFiles(root_), std::vector<std::string>{});

  // The folder is not empty, so it cannot simply be removed to make room for a file of that name.
  fs::create_directories(root_ / "dest" / "taken" / "inside");
  std::string blocked = PutCabinet(
      "blocked.cab", cabwriter::WriteSingleCabinet({Entry("taken", Bytes(100, 41))}, Method{}));
  EXPECT_EQ(ExtractCabinet(blocked.c_str(), Dest().c_str()), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "dest" / "taken" / "inside"));
  EXPECT_EQ(TemporaryFiles(root_), std::vector<std::string>{});
}

TEST_F(DriverTest, ReadOnlyHiddenAndSystemFilesAreReplaced) {
  // Each attribute alone, then the three together.
  for (uint32_t attributes : {0x01u, 0x02u, 0x04u, 0x07u}) {
    fs::path old = root_ / "dest" / "Orbivane.scr";
    // Longer than the 5000 new bytes, so a file overwritten in place would show an old tail. From
    // the second round on, this write also needs the previous round to have cleared the
    // attributes.
    tempdir::WriteText(old, std::string(70000, 'o'));
    ASSERT_EQ(PlatformSetFileAttributes(old.string().c_str(), attributes), 1);
    // The attribute value doubles as the seed, so each round has different contents and cannot
    // pass on the last one's file.
    std::string cab = PutCabinet(
        "new.cab", cabwriter::WriteSingleCabinet({Entry("Orbivane.scr", Bytes(5000, attributes))},
                                                 Method{Method::Mszip}));
    ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1) << attributes;
    EXPECT_EQ(ReadBytes(old), Bytes(5000, attributes)) << attributes;
    // The stored attributes (archive) replace the old ones.
    EXPECT_EQ(PlatformGetFileAttributes(old.string().c_str()) & 0x07u, 0u) << attributes;
    EXPECT_EQ(TemporaryFiles(root_), std::vector<std::string>{});
  }
}

#ifndef _WIN32
TEST_F(DriverTest, NothingIsWrittenThroughALinkBelowTheDestination) {
  fs::create_directories(root_ / "outside");
  tempdir::WriteText(root_ / "outside" / "target.dll", "not ours");
  // A relative link is resolved from the folder that holds it, so `../outside` seen from `dest` is
  // the `outside` folder under the root.
  fs::create_symlink("../outside", root_ / "dest" / "linked");
  fs::create_symlink("../outside/target.dll", root_ / "dest" / "named.dll");
  // A link with the file's own name is replaced; a linked directory ends
  // the extraction before anything is written there.
  std::string cab = PutCabinet(
      "links.cab",
      cabwriter::WriteSingleCabinet(
          {Entry("named.dll", Bytes(100, 50)), Entry("linked\\x.dll", Bytes(100, 51))}, Method{}));
  // The result is 0 because of the second entry. `named.dll` comes first in the cabinet, so it is
  // already in place when the linked folder ends the run.
  EXPECT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 0);
  EXPECT_FALSE(fs::is_symlink(root_ / "dest" / "named.dll"));
  EXPECT_EQ(ReadBytes(root_ / "dest" / "named.dll"), Bytes(100, 50));
  // Shows that the link itself was replaced and not followed: the new bytes are in `dest` while
  // the old target keeps its text.
  EXPECT_EQ(tempdir::ReadText(root_ / "outside" / "target.dll"), "not ours");
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x.dll"));
  EXPECT_EQ(TemporaryFiles(root_), std::vector<std::string>{});
  // The destination itself may be a link.
  fs::create_symlink(root_ / "outside", root_ / "via");
  std::string plain = PutCabinet(
      "plain.cab", cabwriter::WriteSingleCabinet({Entry("p.dll", Bytes(10, 52))}, Method{}));
  // Links are refused only below the destination; the path the caller names may itself lead
  // through one.
  EXPECT_EQ(ExtractCabinet(plain.c_str(), (Backslashed(root_ / "via") + "\\").c_str()), 1);
  EXPECT_EQ(ReadBytes(root_ / "outside" / "p.dll"), Bytes(10, 52));
}
#endif

TEST_F(DriverTest, ALongerExistingFileIsCutToTheCabinetsBytes) {
  { std::ofstream(root_ / "dest" / "keep.txt", std::ios::binary) << std::string(50000, 'Z'); }
  std::string cab = PutCabinet(
      "short.cab",
      cabwriter::WriteSingleCabinet({Entry("keep.txt", Bytes(1234, 16))}, Method{Method::Mszip}));
  ASSERT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 1);
  EXPECT_EQ(ReadBytes(root_ / "dest" / "keep.txt"), Bytes(1234, 16));
}

TEST_F(DriverTest, AnOutputThatCannotBeCreatedEndsTheExtraction) {
  // Tests may run as root, so an unwritable place is made by putting a file
  // where a folder should be.
  { std::ofstream(root_ / "dest" / "blocked") << "file, not folder"; }
  // The middle entry needs a folder where a file stands. The checks below then tell what was done
  // before the failure from what must not happen after it.
  std::vector<FileEntry> files = {Entry("ok.txt", Bytes(100, 17)),
                                  Entry("blocked\\inner.txt", Bytes(100, 18)),
                                  Entry("later.txt", Bytes(100, 19))};
  std::string cab =
      PutCabinet("blocked.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  EXPECT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 0);
  EXPECT_EQ(ReadBytes(root_ / "dest" / "ok.txt"), Bytes(100, 17));
  EXPECT_FALSE(fs::exists(root_ / "dest" / "later.txt"));
}

TEST_F(DriverTest, DamagedDataFailsAndKeepsEarlierFiles) {
  // The two files go into separate folders of one cabinet, so damage to the second folder's data
  // cannot reach the first file.
  std::vector<FileEntry> first = {Entry("intact.txt", Bytes(3000, 20))};
  std::vector<FileEntry> second = {Entry("damaged.bin", Bytes(90000, 21))};
  std::vector<uint8_t> bytes =
      cabwriter::WriteCabinets({cabwriter::FolderEntry{Method{Method::Mszip}, first, {}},
                                cabwriter::FolderEntry{Method{Method::Mszip}, second, {}}},
                               {})[0]
          .bytes;
  // The flipped bits leave the block's stored checksum as it was, so data and checksum no longer
  // agree.
  bytes[bytes.size() - 10] ^= 0x55;  // inside the last data block of the second folder
  std::string cab = PutCabinet("damaged.cab", bytes);
  EXPECT_EQ(ExtractCabinet(cab.c_str(), Dest().c_str()), 0);
  EXPECT_EQ(ReadBytes(root_ / "dest" / "intact.txt"), Bytes(3000, 20));
}

#ifndef _WIN32
// The count includes the descriptor the iteration itself uses. That is the same in each call, so
// two counts can be compared, but the number alone is one too high.
size_t OpenDescriptors() {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}
#endif

TEST_F(DriverTest, TruncatedAndCorruptedCabinetsEndInZeroWithoutLeaks) {
  std::vector<FileEntry> files = {Entry("a.bin", Bytes(70000, 30)),
                                  Entry("b.txt", Bytes(2000, 31))};
  const std::vector<uint8_t> good = cabwriter::WriteSingleCabinet(files, Method{Method::Mszip});
#ifndef _WIN32
  // Taken before the first extraction as the level to which each round must return.
  const size_t descriptors = OpenDescriptors();
#endif
  // A fixed start makes the damage the same in each run, so a failure reported for some k can be
  // repeated. The state carries over between rounds, so reaching round k means running the ones
  // before it.
  uint32_t x = 99;
  for (int k = 0; k < 60; ++k) {
    std::vector<uint8_t> v = good;
    // Rounds 0 to 19 cut the cabinet to k twentieths of its size, from empty to 95 percent; the
    // other forty flip bits at full length.
    if (k < 20) {
      v.resize(good.size() * static_cast<size_t>(k) / 20);
    } else {
      for (int flips = 0; flips < 2; ++flips) {
        x = x * 1103515245u + 12345u;
        // Even rounds aim at the first 120 bytes, where the headers and lists are, which random
        // hits over the whole file would rarely reach. Odd rounds may hit anything.
        size_t at = (k % 2 == 0) ? (x >> 8) % 120 : (x >> 8) % v.size();
        v[at] ^= static_cast<uint8_t>(1u << ((x >> 4) % 8));
      }
    }
    std::string cab = PutCabinet("bad.cab", v);
    ::testing::internal::CaptureStdout();
    int32_t result = ExtractCabinet(cab.c_str(), Dest().c_str());
    // The cabinet exists in each round, so the driver's message about a file it cannot open must
    // not appear.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << k;
    // A cut always loses data the file list promises; a flipped bit may land
    // where nothing checks it (a date, an attribute), so either result is
    // right there.
    if (k < 20) {
      EXPECT_EQ(result, 0) << k;
    } else {
      EXPECT_TRUE(result == 0 || result == 1) << k;
    }
#ifndef _WIN32
    // Checked in each round, so a leaked descriptor is tied to the damage that caused it.
    EXPECT_EQ(OpenDescriptors(), descriptors) << k;
#endif
  }
  // Whatever names the damage made, everything written is in the
  // destination.
  for (const std::string& name : Tree())
    EXPECT_TRUE(name == "cabs" || name == "cabs/bad.cab" || name.rfind("dest", 0) == 0) << name;
}

// ---- Cabinet sets ------------------------------------------------------------------------

std::vector<cabwriter::CabinetImage> MakeSet(std::vector<FileEntry> files,
                                             const std::string& pattern) {
  cabwriter::CabinetOptions options;
  // Small enough that the stored test files cannot fit into one cabinet.
  options.maxCabinetSize = 40000;
  options.cabinetNamePattern = pattern;
  // Puts the files into one stored folder in the order given, so the folder's data runs on from
  // cabinet to cabinet and a file can be split between them.
  return cabwriter::WriteCabinets(
      {cabwriter::FolderEntry{Method{Method::None}, std::move(files), {}}}, options);
}

TEST_F(DriverTest, ASetIsFollowedIntoItsNextCabinets) {
  std::vector<FileEntry> files = {Entry("s1.bin", Bytes(30000, 22)),
                                  Entry("s2.bin", Bytes(50000, 23)),
                                  Entry("s3.bin", Bytes(20000, 24))};
  auto set = MakeSet(files, "disk%d.cab");
  // 100000 stored bytes at no more than 40000 to a cabinet need at least three.
  ASSERT_GE(set.size(), 3u);
  // All parts are written before any is extracted, because a file that is continued makes the
  // driver open the next part from the same directory.
  for (const auto& image : set) PutCabinet(image.name, image.bytes);
  // Each cabinet is extracted on its own, as the engine leaves the rest of
  // a cabinet it continued into for a call on that cabinet.
  for (const auto& image : set) {
    ASSERT_EQ(ExtractCabinet(Backslashed(root_ / "cabs" / image.name).c_str(), Dest().c_str()), 1)
        << image.name;
  }
  // Checked only after the whole loop, since a file may not be complete until its last part has
  // been reached.
  for (const FileEntry& f : files) EXPECT_EQ(ReadBytes(root_ / "dest" / f.name), f.data) << f.name;
}

TEST_F(DriverTest, AMissingNextCabinetEndsWithZero) {
  // The first file fits within the 40000-byte limit; the second, 80000 bytes long, must run on
  // into the next cabinet.
  std::vector<FileEntry> files = {Entry("whole.bin", Bytes(10000, 25)),
                                  Entry("spans.bin", Bytes(80000, 26))};
  auto set = MakeSet(files, "part%d.cab");
  ASSERT_GE(set.size(), 2u);
  std::string first = PutCabinet(set[0].name, set[0].bytes);
  // Without the second part: the request is answered 0 once, then -1, so
  // the extraction ends instead of asking forever.
  EXPECT_EQ(ExtractCabinet(first.c_str(), Dest().c_str()), 0);
  // A file that was complete before the missing part was needed is kept.
  EXPECT_EQ(ReadBytes(root_ / "dest" / "whole.bin"), files[0].data);

  // A second part from another set fails the same way.
  cabwriter::CabinetOptions other;
  // The same files, limit and names as before with another set ID, so the part is found under the
  // expected name and its identity is what does not match.
  other.setID = 0x7777;
  other.maxCabinetSize = 40000;
  other.cabinetNamePattern = "part%d.cab";
  auto foreign =
      cabwriter::WriteCabinets({cabwriter::FolderEntry{Method{Method::None}, files, {}}}, other);
  PutCabinet(set[1].name, foreign[1].bytes);
  EXPECT_EQ(ExtractCabinet(first.c_str(), Dest().c_str()), 0);
}

// ---- Paths that do not fit ----------------------------------------------------------------

TEST_F(DriverTest, PathsThatDoNotFitAreRefused) {
  std::string cab = PutCabinet(
      "fits.cab", cabwriter::WriteSingleCabinet({Entry("f.txt", Bytes(10, 27))}, Method{}));
  // 600 characters in one component are beyond the 512-byte path buffers, whatever the length of
  // the test's root.
  std::string longDest = Dest() + std::string(600, 'd') + "\\";
  std::string longCab = Backslashed(root_ / "cabs") + "\\" + std::string(600, 'c') + ".cab";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ExtractCabinet(cab.c_str(), longDest.c_str()), 0);
  EXPECT_EQ(ExtractCabinet(longCab.c_str(), Dest().c_str()), 0);
  // Exactly the buffer's size, which leaves no room for the terminating zero: 512 bytes hold at
  // most 511 characters.
  std::string exact(512, 'e');
  EXPECT_EQ(ExtractCabinet(cab.c_str(), exact.c_str()), 0);
  // A path that does not fit is refused without the message printed for a cabinet that cannot be
  // opened.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_empty(root_ / "dest"));
}

#ifndef _WIN32
// Directories long enough to reach the 512-byte buffers need real long
// paths, which the Windows "A" functions cannot reach.
TEST_F(DriverTest, AnOutputPathOverTheBufferIsRefusedAndOneThatFitsIsNot) {
  const std::string name = "n.txt";
  std::string cab =
      PutCabinet("long.cab", cabwriter::WriteSingleCabinet({Entry(name, Bytes(10, 28))}, Method{}));
  // A destination whose path plus the name takes 511 characters fits; one
  // character more does not.
  for (size_t total : {511u, 512u}) {
    std::string dest = Backslashed(root_ / "dest") + "\\";
    fs::path real = root_ / "dest";
    // For a total of 511 and the 5 characters of `n.txt`, the destination must be 506 long, its
    // last backslash included.
    const size_t wanted = total - name.size();
    while (dest.size() < wanted) {
      size_t room = wanted - dest.size();  // never 1: see below
      // Each component takes `part` letters and a backslash. The limit of 100 keeps it well below
      // the 255 bytes that file systems usually allow for a name.
      size_t part = std::min<size_t>(room - 1, 100);
      // One character left over would hold a backslash but no letter. With room 102, a part of 100
      // would leave 1, so 99 is taken and the 2 left make a last one-letter component.
      if (room - (part + 1) == 1) --part;  // leave room for one more component
      std::string component(part, 'p');
      // Keeps the same directory as a native path, for creating it and looking into it.
      real /= component;
      dest += component + "\\";
    }
    ASSERT_EQ(dest.size() + name.size(), total);
    // Made for the length that must be refused as well, so that the refusal cannot come from a
    // missing directory.
    fs::create_directories(real);
    int32_t result = ExtractCabinet(cab.c_str(), dest.c_str());
    EXPECT_EQ(result, total == 511 ? 1 : 0) << total;
    EXPECT_EQ(fs::exists(real / name), total == 511) << total;
    fs::remove_all(root_ / "dest");
    fs::create_directories(root_ / "dest");
  }
}
#endif

// ---- The I/O callbacks --------------------------------------------------------------------

TEST_F(DriverTest, SpillRequestGetsAPrivateScratchFile) {
  fs::path scratch = root_ / "tmp";
  // The temporary directory is pointed at an empty folder of the test's own, so that whatever the
  // scratch file leaves there can be seen.
  fs::create_directories(scratch);
#ifdef _WIN32
  char savedTmp[1024] = {}, savedTemp[1024] = {};
  // Returns 0 when the variable is not set, which is how the end of the test knows to delete it
  // instead of restoring it.
  DWORD hadTmp = GetEnvironmentVariableA("TMP", savedTmp, sizeof savedTmp);
  DWORD hadTemp = GetEnvironmentVariableA("TEMP", savedTemp, sizeof savedTemp);
  std::string dir = scratch.string() + "\\";
  SetEnvironmentVariableA("TMP", dir.c_str());
  SetEnvironmentVariableA("TEMP", dir.c_str());
#else
  const char* saved = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; afterwards `saved` serves only
  // to tell whether the variable was set.
  std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", scratch.string().c_str(), 1);
#endif
  // The window size is stored low byte first, so 00 00 20 00 is 0x200000. The zero after the "*"
  // makes it an ordinary one-character string to code that does not look further.
  const char request[6] = {'*', '\0', 0x00, 0x00, 0x20, 0x00};  // window 2 MiB
  // Run in an empty directory: a request passed to the file system as it is
  // would create a file named "*" there.
  fs::path savedDirectory = fs::current_path();
  fs::create_directories(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  int32_t handle = ExtractOpen(request, 0x8102, 0x180);
  fs::current_path(savedDirectory);
  EXPECT_TRUE(fs::is_empty(root_ / "cwd"));
  ASSERT_NE(handle, -1);
  // A full round trip: write 65536 bytes, seek to 1000 from the start, and read back the 100 bytes
  // written there.
  std::vector<uint8_t> page = Bytes(65536, 29);
  EXPECT_EQ(ExtractWrite(handle, page.data(), 65536), 65536);
  EXPECT_EQ(ExtractSeek(handle, 1000, 0), 1000);
  std::vector<uint8_t> back(100);
  EXPECT_EQ(ExtractRead(handle, back.data(), 100), 100);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), page.begin() + 1000));
  // If the scratch file shows up in the directory at all, nobody else may be able to open it.
  // Where it has no name any more, the loop has nothing to check.
  for (auto& entry : fs::directory_iterator(scratch)) {
    std::ifstream other(entry.path(), std::ios::binary);
    EXPECT_FALSE(other.is_open()) << entry.path();
  }
  EXPECT_EQ(ExtractClose(handle), 0);
  // Closing is all that the caller does, so the file must be gone by then without a separate
  // removal.
  EXPECT_TRUE(fs::is_empty(scratch));
  // "*" with other flags is an ordinary name, passed through.
  EXPECT_EQ(ExtractOpen("*", 0x8000, 0x180), -1);
#ifdef _WIN32
  // A null value deletes the variable, which restores the state of one that was not set before.
  SetEnvironmentVariableA("TMP", hadTmp ? savedTmp : nullptr);
  SetEnvironmentVariableA("TEMP", hadTemp ? savedTemp : nullptr);
#else
  if (saved)
    setenv("TMPDIR", savedValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
#endif
}

TEST_F(DriverTest, NotificationsOtherThanFilesAnswerZero) {
  CabNotification n{};
  // The three texts point to a valid empty string, so that a branch that reads them does not meet
  // a null pointer.
  char empty[] = "";
  n.text1 = empty;
  n.text2 = empty;
  n.text3 = empty;
  EXPECT_EQ(ExtractNotify(CabNotifyCabinetOpened, &n), 0);
  EXPECT_EQ(ExtractNotify(CabNotifyContinuedFile, &n), 0);
  EXPECT_EQ(ExtractNotify(CabNotifyFileList, &n), 0);
  // A number that is none of the kinds used in these tests must be answered like the harmless
  // ones.
  EXPECT_EQ(ExtractNotify(77, &n), 0);
  // No error means the next cabinet is being asked for the first time, and 0 lets the decoder try
  // it. An error code means that try failed, and -1 ends the extraction instead of repeating the
  // request.
  n.errorCode = CabErrorNone;
  EXPECT_EQ(ExtractNotify(CabNotifyNeedCabinet, &n), 0);
  n.errorCode = CabErrorOpenFailed;
  EXPECT_EQ(ExtractNotify(CabNotifyNeedCabinet, &n), -1);
  n.errorCode = CabErrorNotInSet;
  EXPECT_EQ(ExtractNotify(CabNotifyNeedCabinet, &n), -1);
}

}  // namespace
