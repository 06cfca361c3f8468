// archive_api_test.cpp: the archive C API (archive/orbicab.h) as a program
// uses it: opening from a path, memory and the caller's functions; sets from
// any member and embedded cabinets; entries and reading them in any order;
// extraction with orbicab's rules on one and several threads, filters,
// cancellation, its events (orbicab's own lines), testing and streaming;
// result codes and their detail.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/host_file.h"
#include "archive/orbicab.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

namespace fs = std::filesystem;
using cabwriter::FileEntry;
using cabwriter::FolderEntry;
using cabwriter::Method;
using orbicabtest::Bytes;
using stamped::Entry;
using tempdir::ReadBytes;

namespace {

#ifndef _WIN32
// AddGlobalTestEnvironment has to run before the tests start, so it is called from the initializer
// of a namespace-scope variable. googletest takes ownership of the environment and deletes it
// itself. The pointer is kept only so that there is something to initialize, hence maybe_unused.
[[maybe_unused]] const auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new stamped::StampZoneEnvironment);
#endif

// Closes the archive at the end of the scope.
struct Opened {
  // Starts as null because an ASSERT that fails returns from the test at once and the destructor
  // still runs, whether or not an open has filled this in. Do not copy an Opened: both copies
  // would close the same archive.
  OrbicabArchive* archive = nullptr;
  ~Opened() { OrbicabClose(archive); }
};

// Asks for the entry count first, sizes the vector to it and fills the slot of the same index, so
// entries[i] is entry i of the archive. It uses EXPECT rather than ASSERT because googletest's
// ASSERT macros return without a value and so need a void function. Callers here keep the archive
// open while they use the result.
std::vector<OrbicabEntry> Entries(OrbicabArchive* archive) {
  OrbicabInfo info;
  EXPECT_EQ(OrbicabGetInfo(archive, &info), ORBICAB_OK);
  std::vector<OrbicabEntry> entries(info.entryCount);
  for (uint32_t i = 0; i < info.entryCount; ++i)
    EXPECT_EQ(OrbicabGetEntry(archive, i, &entries[i]), ORBICAB_OK);
  return entries;
}

// Reads one entry through the write callback and collects the pieces. The result code comes back
// through the reference because the return value is the bytes, which may be there even when the
// read fails: the salvage test counts them together with an error code. The lambda captures
// nothing, so it converts to a plain C function pointer, and the vector travels as the context.
std::vector<uint8_t> ReadAll(OrbicabArchive* archive, uint32_t index, int32_t& result) {
  std::vector<uint8_t> bytes;
  result = OrbicabReadEntry(
      archive, index,
      [](void* context, const void* data, uint32_t size) -> int32_t {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        // The data arrives in pieces, so they are appended in the order given. 70000 bytes, for
        // instance, take more than one call.
        out->insert(out->end(), static_cast<const uint8_t*>(data),
                    static_cast<const uint8_t*>(data) + size);
        // Zero tells the reader to go on. AWriteFunctionThatStopsAndACancelEndTheRead covers the
        // other answer, where a nonzero value ends the read with ORBICAB_ERROR_OUTPUT.
        return 0;
      },
      &bytes);
  return bytes;
}

// Returns a std::string so that the text is a copy of its own and does not depend on the local
// detail structure. It is mostly streamed into a failing assertion to say why a call went wrong.
std::string LastMessage(OrbicabArchive* archive) {
  OrbicabErrorDetail detail;
  OrbicabLastError(archive, &detail);
  return detail.message;
}

// A caller source over bytes in memory that counts what is read.
struct CountingSource {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  // Counts the bytes handed out, not the calls, over the life of the source. A test that wants the
  // cost of reading alone sets it to zero after the open.
  uint64_t read = 0;
  // Has the shape of a C read function: it returns the number of bytes copied, which may be fewer
  // than asked for, and 0 at the end. The context pointer is the source itself, so one source
  // serves one archive at a time.
  static int64_t Read(void* context, void* buffer, uint64_t count) {
    auto* s = static_cast<CountingSource*>(context);
    // Seek lets the position go past the end, so this check must come before the subtraction
    // below. Without it, a position of 120 in 100 bytes would wrap to a huge unsigned count and
    // memcpy would read beyond the vector.
    if (s->position >= static_cast<int64_t>(s->bytes.size())) return 0;
    // A read that crosses the end is shortened: with 100 bytes, position 90 and a count of 32, n
    // is 10. The next read then finds the position at the end and returns 0.
    uint64_t n = std::min<uint64_t>(count, s->bytes.size() - static_cast<size_t>(s->position));
    memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(n));
    s->position += static_cast<int64_t>(n);
    s->read += n;
    return static_cast<int64_t>(n);
  }
  // Takes the origin as fseek does: 0 from the start, 1 from the current position, and any other
  // value from the end. It returns the new position, so an offset of 0 from the end tells the
  // size.
  static int64_t Seek(void* context, int64_t offset, int32_t origin) {
    auto* s = static_cast<CountingSource*>(context);
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? s->position
                                 : static_cast<int64_t>(s->bytes.size());
    // A target before the start is refused with -1 and the position stays as it was. A target past
    // the end is accepted, and Read answers it with 0 bytes.
    if (base + offset < 0) return -1;
    s->position = base + offset;
    return s->position;
  }
};

// What OrbicabExtract told, per entry.
struct Outcomes {
  // Keyed by entry index, not by order of arrival, because with several threads the entries need
  // not finish in index order. The messages map has the same keys, since both are filled in the
  // same call of done.
  std::map<uint32_t, int32_t> results;
  std::map<uint32_t, std::string> messages;
  int calls = 0;
  // The values of the latest progress call. After an extraction that succeeds they should both
  // equal the summed sizes of the chosen entries.
  uint64_t lastDone = 0, lastTotal = 0;
  int progressCalls = 0;
  int cancelAfter = -1;  // the progress call that cancels (-1: none)
};

// Builds options whose callbacks record into outcomes. Only the address is stored, so outcomes
// must stay in place until OrbicabExtract returns. Both callbacks cast the context to Outcomes, so
// a test that puts another context in must also replace or clear done and progress.
OrbicabExtractOptions Options(Outcomes& outcomes, uint32_t threads) {
  OrbicabExtractOptions options;
  // Init comes first because it fills the whole structure with defaults, including the size by
  // which the library knows which fields the caller has. Fields set before it would be lost.
  OrbicabExtractOptionsInit(&options);
  options.threads = threads;
  options.context = &outcomes;
  // Checks that an entry is told at most once: the count must be 0 before the result is stored.
  // There is no lock here, so the recording relies on the library not making two calls at the same
  // time, also with four threads.
  options.done = [](void* context, uint32_t index, int32_t result,
                    const OrbicabErrorDetail* detail) {
    auto* o = static_cast<Outcomes*>(context);
    ++o->calls;
    EXPECT_EQ(o->results.count(index), 0u) << "told twice: " << index;
    o->results[index] = result;
    o->messages[index] = detail->message;
  };
  options.progress = [](void* context, uint64_t done, uint64_t total) -> int32_t {
    auto* o = static_cast<Outcomes*>(context);
    // The count of bytes done may stay the same between two calls but must not go back, even when
    // several threads add to it.
    EXPECT_GE(done, o->lastDone);
    o->lastDone = done;
    o->lastTotal = total;
    ++o->progressCalls;
    // With cancelAfter at 0, the first call already satisfies 1 > 0, so the first report with done
    // above zero cancels. The done > 0 part lets a report made before any byte was written pass,
    // so that the cancel falls within the work. The default of -1 fails the first condition and
    // does not cancel.
    return o->cancelAfter >= 0 && o->progressCalls > o->cancelAfter && done > 0 ? 1 : 0;
  };
  return options;
}

class ArchiveApiTest : public orbicabtest::OrbicabFixture {
 protected:
  // Destinations lie directly under root_, beside the "in" directory that holds the cabinets, so a
  // listing of an output tree does not pick up the input.
  fs::path Out(const std::string& name = "out") const { return root_ / name; }

  // Six files in three folders (MSZIP, stored, LZX), two in a directory.
  std::vector<FileEntry> ThreeFolders(std::vector<uint8_t>* cabinet) {
    // The order is relied on by index: entry i of the archive is files[i], so stored.dat is entry
    // 3 in the filter test and dir\one.bin, the largest at 70000 bytes, is entry 1 in the buffer
    // test. Names are given with backslashes, as cabinets store them.
    std::vector<FileEntry> files = {
        Entry("readme.txt", Bytes(1000, 1)),        Entry("dir\\one.bin", Bytes(70000, 2)),
        Entry("dir\\two.bin", Bytes(3000, 3)),      Entry("stored.dat", Bytes(40000, 4)),
        Entry("Upper\\Mixed.TXT", Bytes(20000, 5)), Entry("last.bin", Bytes(50000, 6))};
    *cabinet = cabwriter::WriteCabinets(
                   {FolderEntry{Method{Method::Mszip}, {files[0], files[1], files[2]}, {}},
                    FolderEntry{Method{Method::None}, {files[3]}, {}},
                    FolderEntry{Method{Method::Lzx, 16}, {files[4], files[5]}, {}}},
                   {})[0]
                   .bytes;
    return files;
  }

  // Turns a stored name into the form the API gives as an entry's name, and into a path that can
  // be joined to a directory on every platform: dir\one.bin becomes dir/one.bin.
  static std::string Slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  }
};

// ---- Opening and entries ---------------------------------------------------------------------

TEST_F(ArchiveApiTest, PathMemoryAndCallbacksGiveTheSameEntriesAndBytes) {
  std::vector<uint8_t> cab;
  std::vector<FileEntry> files = ThreeFolders(&cab);
  std::string path = Put("three.cab", cab);
  CountingSource source{cab};
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    Opened o;
    // The same bytes are opened in three ways, and all the checks below are shared, so a
    // difference between the ways shows as a failure with its number in the trace. Only the third
    // round uses the counting source.
    int32_t opened = how == 0   ? OrbicabOpenPath(path.c_str(), nullptr, &o.archive)
                     : how == 1 ? OrbicabOpenMemory(cab.data(), cab.size(), nullptr, &o.archive)
                                : OrbicabOpenCallbacks(CountingSource::Read, CountingSource::Seek,
                                                       &source, nullptr, &o.archive);
    ASSERT_EQ(opened, ORBICAB_OK);
    OrbicabInfo info;
    ASSERT_EQ(OrbicabGetInfo(o.archive, &info), ORBICAB_OK);
    EXPECT_EQ(info.cabinetCount, 1u);
    EXPECT_EQ(info.setCount, 1u);
    EXPECT_EQ(info.complete, 1);
    // A cabinet opened from a path is named by that path exactly as it was given. The other two
    // have no path, so they get a fixed word that messages can use.
    EXPECT_STREQ(OrbicabCabinetName(o.archive, 0), how == 0   ? path.c_str()
                                                   : how == 1 ? "memory"
                                                              : "stream");
    // An index past the last cabinet gives null rather than an empty string, so callers can tell
    // it from a name.
    EXPECT_EQ(OrbicabCabinetName(o.archive, 1), nullptr);
    std::vector<OrbicabEntry> entries = Entries(o.archive);
    ASSERT_EQ(entries.size(), files.size());
    const uint32_t folders[] = {0, 0, 0, 1, 2, 2};
    // The low byte is the compression type (0 stored, 1 MSZIP, 3 LZX) and the next byte the window
    // size in bits. LZX with a window of 16 is 3 | (16 << 8), which is 0x1003.
    const uint16_t methods[] = {1, 1, 1, 0, 3 | (16 << 8), 3 | (16 << 8)};
    for (size_t i = 0; i < files.size(); ++i) {
      const OrbicabEntry& e = entries[i];
      EXPECT_EQ(e.name, Slashed(files[i].name));
      // The stored name comes with its own length, and it keeps the backslashes, while e.name
      // above has slashes. Building the string from pointer and length compares exactly the bytes
      // stored.
      EXPECT_EQ(std::string(e.storedName, e.storedNameSize), files[i].name);
      EXPECT_STREQ(e.nameProblem, "");
      EXPECT_EQ(e.size, files[i].data.size());
      EXPECT_EQ(e.time, stamped::ExpectedUtcSeconds());
      EXPECT_EQ(e.dosDate, stamped::kDate);
      EXPECT_EQ(e.dosTime, stamped::kTime);
      EXPECT_EQ(e.attributes, 0x20);
      EXPECT_EQ(e.folder, folders[i]);
      EXPECT_EQ(e.method, methods[i]);
      EXPECT_EQ(e.cabinet, 0u);
      EXPECT_EQ(e.readable, 1);
      EXPECT_STREQ(e.missingCabinet, "");
      int32_t result;
      EXPECT_EQ(ReadAll(o.archive, static_cast<uint32_t>(i), result), files[i].data);
      EXPECT_EQ(result, ORBICAB_OK);
    }
    // Into a buffer: exactly its size fits, one byte less does not.
    std::vector<uint8_t> buffer(files[1].data.size());
    uint64_t size = 0;
    EXPECT_EQ(OrbicabReadEntryToBuffer(o.archive, 1, buffer.data(), buffer.size(), &size),
              ORBICAB_OK);
    EXPECT_EQ(size, buffer.size());
    EXPECT_EQ(buffer, files[1].data);
    // The second call offers 69999 bytes for an entry of 70000. It must fail, and size must then
    // hold the full 70000, so that a caller can allocate that much and call again.
    EXPECT_EQ(OrbicabReadEntryToBuffer(o.archive, 1, buffer.data(), buffer.size() - 1, &size),
              ORBICAB_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, buffer.size());
  }
}

TEST_F(ArchiveApiTest, PathMemoryAndCallbacksExtractTheSameTree) {
  std::vector<uint8_t> cab;
  std::vector<FileEntry> files = ThreeFolders(&cab);
  std::string path = Put("three.cab", cab);
  for (uint32_t threads : {1u, 4u}) {
    for (int how = 0; how < 3; ++how) {
      // One number names both loop variables: 21 means opened through callbacks and extracted on
      // one thread, 4 means opened by path on four threads.
      SCOPED_TRACE(how * 10 + static_cast<int>(threads));
      // A new source for each round, so no position left by an earlier archive carries over. It is
      // declared before the Opened, so it is destroyed after the archive that reads from it has
      // been closed.
      CountingSource source{cab};
      Opened o;
      ASSERT_EQ(how == 0   ? OrbicabOpenPath(path.c_str(), nullptr, &o.archive)
                : how == 1 ? OrbicabOpenMemory(cab.data(), cab.size(), nullptr, &o.archive)
                           : OrbicabOpenCallbacks(CountingSource::Read, CountingSource::Seek,
                                                  &source, nullptr, &o.archive),
                ORBICAB_OK);
      Outcomes outcomes;
      OrbicabExtractOptions options = Options(outcomes, threads);
      // Each round writes to a directory of its own. In a shared one, a file left by an earlier
      // round would satisfy the comparison even if this round wrote nothing.
      const fs::path out = Out("out" + std::to_string(how) + std::to_string(threads));
      EXPECT_EQ(OrbicabExtract(o.archive, out.string().c_str(), &options), ORBICAB_OK)
          << LastMessage(o.archive);
      EXPECT_EQ(outcomes.calls, static_cast<int>(files.size()));
      for (const FileEntry& f : files)
        EXPECT_EQ(ReadBytes(out / Slashed(f.name)), f.data) << f.name;
    }
  }
}

// Opens `bytes` from memory, or the file `path` that holds them.
int32_t OpenBytes(bool memory, const std::vector<uint8_t>& bytes, const std::string& path,
                  OrbicabArchive** archive) {
  return memory ? OrbicabOpenMemory(bytes.data(), bytes.size(), nullptr, archive)
                : OrbicabOpenPath(path.c_str(), nullptr, archive);
}

TEST_F(ArchiveApiTest, EmbeddedCabinetsAreEachNamedByTheirOffset) {
  std::vector<uint8_t> first = cabwriter::WriteSingleCabinet(
      {Entry("Orbivane.scr", Bytes(70000, 28))}, Method{Method::Mszip});
  std::vector<uint8_t> second = cabwriter::WriteSingleCabinet(
      {Entry("d3dx9_25.dll", Bytes(90000, 29))}, Method{Method::Mszip});
  std::vector<uint8_t> program = Bytes(20000, 30);
  // The signature alone must not count as a cabinet. The array's terminating zero is inserted too,
  // 22 bytes in all, so the first real cabinet begins at 20000 + 22 = 20022, which is 0x4e36.
  const char fake[] = "MSCF but not a header";
  program.insert(program.end(), fake, fake + sizeof fake);
  const size_t firstAt = program.size();
  program.insert(program.end(), first.begin(), first.end());
  // Unrelated bytes between the two cabinets and after the second: the search has to go on past
  // the end of the first and must accept that the program does not end with a cabinet.
  std::vector<uint8_t> gap = Bytes(333, 31);
  program.insert(program.end(), gap.begin(), gap.end());
  const size_t secondAt = program.size();
  program.insert(program.end(), second.begin(), second.end());
  program.insert(program.end(), gap.begin(), gap.end());
  std::string setup = Put("OrbivaneSetup.exe", program);
  // Builds the name an embedded cabinet is expected to have: what was opened, then the offset in
  // hexadecimal, as in "memory @ 0x4e36". The longest offset of 16 digits makes 21 characters and
  // a zero, which fits the 32 bytes.
  auto at = [](const std::string& what, size_t offset) {
    char text[32];
    snprintf(text, sizeof text, " @ 0x%zx", offset);
    return what + text;
  };
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory);
    Opened o;
    ASSERT_EQ(OpenBytes(memory, program, setup, &o.archive), ORBICAB_OK);
    const std::string label = memory ? "memory" : setup;
    EXPECT_EQ(OrbicabCabinetName(o.archive, 0), at(label, firstAt));
    EXPECT_EQ(OrbicabCabinetName(o.archive, 1), at(label, secondAt));
    std::vector<OrbicabEntry> entries = Entries(o.archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].name, "Orbivane.scr");
    // The two cabinets are not members of one set, yet they share one list of entries. The cabinet
    // index is what tells which of them an entry came from.
    EXPECT_EQ(entries[0].cabinet, 0u);
    EXPECT_STREQ(entries[1].name, "d3dx9_25.dll");
    EXPECT_EQ(entries[1].cabinet, 1u);
    int32_t result;
    EXPECT_EQ(ReadAll(o.archive, 1, result), Bytes(90000, 29));
    EXPECT_EQ(result, ORBICAB_OK);
  }
}

TEST_F(ArchiveApiTest, MemoryHoldsTheCabinetsAFileOfTheSameBytesHolds) {
  // A decoy header the decoder can list (its file entries read), but whose
  // folder's data lies past its end, spanning a real cabinet: not a
  // cabinet, so the real one after it is found, from memory as from a file.
  std::vector<uint8_t> decoy =
      cabwriter::WriteSingleCabinet({Entry("decoy.bin", Bytes(100, 32))}, Method{Method::None});
  std::vector<uint8_t> real =
      cabwriter::WriteSingleCabinet({Entry("real.bin", Bytes(5000, 33))}, Method{Method::None});
  // Bytes 30 and 31 are the header's flags. With none set, there are no reserve fields and no
  // names of neighbouring cabinets after the fixed 36 bytes, so the first folder record begins at
  // offset 36. The patch below writes to that offset and would hit something else otherwise.
  ASSERT_EQ(decoy[30] | decoy[31], 0) << "the folder table follows the fixed header";
  std::vector<uint8_t> program = Bytes(1000, 34);
  const size_t decoyAt = program.size();
  program.insert(program.end(), decoy.begin(), decoy.end());
  const size_t realAt = program.size();
  program.insert(program.end(), real.begin(), real.end());
  // The distance from the decoy's start to the end of the program, thus the length of the decoy
  // and the real cabinet together. As the cabinet size, it makes the decoy claim the real one. As
  // the data offset, it puts the folder's data exactly at the claimed end, where no byte is left
  // for it.
  const uint32_t spanned = static_cast<uint32_t>(program.size() - decoyAt);
  for (int i = 0; i < 4; ++i) {
    // Both fields are 32-bit little-endian numbers, written one byte at a time from the lowest, so
    // the result does not depend on the byte order of the machine.
    program[decoyAt + 8 + i] = static_cast<uint8_t>(spanned >> (8 * i));   // cbCabinet
    program[decoyAt + 36 + i] = static_cast<uint8_t>(spanned >> (8 * i));  // coffCabStart
  }
  std::string setup = Put("decoy.exe", program);
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory);
    Opened o;
    ASSERT_EQ(OpenBytes(memory, program, setup, &o.archive), ORBICAB_OK);
    char name[32];
    snprintf(name, sizeof name, " @ 0x%zx", realAt);
    EXPECT_EQ(OrbicabCabinetName(o.archive, 0), (memory ? "memory" : setup) + name);
    // Exactly one cabinet is found. If the decoy were accepted, it would take the first place and
    // its claimed size would hide the real cabinet behind it.
    EXPECT_EQ(OrbicabCabinetName(o.archive, 1), nullptr);
    std::vector<OrbicabEntry> entries = Entries(o.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "real.bin");
  }
}

class ArchiveSetTest : public ArchiveApiTest {
 protected:
  // The base class runs first because Put needs the directory it sets up. The four files are
  // stored without compression and add up to 30000 + 60000 + 5000 + 40000 = 135000 bytes, so
  // cabinets of at most 40000 bytes give at least four, with files running across their borders.
  void SetUp() override {
    ArchiveApiTest::SetUp();
    files_ = {Entry("alpha.bin", Bytes(30000, 24)), Entry("beta.bin", Bytes(60000, 25)),
              Entry("gamma.bin", Bytes(5000, 26)), Entry("delta.bin", Bytes(40000, 27))};
    cabwriter::CabinetOptions options;
    options.maxCabinetSize = 40000;
    // The names matter beyond the file names: each header records those of its neighbours, and the
    // library finds the rest of the set by them. The images are therefore written under exactly
    // these names.
    options.cabinetNamePattern = "set%d.cab";
    images_ =
        cabwriter::WriteCabinets({FolderEntry{Method{Method::None}, {files_[0], files_[1]}, {}},
                                  FolderEntry{Method{Method::None}, {files_[2], files_[3]}, {}}},
                                 options);
    // The tests index members up to images_[2] and also take away the first and the last, so a
    // shorter set would not do. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_GE(images_.size(), 4u);
    for (const auto& image : images_) Put(image.name, image.bytes);
  }
  std::string InPath(size_t i) const { return (root_ / "in" / images_[i].name).string(); }

  // In the order of the set, so files_[i] is entry i when every member is present. With the first
  // cabinet gone, alpha drops out and the indices shift by one.
  std::vector<FileEntry> files_;
  std::vector<cabwriter::CabinetImage> images_;
};

TEST_F(ArchiveSetTest, EveryMemberOpensTheWholeSetWithEachFileOnce) {
  for (size_t member = 0; member < images_.size(); ++member) {
    SCOPED_TRACE(member);
    Opened o;
    ASSERT_EQ(OrbicabOpenPath(InPath(member).c_str(), nullptr, &o.archive), ORBICAB_OK);
    OrbicabInfo info;
    OrbicabGetInfo(o.archive, &info);
    EXPECT_EQ(info.cabinetCount, images_.size());
    EXPECT_EQ(info.setCount, 1u);
    EXPECT_EQ(info.complete, 1);
    EXPECT_EQ(OrbicabProblemCount(o.archive), 0u);
    // Whichever member is opened, the cabinets are numbered from the start of the set, so index 0
    // is the first member even when the last was given.
    EXPECT_EQ(OrbicabCabinetName(o.archive, 0), InPath(0));
    std::vector<OrbicabEntry> entries = Entries(o.archive);
    ASSERT_EQ(entries.size(), files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
      EXPECT_EQ(entries[i].name, files_[i].name);
      EXPECT_EQ(entries[i].readable, 1) << files_[i].name;
      int32_t result;
      EXPECT_EQ(ReadAll(o.archive, static_cast<uint32_t>(i), result), files_[i].data)
          << files_[i].name;
      EXPECT_EQ(result, ORBICAB_OK) << LastMessage(o.archive);
    }
    // The files that span cabinets come out of an extraction too.
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, 4);
    // All rounds extract to the same directory. Without clearing it, the files of the first round
    // would be found again in the later ones and hide a failure to write.
    fs::remove_all(Out());
    ASSERT_EQ(OrbicabExtract(o.archive, Out().string().c_str(), &options), ORBICAB_OK)
        << LastMessage(o.archive);
    for (const FileEntry& f : files_) EXPECT_EQ(ReadBytes(Out() / f.name), f.data) << f.name;
  }
}

TEST_F(ArchiveSetTest, EachCabinetIsGivenAsItsHeaderAndItsListsSayIt) {
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(InPath(2).c_str(), nullptr, &o.archive), ORBICAB_OK);
  OrbicabInfo info;
  OrbicabGetInfo(o.archive, &info);
  ASSERT_EQ(info.cabinetCount, images_.size());
  // Counts how many cabinets list each entry. A file that spans cabinets appears in the file list
  // of each one it touches but is one entry of the archive, so the counts show how the two views
  // are joined.
  std::vector<int> listedOf(files_.size(), 0);  // cabinets listing each entry
  for (uint32_t c = 0; c < info.cabinetCount; ++c) {
    SCOPED_TRACE(c);
    OrbicabCabinet cabinet;
    ASSERT_EQ(OrbicabGetCabinet(o.archive, c, &cabinet), ORBICAB_OK);
    EXPECT_STREQ(cabinet.name, InPath(c).c_str());
    EXPECT_STREQ(cabinet.file, InPath(c).c_str());
    EXPECT_EQ(cabinet.offset, 0u);
    EXPECT_EQ(cabinet.size, images_[c].bytes.size());
    EXPECT_EQ(cabinet.set, 0u);
    EXPECT_EQ(cabinet.iCabinet, c);
    OrbicabCabinet first;
    OrbicabGetCabinet(o.archive, 0, &first);
    EXPECT_EQ(cabinet.setID, first.setID);
    const bool last = c + 1 == info.cabinetCount;
    // The flags follow from the place in the set: only the first lacks a previous cabinet and only
    // the last lacks a next one. The names checked below are empty in just those cases.
    EXPECT_EQ((cabinet.flags & ORBICAB_CABINET_HAS_PREVIOUS) != 0, c > 0);
    EXPECT_EQ((cabinet.flags & ORBICAB_CABINET_HAS_NEXT) != 0, !last);
    EXPECT_NE(cabinet.flags & ORBICAB_CABINET_LISTED, 0u);
    EXPECT_NE(cabinet.flags & ORBICAB_CABINET_FOLDERS_READ, 0u);
    EXPECT_EQ(cabinet.flags & ORBICAB_CABINET_EMBEDDED, 0u);
    EXPECT_STREQ(cabinet.previousCabinet, c > 0 ? images_[c - 1].name.c_str() : "");
    EXPECT_STREQ(cabinet.nextCabinet, last ? "" : images_[c + 1].name.c_str());
    EXPECT_STREQ(cabinet.listProblem, "");
    EXPECT_STREQ(cabinet.folderProblem, "");
    // One is the number of folders the header states, the other the number of records that can be
    // asked for. They must agree here because every folder table was read without a problem.
    ASSERT_EQ(cabinet.folderTableCount, cabinet.folderCount);
    uint32_t blocks = 0;
    for (uint32_t f = 0; f < cabinet.folderTableCount; ++f) {
      OrbicabFolder folder;
      ASSERT_EQ(OrbicabGetFolder(o.archive, c, f, &folder), ORBICAB_OK);
      EXPECT_EQ(folder.method & 0x0F, ORBICAB_METHOD_NONE);
      blocks += folder.blocks;
    }
    EXPECT_GT(blocks, 0u);
    // The count itself is the first index out of range and must be refused. The same check is made
    // for listed files and for cabinets.
    OrbicabFolder none;
    EXPECT_EQ(OrbicabGetFolder(o.archive, c, cabinet.folderTableCount, &none),
              ORBICAB_ERROR_ARGUMENT);
    ASSERT_EQ(cabinet.listedCount, cabinet.fileCount);
    for (uint32_t i = 0; i < cabinet.listedCount; ++i) {
      OrbicabListedFile file;
      ASSERT_EQ(OrbicabGetListedFile(o.archive, c, i, &file), ORBICAB_OK);
      // Every listed file must lead to an entry of the merged list. The check is an ASSERT because
      // the index is used just below, where a negative value cast to unsigned would be far out of
      // range.
      ASSERT_GE(file.entry, 0) << file.name;
      OrbicabEntry entry;
      ASSERT_EQ(OrbicabGetEntry(o.archive, static_cast<uint32_t>(file.entry), &entry), ORBICAB_OK);
      EXPECT_STREQ(file.name, entry.name);
      EXPECT_EQ(file.size, entry.size);
      ++listedOf[static_cast<size_t>(file.entry)];
      // A file listed again in a later cabinet began in an earlier one.
      EXPECT_EQ(file.continuedFromPrevious != 0, entry.cabinet < c) << file.name;
      // The folder field holds a special value when a file crosses a border: 0xFFFD continued from
      // the previous cabinet, 0xFFFE going on into the next, 0xFFFF both. beta, listed in three
      // cabinets, has 0xFFFE, then 0xFFFF, then 0xFFFD.
      EXPECT_EQ(file.continuedFromPrevious != 0,
                file.folderField == 0xFFFD || file.folderField == 0xFFFF);
      EXPECT_EQ(file.continuesInNext != 0,
                file.folderField == 0xFFFE || file.folderField == 0xFFFF);
      // Unlike the raw field, this is a usable folder index of this cabinet, also for files whose
      // field holds one of the special values.
      EXPECT_LT(file.folder, cabinet.folderCount);
      if (file.continuesInNext) {
        EXPECT_FALSE(last);
      }
    }
    OrbicabListedFile none2;
    EXPECT_EQ(OrbicabGetListedFile(o.archive, c, cabinet.listedCount, &none2),
              ORBICAB_ERROR_ARGUMENT);
  }
  // beta spans three cabinets, gamma and delta two; alpha lies in one.
  EXPECT_EQ(listedOf, (std::vector<int>{1, 3, 2, 2}));
  OrbicabCabinet none;
  EXPECT_EQ(OrbicabGetCabinet(o.archive, info.cabinetCount, &none), ORBICAB_ERROR_ARGUMENT);
  // From memory: no file, the offset in the memory given.
  Opened m;
  ASSERT_EQ(
      OrbicabOpenMemory(images_[0].bytes.data(), images_[0].bytes.size(), nullptr, &m.archive),
      ORBICAB_OK);
  OrbicabCabinet inMemory;
  ASSERT_EQ(OrbicabGetCabinet(m.archive, 0, &inMemory), ORBICAB_OK);
  EXPECT_STREQ(inMemory.file, "");
  EXPECT_EQ(inMemory.offset, 0u);
  // The header's name for the next cabinet is reported even though the archive holds just this one
  // image. Knowing the name does not depend on having the cabinet.
  EXPECT_STREQ(inMemory.nextCabinet, images_[1].name.c_str());
  EXPECT_NE(inMemory.flags & ORBICAB_CABINET_FOLDERS_READ, 0u);
}

TEST_F(ArchiveSetTest, AMissingMemberIsNamedByEachEntryThatNeedsIt) {
  // The last cabinet missing: the files that go on there cannot be read.
  fs::remove(InPath(images_.size() - 1));
  {
    // The inner scope closes this archive before the files of the set are changed for the second
    // half, so no open file is in the way and nothing read here carries over.
    Opened o;
    ASSERT_EQ(OrbicabOpenPath(InPath(0).c_str(), nullptr, &o.archive), ORBICAB_OK);
    OrbicabInfo info;
    OrbicabGetInfo(o.archive, &info);
    EXPECT_EQ(info.complete, 0);
    ASSERT_GE(OrbicabProblemCount(o.archive), 1u);
    OrbicabErrorDetail problem;
    ASSERT_EQ(OrbicabGetProblem(o.archive, 0, &problem), ORBICAB_OK);
    EXPECT_EQ(problem.code, ORBICAB_ERROR_MISSING_CABINET);
    EXPECT_NE(std::string(problem.message).find(images_.back().name), std::string::npos)
        << problem.message;
    std::vector<OrbicabEntry> entries = Entries(o.archive);
    ASSERT_EQ(entries.size(), files_.size());
    int unreadable = 0;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].readable) continue;
      ++unreadable;
      // An entry that cannot be read names the cabinet to look for, so a program can ask for it
      // without trying the read. The read that follows must give no bytes and a message with the
      // same name.
      EXPECT_EQ(entries[i].missingCabinet, images_.back().name) << entries[i].name;
      int32_t result;
      EXPECT_TRUE(ReadAll(o.archive, i, result).empty());
      EXPECT_EQ(result, ORBICAB_ERROR_MISSING_CABINET);
      EXPECT_NE(LastMessage(o.archive).find(images_.back().name), std::string::npos);
    }
    EXPECT_GE(unreadable, 1);
    // alpha lies wholly in the first cabinet, so the loss of the last one does not touch it.
    EXPECT_EQ(entries[0].readable, 1);
    // Extraction writes the others, and says which could not be had.
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, 1);
    EXPECT_EQ(OrbicabExtract(o.archive, Out().string().c_str(), &options),
              ORBICAB_ERROR_INCOMPLETE);
    // Done is called for all entries, also for those known beforehand to be unreadable. The loop
    // below then pairs each result with the readable flag, and checks that an unreadable entry
    // leaves no file.
    EXPECT_EQ(outcomes.calls, static_cast<int>(entries.size()));
    for (uint32_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(outcomes.results[i],
                entries[i].readable ? ORBICAB_OK : ORBICAB_ERROR_MISSING_CABINET)
          << entries[i].name;
      EXPECT_EQ(fs::exists(Out() / entries[i].name), entries[i].readable == 1) << entries[i].name;
    }
  }
  // The first cabinet missing: the file that begins there is listed, in the
  // first cabinet present, and cannot be read.
  Put(images_.back().name, images_.back().bytes);
  fs::remove(InPath(0));
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(InPath(2).c_str(), nullptr, &o.archive), ORBICAB_OK);
  std::vector<OrbicabEntry> entries = Entries(o.archive);
  ASSERT_FALSE(entries.empty());
  // alpha lived only in the removed cabinet, so nothing lists it any more. beta began there too
  // but is listed again where it goes on, which makes it entry 0, placed in the second member as
  // the first one present.
  EXPECT_STREQ(entries[0].name, "beta.bin");
  EXPECT_EQ(entries[0].readable, 0);
  EXPECT_EQ(entries[0].missingCabinet, images_[0].name);
  EXPECT_EQ(OrbicabCabinetName(o.archive, entries[0].cabinet), InPath(1));
  int32_t result;
  ReadAll(o.archive, 0, result);
  EXPECT_EQ(result, ORBICAB_ERROR_MISSING_CABINET);
  // gamma and delta begin after the missing part, so they are complete. Starting at 1 leaves out
  // beta.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].readable, 1) << entries[i].name;
    EXPECT_EQ(ReadAll(o.archive, static_cast<uint32_t>(i), result).size(), entries[i].size);
    EXPECT_EQ(result, ORBICAB_OK) << LastMessage(o.archive);
  }
}

// Fetches the remarks by index and also checks on each use that the index equal to the count is
// refused, so this bound is tested for empty lists as well.
std::vector<OrbicabRemark> Remarks(OrbicabArchive* archive) {
  std::vector<OrbicabRemark> remarks(OrbicabRemarkCount(archive));
  for (uint32_t i = 0; i < remarks.size(); ++i)
    EXPECT_EQ(OrbicabGetRemark(archive, i, &remarks[i]), ORBICAB_OK);
  OrbicabRemark none;
  EXPECT_EQ(OrbicabGetRemark(archive, static_cast<uint32_t>(remarks.size()), &none),
            ORBICAB_ERROR_ARGUMENT);
  return remarks;
}

TEST_F(ArchiveSetTest, RemarksSayWhatIsMissingBeforeAndAfterTheSetInOrbicabsWords) {
  const size_t last = images_.size() - 1;
  fs::remove(InPath(0));
  fs::remove(InPath(last));
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(InPath(2).c_str(), nullptr, &o.archive), ORBICAB_OK);
  OrbicabInfo info;
  OrbicabGetInfo(o.archive, &info);
  ASSERT_EQ(info.setCount, 1u);
  // Only the two ends are gone, so the members between them still form one set.
  ASSERT_EQ(info.cabinetCount, images_.size() - 2);
  std::vector<OrbicabRemark> remarks = Remarks(o.archive);
  ASSERT_EQ(remarks.size(), 2u);
  EXPECT_EQ(remarks[0].code, ORBICAB_ERROR_MISSING_CABINET);
  EXPECT_EQ(remarks[0].set, 0u);
  EXPECT_EQ(remarks[0].when, ORBICAB_REMARK_BEFORE);
  // This is an index into the cabinets of this archive, not a number within the set: the second
  // member is cabinet 0 here because the first is missing.
  EXPECT_EQ(remarks[0].cabinet, 0);
  EXPECT_EQ(std::string(remarks[0].text),
            InPath(1) + ": the previous cabinet of the set, '" + images_[0].name +
                "', is missing: files that begin there cannot be extracted");
  EXPECT_EQ(remarks[1].code, ORBICAB_ERROR_MISSING_CABINET);
  EXPECT_EQ(remarks[1].set, 0u);
  EXPECT_EQ(remarks[1].when, ORBICAB_REMARK_AFTER);
  // The remark about what follows goes with the last cabinet present. With the one at the start
  // placed before the set and this one after it, a program can print them around its listing.
  EXPECT_EQ(remarks[1].cabinet, static_cast<int32_t>(info.cabinetCount - 1));
  EXPECT_EQ(std::string(remarks[1].text), InPath(last - 1) + ": the next cabinet of the set, '" +
                                              images_[last].name + "', is missing");
  // The same line in its parts, and the cabinets they go with.
  for (const OrbicabRemark& r : remarks) {
    // Text is the complete line, and about and message are its two halves, so joining them with a
    // colon and a space must give it back unchanged.
    EXPECT_EQ(std::string(r.about) + ": " + r.message, r.text);
    EXPECT_STREQ(r.identity, OrbicabCabinetIdentity(o.archive, static_cast<uint32_t>(r.cabinet)));
  }
  EXPECT_STREQ(remarks[0].about, OrbicabCabinetName(o.archive, 0));
  // A whole set has none; memory has none.
  Put(images_[0].name, images_[0].bytes);
  Put(images_[last].name, images_[last].bytes);
  Opened whole, memory;
  ASSERT_EQ(OrbicabOpenPath(InPath(2).c_str(), nullptr, &whole.archive), ORBICAB_OK);
  EXPECT_TRUE(Remarks(whole.archive).empty());
  ASSERT_EQ(
      OrbicabOpenMemory(images_[1].bytes.data(), images_[1].bytes.size(), nullptr, &memory.archive),
      ORBICAB_OK);
  EXPECT_TRUE(Remarks(memory.archive).empty());
}

TEST_F(ArchiveSetTest, ANextCabinetThatIsNoneIsRemarkedBeforeTheSetAboutItsFile) {
  // Overwrites the second member with four bytes that are no cabinet. The file exists under the
  // expected name, so the code is ORBICAB_ERROR_NOT_CABINET instead of the one for a missing
  // cabinet.
  Put(images_[1].name, {'n', 'o', 'n', 'e'});
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(InPath(0).c_str(), nullptr, &o.archive), ORBICAB_OK);
  std::vector<OrbicabRemark> remarks = Remarks(o.archive);
  ASSERT_EQ(remarks.size(), 1u);
  EXPECT_EQ(remarks[0].code, ORBICAB_ERROR_NOT_CABINET);
  EXPECT_EQ(remarks[0].set, 0u);
  EXPECT_EQ(remarks[0].when, ORBICAB_REMARK_BEFORE);
  // No cabinet of the archive stands for this file, so the index is -1 and the identity empty. The
  // file can only be told by the path in about.
  EXPECT_EQ(remarks[0].cabinet, -1);
  EXPECT_STREQ(remarks[0].identity, "");
  EXPECT_EQ(std::string(remarks[0].about), InPath(1));
  EXPECT_EQ(std::string(remarks[0].message),
            "not a cabinet, but named as the next cabinet of " + InPath(0));
}

TEST_F(ArchiveSetTest, ASkipFunctionPassesOverTheSetsReadByAnEarlierOpen) {
  struct Seen {
    std::vector<std::string> identities;  // what is passed over
    // The file and offset of each call, in order. The length of this list shows how often the
    // library asked.
    std::vector<std::pair<std::string, uint64_t>> asked;
  };
  // Notes the question, then answers 1 if the identity is already known and 0 otherwise. std::find
  // compares the C string with std::string values, so identities match by content and not by
  // pointer.
  auto skip = [](void* context, const char* identity, const char* file,
                 uint64_t offset) -> int32_t {
    auto* seen = static_cast<Seen*>(context);
    seen->asked.emplace_back(file, offset);
    return std::find(seen->identities.begin(), seen->identities.end(), identity) !=
                   seen->identities.end()
               ? 1
               : 0;
  };
  Seen seen;
  OrbicabOptions options;
  OrbicabOptionsInit(&options);
  options.skip = skip;
  options.skipContext = &seen;
  Opened first;
  ASSERT_EQ(OrbicabOpenPath(InPath(0).c_str(), &options, &first.archive), ORBICAB_OK);
  // Asked once, for the one cabinet found in the file.
  ASSERT_EQ(seen.asked.size(), 1u);
  EXPECT_EQ(seen.asked[0].first, InPath(0));
  EXPECT_EQ(seen.asked[0].second, 0u);
  OrbicabInfo info;
  OrbicabGetInfo(first.archive, &info);
  ASSERT_EQ(info.cabinetCount, images_.size());
  for (uint32_t i = 0; i < info.cabinetCount; ++i) {
    ASSERT_NE(OrbicabCabinetIdentity(first.archive, i), nullptr);
    // The skip function reads this list through its context, so filling it here changes the answer
    // for the next open with the same options. The first open had an empty list and therefore
    // passed over nothing.
    seen.identities.push_back(OrbicabCabinetIdentity(first.archive, i));
  }
  EXPECT_EQ(OrbicabCabinetIdentity(first.archive, info.cabinetCount), nullptr);
  // The same set through another spelling of a member's path: nothing is
  // read, and that is no failure.
  const std::string other = (root_ / "in" / ".." / "in" / images_[2].name).string();
  Opened again;
  ASSERT_EQ(OrbicabOpenPath(other.c_str(), &options, &again.archive), ORBICAB_OK);
  OrbicabGetInfo(again.archive, &info);
  EXPECT_EQ(info.cabinetCount, 0u);
  EXPECT_EQ(info.entryCount, 0u);
  EXPECT_TRUE(Remarks(again.archive).empty());
  // A program built before `skip` existed: whatever lies past its structure
  // is not called.
  options.size = offsetof(OrbicabOptions, skip);
  Opened older;
  ASSERT_EQ(OrbicabOpenPath(other.c_str(), &options, &older.archive), ORBICAB_OK);
  OrbicabGetInfo(older.archive, &info);
  EXPECT_EQ(info.cabinetCount, images_.size());
  // One call came from the first open and one from the second. The third added none and read the
  // whole set again.
  EXPECT_EQ(seen.asked.size(), 2u);
}

TEST_F(ArchiveSetTest, StandardInputIsNamedDashAndNothingIsLookedForBesideIt) {
  // A copy of the second cabinet beside the others: with the flag, they are
  // not looked for.
  const std::string copy = Put("spooled-input", images_[1].bytes);
  OrbicabOptions options;
  OrbicabOptionsInit(&options);
  options.flags = ORBICAB_OPEN_STANDARD_INPUT;
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(copy.c_str(), &options, &o.archive), ORBICAB_OK);
  OrbicabInfo info;
  OrbicabGetInfo(o.archive, &info);
  ASSERT_EQ(info.cabinetCount, 1u);
  // The name of the spooled copy would mean nothing to a user, so the cabinet is called "-"
  // instead, and the remarks begin with that too.
  EXPECT_STREQ(OrbicabCabinetName(o.archive, 0), "-");
  std::vector<OrbicabRemark> remarks = Remarks(o.archive);
  ASSERT_EQ(remarks.size(), 2u);
  EXPECT_EQ(std::string(remarks[0].text),
            "-: the previous cabinet of the set, '" + images_[0].name +
                "', is not looked for beside standard input: files that begin there cannot be "
                "extracted");
  EXPECT_EQ(std::string(remarks[1].text), "-: the next cabinet of the set, '" + images_[2].name +
                                              "', is not looked for beside standard input");
}

TEST(ArchivePatternTest, PatternsMatchAsExtractTakesThem) {
  // The cases cover what is easily changed by accident: case is ignored, a backslash in a pattern
  // matches a slash, * also crosses a slash, and * matches an empty name. A ? stands for one
  // character, so dir/?.bin does not match dir/ab.bin.
  struct Case {
    const char* pattern;
    const char* name;
    int32_t matches;
  } cases[] = {
      {"*.txt", "readme.txt", 1},
      {"*.TXT", "dir/Readme.txt", 1},
      {"dir\\*", "dir/a.bin", 1},
      {"dir/?.bin", "dir/ab.bin", 0},
      {"[a-c]*", "beta", 1},
      {"[a-c]*", "delta", 0},
      {"*", "", 1},
      {"a", "b", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrbicabMatchPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  // A null pattern or name is answered with no match rather than a crash. The arguments are tried
  // one at a time.
  EXPECT_EQ(OrbicabMatchPattern(nullptr, "a"), 0);
  EXPECT_EQ(OrbicabMatchPattern("a", nullptr), 0);
}

// ---- Reading one entry ------------------------------------------------------------------------

TEST_F(ArchiveApiTest, EntriesReadInAnyOrderAndInOrderReadTheFolderOnce) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(Entry("f" + std::to_string(i) + ".bin", Bytes(40000 + 1000 * i, 40 + i)));
  // Quantum too: its decoder keeps its state per thread, and every walk of
  // the reader runs on a thread of its own.
  for (const char* method : {"mszip", "quantum:16"}) {
    SCOPED_TRACE(method);
    std::vector<uint8_t> cab = cabwriter::WriteSingleCabinet(files, Method::Parse(method));
    // Four ways through one folder: in order, backwards, mixed with entry 5 asked for twice, and
    // in order with gaps. For the mixed order only the bytes read back are checked, not how much
    // of the cabinet was read.
    const std::vector<std::vector<uint32_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 5, 5, 1, 7, 2, 6, 4}, {2, 4, 6}};
    std::vector<uint64_t> readBytes;
    for (const std::vector<uint32_t>& order : orders) {
      CountingSource source{cab};
      Opened o;
      ASSERT_EQ(OrbicabOpenCallbacks(CountingSource::Read, CountingSource::Seek, &source, nullptr,
                                     &o.archive),
                ORBICAB_OK);
      // Set to zero after the open, so that finding the cabinet and reading its header do not
      // count against the reads below.
      source.read = 0;
      for (uint32_t index : order) {
        int32_t result;
        EXPECT_EQ(ReadAll(o.archive, index, result), files[index].data) << index;
        EXPECT_EQ(result, ORBICAB_OK) << LastMessage(o.archive);
      }
      readBytes.push_back(source.read);
    }
    // In cabinet order, one pass over the folder (and its file list) reads
    // the cabinet about once; backwards, the folder is read from its start
    // for every file.
    EXPECT_LT(readBytes[0], cab.size() + cab.size() / 4);
    // Backwards, each file needs the folder from its start to the file's end. The sizes run from
    // 40000 to 47000, so the ends lie at 40000, 81000 and so on to 348000. They add up to 1524000,
    // about 4.4 times the folder, well above the limit of 3.
    EXPECT_GT(readBytes[1], 3 * cab.size());
    // Entries 2, 4 and 6 are in folder order, so the files between them are passed over in the
    // same walk and nothing is started again.
    EXPECT_LT(readBytes[3], cab.size() + cab.size() / 4);
  }
}

TEST_F(ArchiveApiTest, AWriteFunctionThatStopsAndACancelEndTheRead) {
  std::vector<uint8_t> cab;
  std::vector<FileEntry> files = ThreeFolders(&cab);
  Opened o;
  ASSERT_EQ(OrbicabOpenMemory(cab.data(), cab.size(), nullptr, &o.archive), ORBICAB_OK);
  int calls = 0;
  EXPECT_EQ(OrbicabReadEntry(
                o.archive, 1,
                [](void* context, const void*, uint32_t) -> int32_t {
                  // Accepts the first piece and refuses the second. Entry 1 has 70000 bytes,
                  // enough for a second piece to come. The count of exactly 2 checked below shows
                  // that nothing more is delivered after a refusal.
                  return ++*static_cast<int*>(context) == 1 ? 0 : 1;
                },
                &calls),
            ORBICAB_ERROR_OUTPUT);
  EXPECT_EQ(calls, 2);
  // Asked for while no read is running: the request stays with the archive and ends the next read.
  OrbicabCancel(o.archive);
  int32_t result;
  ReadAll(o.archive, 2, result);
  EXPECT_EQ(result, ORBICAB_ERROR_CANCELLED);
  // The request is used up: the next read goes through.
  EXPECT_EQ(ReadAll(o.archive, 2, result), files[2].data);
  EXPECT_EQ(result, ORBICAB_OK);
}

// ---- Extraction -------------------------------------------------------------------------------

TEST_F(ArchiveApiTest, OneAndFourThreadsWriteTheSameTree) {
  std::vector<FileEntry> files;
  std::vector<FolderEntry> folders;
  for (int f = 0; f < 6; ++f) {
    // Stored and MSZIP folders alternate, so threads that work on different folders also use
    // different methods at the same time.
    FolderEntry folder{Method{f % 2 ? Method::Mszip : Method::None}, {}, {}};
    for (int i = 0; i < 3; ++i) {
      // The second argument of Bytes runs from 60 to 77 without a repeat, so a file written under
      // another's name is noticed. The sizes are 20000, 27000 and 34000, which makes 81000 bytes
      // per folder.
      files.push_back(Entry("d" + std::to_string(f) + "\\f" + std::to_string(i) + ".bin",
                            Bytes(20000 + 7000 * i, 60 + f * 3 + i)));
      folder.files.push_back(files.back());
    }
    folders.push_back(folder);
  }
  std::string cab = Put("many.cab", cabwriter::WriteCabinets(folders, {})[0].bytes);
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(cab.c_str(), nullptr, &o.archive), ORBICAB_OK);
  std::vector<std::vector<std::string>> trees;
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, threads);
    fs::path out = Out("out" + std::to_string(threads));
    ASSERT_EQ(OrbicabExtract(o.archive, out.string().c_str(), &options), ORBICAB_OK)
        << LastMessage(o.archive);
    EXPECT_EQ(outcomes.calls, static_cast<int>(files.size()));
    for (const auto& [index, result] : outcomes.results) EXPECT_EQ(result, ORBICAB_OK) << index;
    uint64_t total = 0;
    for (const FileEntry& f : files) {
      total += f.data.size();
      EXPECT_EQ(ReadBytes(out / Slashed(f.name)), f.data) << f.name;
    }
    // Progress must end at exactly the sum of the sizes, here 6 * 81000 = 486000 bytes, however
    // the work was shared out among the threads.
    EXPECT_EQ(outcomes.lastDone, total);
    EXPECT_EQ(outcomes.lastTotal, total);
    trees.push_back(tempdir::Tree(out));
  }
  EXPECT_EQ(trees[0], trees[1]);
  // 18 files and 6 directories make 24 names. Comparing the trees alone would also pass if both
  // had the same extra file.
  EXPECT_EQ(trees[0].size(), files.size() + 6);  // the files and their directories
}

TEST_F(ArchiveApiTest, FiltersKeepExistingAndLowercase) {
  std::vector<uint8_t> cab;
  std::vector<FileEntry> files = ThreeFolders(&cab);
  std::string path = Put("three.cab", cab);
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  {
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, 4);
    // Matches readme.txt and Upper\Mixed.TXT. The lowercase flag changes the directory's name as
    // well, so the second becomes upper/mixed.txt. Done is called twice, because entries that are
    // not chosen get no outcome.
    options.pattern = "*.TXT";  // case ignored
    options.flags = ORBICAB_EXTRACT_LOWERCASE;
    ASSERT_EQ(OrbicabExtract(o.archive, Out("pattern").string().c_str(), &options), ORBICAB_OK);
    EXPECT_EQ(tempdir::Tree(Out("pattern")),
              (std::vector<std::string>{"readme.txt", "upper", "upper/mixed.txt"}));
    EXPECT_EQ(outcomes.calls, 2);
  }
  {
    // The caller's filter: the entries of the second and third folders.
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, 1);
    // A nonzero answer chooses the entry. Folder numbers start at 0, so this leaves out the first
    // folder with its three files.
    options.filter = [](void*, uint32_t, const OrbicabEntry* entry) -> int32_t {
      return entry->folder >= 1;
    };
    ASSERT_EQ(OrbicabExtract(o.archive, Out("filter").string().c_str(), &options), ORBICAB_OK);
    EXPECT_EQ(tempdir::Tree(Out("filter")),
              (std::vector<std::string>{"Upper", "Upper/Mixed.TXT", "last.bin", "stored.dat"}));
  }
  {
    // An existing file is kept with the flag, replaced without it.
    fs::create_directories(Out("keep"));
    tempdir::WriteText(Out("keep") / "stored.dat", "old");
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, 1);
    options.pattern = "stored.dat";
    options.flags = ORBICAB_EXTRACT_KEEP_EXISTING;
    ASSERT_EQ(OrbicabExtract(o.archive, Out("keep").string().c_str(), &options), ORBICAB_OK);
    // A file that is kept has a result of its own, yet the extraction as a whole still returns
    // ORBICAB_OK: keeping it is what the flag asked for.
    EXPECT_EQ(outcomes.results[3], ORBICAB_KEPT);
    EXPECT_EQ(tempdir::ReadText(Out("keep") / "stored.dat"), "old");
    options.flags = 0;
    // Assigned in place, so the address stored in options.context remains valid. The maps must be
    // emptied because done fails the test when an index is told a second time.
    outcomes = Outcomes{};
    ASSERT_EQ(OrbicabExtract(o.archive, Out("keep").string().c_str(), &options), ORBICAB_OK);
    EXPECT_EQ(outcomes.results[3], ORBICAB_OK);
    EXPECT_EQ(ReadBytes(Out("keep") / "stored.dat"), files[3].data);
  }
}

TEST_F(ArchiveApiTest, NamesThatLeaveTheDirectoryOrPassThroughALinkAreRefused) {
  // Entries 0 to 3 would leave the destination: upwards, from the root, by a drive, and upwards
  // after first going down. Entry 4 goes through a link inside the destination, and entry 5 is
  // harmless and shows that the rest is still extracted.
  std::vector<FileEntry> files = {
      Entry("..\\evil.txt", Bytes(10, 1)),      Entry("\\abs.txt", Bytes(10, 2)),
      Entry("C:drive.txt", Bytes(10, 3)),       Entry("a\\..\\..\\up.txt", Bytes(10, 4)),
      Entry("link\\through.txt", Bytes(10, 5)), Entry("fine.txt", Bytes(10, 6))};
  std::string path = Put("evil.cab", cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  // The destination is one level below Out(), so a name that climbs out by one step would land
  // inside the test's own directory, where the checks below look for it.
  fs::create_directories(Out() / "dest");
  fs::create_directories(Out() / "elsewhere");
  std::error_code ec;
  // The overload with an error code is used because making links may not be permitted, on Windows
  // for example. The parts of the test that need the link are then left out.
  fs::create_directory_symlink(Out() / "elsewhere", Out() / "dest" / "link", ec);
  const bool haveLink = !ec;
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  Outcomes outcomes;
  OrbicabExtractOptions options = Options(outcomes, 1);
  EXPECT_EQ(OrbicabExtract(o.archive, (Out() / "dest").string().c_str(), &options),
            ORBICAB_ERROR_INCOMPLETE);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes.results[i], ORBICAB_ERROR_REFUSED_NAME) << files[i].name;
    EXPECT_NE(outcomes.messages[i].find("would leave"), std::string::npos) << outcomes.messages[i];
  }
  if (haveLink) {
    EXPECT_EQ(outcomes.results[4], ORBICAB_ERROR_REFUSED_NAME);
  }
  EXPECT_EQ(outcomes.results[5], ORBICAB_OK);
  EXPECT_EQ(ReadBytes(Out() / "dest" / "fine.txt"), files[5].data);
  EXPECT_TRUE(tempdir::Tree(Out() / "elsewhere").empty());
  EXPECT_FALSE(fs::exists(Out() / "evil.txt"));
  EXPECT_FALSE(fs::exists(Out() / "up.txt"));
  OrbicabErrorDetail detail;
  // Several entries failed, but the detail kept is that of the first, entry 0. The later refusals
  // and the good file after them do not replace it.
  OrbicabLastError(o.archive, &detail);
  EXPECT_EQ(detail.code, ORBICAB_ERROR_REFUSED_NAME);
  EXPECT_EQ(detail.entry, 0);
  EXPECT_EQ(detail.cabinet, 0);
  EXPECT_STREQ(detail.cabinetName, path.c_str());
  // Links followed when asked.
  if (haveLink) {
    Opened followed;
    OrbicabOptions open;
    OrbicabOptionsInit(&open);
    open.flags = ORBICAB_OPEN_FOLLOW_LINKS;
    ASSERT_EQ(OrbicabOpenPath(path.c_str(), &open, &followed.archive), ORBICAB_OK);
    Outcomes again;
    OrbicabExtractOptions only = Options(again, 1);
    // Limits the second extraction to the file behind the link. The four other refused names would
    // make it incomplete even with links followed.
    only.pattern = "link/*";
    EXPECT_EQ(OrbicabExtract(followed.archive, (Out() / "dest").string().c_str(), &only),
              ORBICAB_OK);
    EXPECT_EQ(ReadBytes(Out() / "elsewhere" / "through.txt"), files[4].data);
  }
}

TEST_F(ArchiveApiTest, ACancelFromTheProgressCallbackLeavesNoPartialFile) {
  std::vector<FileEntry> files;
  std::vector<FolderEntry> folders;
  for (int f = 0; f < 4; ++f) {
    // The files are large so that the work is still going on when progress first reports bytes.
    // Each has a folder of its own, so four threads can be in the middle of four files.
    files.push_back(Entry("big" + std::to_string(f) + ".bin", Bytes(3000000, 90 + f)));
    folders.push_back(FolderEntry{Method{Method::Mszip}, {files.back()}, {}});
  }
  std::string path = Put("big.cab", cabwriter::WriteCabinets(folders, {})[0].bytes);
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Outcomes outcomes;
    // Cancels at the first progress report that shows any bytes done.
    outcomes.cancelAfter = 0;
    OrbicabExtractOptions options = Options(outcomes, threads);
    fs::path out = Out("out" + std::to_string(threads));
    EXPECT_EQ(OrbicabExtract(o.archive, out.string().c_str(), &options), ORBICAB_ERROR_CANCELLED);
    // Every entry is told its outcome, including those that were not started when the cancel came.
    EXPECT_EQ(outcomes.calls, 4);
    int cancelled = 0;
    for (const auto& [index, result] : outcomes.results) {
      // There are only two permitted endings: cancelled with no file under its name, or finished
      // with all its bytes. How many fall to each side depends on timing, so only at least one
      // cancelled entry is required.
      if (result == ORBICAB_ERROR_CANCELLED) {
        ++cancelled;
        EXPECT_FALSE(fs::exists(out / files[index].name));
      } else {
        EXPECT_EQ(result, ORBICAB_OK);
        EXPECT_EQ(ReadBytes(out / files[index].name), files[index].data);
      }
    }
    EXPECT_GE(cancelled, 1);
    // Data being written has a temporary name with this mark. None may be left, or a cancelled
    // extraction would litter the destination.
    for (const std::string& name : tempdir::Tree(out))
      EXPECT_EQ(name.find(".orbicab-"), std::string::npos) << name;
  }
  // A cancel asked for before the call stops it at once, and is used up.
  OrbicabCancel(o.archive);
  Outcomes before;
  OrbicabExtractOptions options = Options(before, 2);
  EXPECT_EQ(OrbicabExtract(o.archive, Out("pre").string().c_str(), &options),
            ORBICAB_ERROR_CANCELLED);
  EXPECT_TRUE(tempdir::Tree(Out("pre")).empty());
  Outcomes after;
  // The same archive and the same destination are used again, which shows that a cancelled archive
  // remains usable.
  options = Options(after, 2);
  EXPECT_EQ(OrbicabExtract(o.archive, Out("pre").string().c_str(), &options), ORBICAB_OK);
}

// ---- Errors and salvage -----------------------------------------------------------------------

TEST_F(ArchiveApiTest, FailedOpensSayWhatAndWhy) {
  std::vector<uint8_t> old = cabwriter::WriteSingleCabinet({Entry("a", Bytes(10, 6))}, Method{});
  // Byte 25 is the major version in the header and byte 24 the minor one, which is left at 3.
  old[25] = 2;  // version 2.3
  const std::string missing = (root_ / "in" / "nothing.cab").string();
  const std::string plain = Put("plain.txt", Bytes(5000, 7));
  const std::string version = Put("old.cab", old);
  const std::string good =
      Put("good.cab", cabwriter::WriteSingleCabinet({Entry("a", Bytes(10, 6))}, Method{}));
  struct Case {
    std::string path;
    const char* charset;
    int32_t code;
    std::string says;
    int systemError;
  } cases[] = {
      {missing, nullptr, ORBICAB_ERROR_OPEN, missing, ENOENT},
      {(root_ / "in").string(), nullptr, ORBICAB_ERROR_OPEN, "is a directory", EISDIR},
      {plain, nullptr, ORBICAB_ERROR_NOT_CABINET, "no cabinet found", 0},
      {version, nullptr, ORBICAB_ERROR_BAD_VERSION, "version 2.3", 0},
      {good, "NO-SUCH-CHARSET-AT-ALL", ORBICAB_ERROR_CHARSET, "NO-SUCH-CHARSET-AT-ALL", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OrbicabOptions options;
    OrbicabOptionsInit(&options);
    options.charset = c.charset;
    // A pointer that is deliberately not null. Had it started as null, the check below could not
    // show that a failed open sets it. It is not dereferenced here.
    OrbicabArchive* archive = reinterpret_cast<OrbicabArchive*>(&options);
    EXPECT_EQ(OrbicabOpenPath(c.path.c_str(), &options, &archive), c.code);
    EXPECT_EQ(archive, nullptr);
    OrbicabErrorDetail detail;
    // A failed open leaves no archive to ask, so the detail is fetched by a function that takes
    // none. It has to be read before the next open.
    OrbicabOpenError(&detail);
    EXPECT_EQ(detail.code, c.code);
    // Holds the errno value when the operating system refused, such as ENOENT for a path that does
    // not exist, and 0 when the library itself judged the content or the options.
    EXPECT_EQ(detail.systemError, c.systemError);
    EXPECT_NE(std::string(detail.message).find(c.says), std::string::npos) << detail.message;
  }
  Opened o;
  // The temporary vector lives until the end of this statement, thus through the whole call. That
  // is enough, since the open fails and no archive is left to use the bytes.
  EXPECT_EQ(OrbicabOpenMemory(Bytes(100, 1).data(), 100, nullptr, &o.archive),
            ORBICAB_ERROR_NOT_CABINET);
  EXPECT_EQ(OrbicabOpenPath(nullptr, nullptr, &o.archive), ORBICAB_ERROR_ARGUMENT);
  // Every code has a text of its own.
  std::vector<std::string> texts;
  // Walks all codes from the first to the last, which must be consecutive. A code added after
  // ORBICAB_ERROR_INCOMPLETE would not be covered until the end of the loop is moved.
  for (int32_t code = ORBICAB_OK; code <= ORBICAB_ERROR_INCOMPLETE; ++code)
    texts.push_back(OrbicabResultMessage(code));
  std::sort(texts.begin(), texts.end());
  // std::unique moves only neighbouring duplicates, hence the sort before it. If it returns the
  // end, no two codes share a text.
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
  EXPECT_STREQ(OrbicabResultMessage(999), "unknown result");
  EXPECT_EQ(OrbicabVersion(), static_cast<uint32_t>(ORBICAB_VERSION_NUMBER));
  EXPECT_STREQ(OrbicabVersionString(), ORBICAB_VERSION_STRING);
}

TEST_F(ArchiveApiTest, ADamagedBlockFailsItsFileAndSalvageKeepsWhatDecoded) {
  std::vector<FileEntry> files = {Entry("first.bin", Bytes(40000, 11)),
                                  Entry("second.bin", Bytes(40000, 12))};
  std::vector<uint8_t> cab =
      cabwriter::WriteCabinets({FolderEntry{Method{Method::None}, {files[0]}, {}},
                                FolderEntry{Method{Method::None}, {files[1]}, {}}},
                               {})[0]
          .bytes;
  // A byte in the first folder's second block: its checksum fails.
  std::vector<uint8_t> damaged = cab;
  // Counted from the end: the second folder takes 40000 bytes of data and two block headers of 8,
  // together 40016. A byte 41000 from the end is therefore 984 bytes before the end of the first
  // folder, inside its second block, which holds 40000 - 32768 = 7232 bytes.
  damaged[cab.size() - 40000 - 1000] ^= 0xFF;
  std::string path = Put("damaged.cab", damaged);
  {
    Opened o;
    ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
    int32_t result;
    ReadAll(o.archive, 0, result);
    EXPECT_EQ(result, ORBICAB_ERROR_DAMAGED);
    OrbicabErrorDetail detail;
    OrbicabLastError(o.archive, &detail);
    EXPECT_EQ(detail.entry, 0);
    EXPECT_STREQ(detail.file, "first.bin");
    EXPECT_STREQ(detail.cabinetName, path.c_str());
    EXPECT_NE(std::string(detail.message).find("checksum"), std::string::npos) << detail.message;
    // The failure belongs to the first folder alone. The second has blocks of its own and reads
    // correctly from the same archive right afterwards.
    EXPECT_EQ(ReadAll(o.archive, 1, result), files[1].data);
    EXPECT_EQ(result, ORBICAB_OK);
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, 2);
    EXPECT_EQ(OrbicabExtract(o.archive, Out("plain").string().c_str(), &options),
              ORBICAB_ERROR_INCOMPLETE);
    EXPECT_EQ(outcomes.results[0], ORBICAB_ERROR_DAMAGED);
    EXPECT_EQ(outcomes.results[1], ORBICAB_OK);
    // The first block of first.bin decoded well, but without salvage no part of the file may stay
    // on disk.
    EXPECT_EQ(tempdir::Tree(Out("plain")), (std::vector<std::string>{"second.bin"}));
  }
  OrbicabOptions salvage;
  OrbicabOptionsInit(&salvage);
  salvage.flags = ORBICAB_OPEN_SALVAGE;
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), &salvage, &o.archive), ORBICAB_OK);
  int32_t result;
  // With salvage, the block with the wrong checksum is used all the same, so all 40000 bytes
  // arrive. Only the size is compared, because one byte differs from the original.
  EXPECT_EQ(ReadAll(o.archive, 0, result).size(), files[0].data.size());
  EXPECT_EQ(result, ORBICAB_ERROR_SALVAGED);
  Outcomes outcomes;
  OrbicabExtractOptions options = Options(outcomes, 1);
  EXPECT_EQ(OrbicabExtract(o.archive, Out("salvaged").string().c_str(), &options),
            ORBICAB_ERROR_INCOMPLETE);
  // A salvaged file is written but still counts as a failure, so the extraction returns
  // ORBICAB_ERROR_INCOMPLETE and a program cannot take the file for a sound one.
  EXPECT_EQ(outcomes.results[0], ORBICAB_ERROR_SALVAGED);
  EXPECT_EQ(ReadBytes(Out("salvaged") / "first.bin").size(), files[0].data.size());
  EXPECT_EQ(ReadBytes(Out("salvaged") / "second.bin"), files[1].data);
}

TEST_F(ArchiveApiTest, NamesWithoutTheUtf8MarkAreConvertedFromTheCharsetGiven) {
  // "Привет.txt" in Windows-1251.
  const std::string stored = "\xCF\xF0\xE8\xE2\xE5\xF2.txt";
  std::vector<uint8_t> cab =
      cabwriter::WriteSingleCabinet({Entry(stored, Bytes(100, 1))}, Method{});
  OrbicabOptions options;
  OrbicabOptionsInit(&options);
  options.charset = "WINDOWS-1251";
  Opened o;
  ASSERT_EQ(OrbicabOpenMemory(cab.data(), cab.size(), &options, &o.archive), ORBICAB_OK);
  std::vector<OrbicabEntry> entries = Entries(o.archive);
  ASSERT_EQ(entries.size(), 1u);
  // The six letters take one byte each in the stored name and two each in UTF-8. The stored name
  // is still available unconverted.
  EXPECT_STREQ(entries[0].name, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt");
  EXPECT_EQ(std::string(entries[0].storedName), stored);
}

// ---- Events, testing and streaming -------------------------------------------------------------

// The events of an extraction as orbicab prints them: what goes to
// standard output and what to standard error.
struct Said {
  // The two streams are kept apart, as they are for the tool. How lines of one stand to lines of
  // the other is therefore not recorded, only the order within each.
  std::string out, err;
  std::vector<int32_t> failureEntries;
};

// Turns events into the lines the tool prints, so the texts can be compared as a whole. The
// context must be a Said. A kind not handled here fails the test, so a new event cannot go
// unnoticed.
void Say(void* context, const OrbicabEvent* event) {
  Said* said = static_cast<Said*>(context);
  switch (event->kind) {
    case ORBICAB_EVENT_EXTRACTING:
      said->out += std::string("  extracting ") + event->path + "\n";
      break;
    case ORBICAB_EVENT_KEPT:
      said->out += std::string("  keeping ") + event->path + ", which exists\n";
      break;
    case ORBICAB_EVENT_NOTE:
      said->out += std::string("  ") + event->message + "\n";
      break;
    case ORBICAB_EVENT_FAILURE:
      said->err += std::string("orbicab: ") + event->message + "\n";
      said->failureEntries.push_back(event->entry);
      EXPECT_NE(event->result, ORBICAB_OK);
      break;
    default:
      ADD_FAILURE() << "event kind " << event->kind;
  }
}

// orbicab's standard error up to its summary of the damaged files, which
// is not an event (OrbicabExtract tells each entry's outcome instead).
std::string BeforeSummary(const std::string& err) {
  const size_t summary = err.find(" damaged or not extracted:\n");
  if (summary == std::string::npos) return err;
  // Finds the start of the summary's own line by searching backwards from the phrase for the
  // prefix. From "orbicab: A\norbicab: B damaged or not extracted:\n" the first line with its line
  // break remains.
  return err.substr(0, err.rfind("orbicab: ", summary));
}

TEST_F(ArchiveApiTest, EventsAreTheLinesOrbicabPrintsOnAnyNumberOfThreads) {
  // Refused names, a file kept, a damaged block in the middle folder, and
  // good files around them, in folders of three methods.
  std::vector<FileEntry> first = {Entry("a.txt", Bytes(70000, 31)),
                                  Entry("..\\evil.txt", Bytes(100, 32)),
                                  Entry("dir\\kept.txt", Bytes(500, 33))};
  std::vector<FileEntry> second = {Entry("broken.bin", Bytes(80000, 34)),
                                   Entry("after.bin", Bytes(3000, 35))};
  std::vector<FileEntry> third = {Entry("dir\\z.bin", Bytes(90000, 36)),
                                  Entry("C:drive.txt", Bytes(10, 37))};
  std::vector<uint8_t> cab =
      cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, first, {}},
                                FolderEntry{Method{Method::None}, second, {}},
                                FolderEntry{Method{Method::Lzx, 17}, third, {}}},
                               {})[0]
          .bytes;
  // A byte of the stored folder's second block (inside broken.bin).
  std::vector<uint8_t> damaged = cab;
  size_t at = 0;
  for (size_t i = 0; i + 4 <= damaged.size() && at == 0; ++i)
    if (std::equal(second[0].data.begin(), second[0].data.begin() + 64, damaged.begin() + i))
      at = i + 40000;
  ASSERT_NE(at, 0u);
  // broken.bin is stored, so its bytes stand in the cabinet as they are. From its start, 32768
  // bytes of the first block and an 8-byte block header come first, so 40000 bytes on is 7224
  // bytes into the second block, well within the file's 80000.
  damaged[at] ^= 0xFF;
  const std::string path = Put("events.cab", damaged);
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const fs::path ours = Out("api" + std::to_string(threads));
    const fs::path theirs = Out("tool" + std::to_string(threads));
    // Both destinations start out the same, each with a kept.txt of its own. The tool and the API
    // then meet the same situation, and their trees can be compared at the end.
    for (const fs::path& dir : {ours, theirs}) {
      fs::create_directories(dir / "dir");
      tempdir::WriteBytes(dir / "dir" / "kept.txt", Bytes(5, 1));
    }
    orbicabrun::Result tool = orbicabrun::Run(
        {"extract", "-n", "-j", std::to_string(threads), "-d", theirs.string(), path});
    EXPECT_EQ(tool.status, 1);

    Said said;
    Outcomes outcomes;
    OrbicabExtractOptions options = Options(outcomes, threads);
    // The counterpart of the tool's -n above. The thread count is passed to both as well.
    options.flags = ORBICAB_EXTRACT_KEEP_EXISTING;
    options.event = Say;
    // Say expects a Said, while the callbacks set by Options would take the same pointer for an
    // Outcomes. That is why done and progress are cleared together with this change.
    options.context = &said;
    options.done = nullptr;
    options.progress = nullptr;
    EXPECT_EQ(OrbicabExtract(o.archive, ours.string().c_str(), &options), ORBICAB_ERROR_INCOMPLETE);
    // The same lines, with the destination's name in place of the other.
    auto mine = [&](std::string text) {
      // Replaces every occurrence. The loop ends because the new path does not contain the old
      // one: they differ in their last part, "api" against "tool".
      for (size_t p; (p = text.find(theirs.string())) != std::string::npos;)
        text.replace(p, theirs.string().size(), ours.string());
      return text;
    };
    EXPECT_EQ(said.out, mine(tool.out));
    EXPECT_EQ(said.err, mine(BeforeSummary(tool.err)));
    EXPECT_TRUE(orbicabrun::Contains(said.err, "evil.txt")) << said.err;
    EXPECT_TRUE(orbicabrun::Contains(said.err, "broken.bin")) << said.err;
    EXPECT_TRUE(orbicabrun::Contains(said.out, "keeping")) << said.out;
    // Each failure names its entry: the two refused, broken.bin and the one
    // after it in its folder.
    std::vector<int32_t> failed = said.failureEntries;
    // Sorted because this check is about which entries failed. Their order is covered by the
    // comparison of the error text. Entries 1 and 6 are the refused names, and 3 and 4 the damaged
    // folder's files.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<int32_t>{1, 3, 4, 6}));
    EXPECT_EQ(tempdir::Tree(ours), tempdir::Tree(theirs));
  }
}

TEST_F(ArchiveApiTest, EventsComeInOrderWhileFilesAreFinishedBehindTheWalk) {
  // One MSZIP folder of many blocks: with threads its blocks are decoded
  // ahead and its files finished behind the walk, and what is said about
  // the files after one still being written must wait for it.
  std::vector<FileEntry> files;
  // The twelve files hold 678000 bytes together, which makes 21 blocks of up to 32768. Files 3 and
  // 9 are refused by name and file 7 is kept, so there is something to say between files that are
  // written.
  for (int i = 0; i < 12; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    if (i == 3) name = "..\\up" + std::to_string(i) + ".bin";
    if (i == 7) name = "kept.bin";
    if (i == 9) name = "C:drive.bin";
    files.push_back(Entry(name, Bytes(40000 + 3000 * i, static_cast<uint8_t>(70 + i))));
  }
  const std::string path =
      Put("behind.cab",
          cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, files, {}}}, {})[0].bytes);
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  // Also with the second file's write failing once: its failure, said when
  // it is settled, comes before what is said about the files after it.
  for (const bool fault : {false, true}) {
    for (uint32_t threads : {1u, 4u}) {
      SCOPED_TRACE(threads + (fault ? 10 : 0));
      const std::string tag = std::to_string(threads) + (fault ? "f" : "");
      const fs::path ours = Out("api" + tag);
      const fs::path theirs = Out("tool" + tag);
      for (const fs::path& dir : {ours, theirs}) tempdir::WriteBytes(dir / "kept.bin", Bytes(5, 1));
      if (fault) orbicab::SetHostWriteFault(EIO, 1, 1);
      orbicabrun::Result tool = orbicabrun::Run(
          {"extract", "-n", "-j", std::to_string(threads), "-d", theirs.string(), path});
      EXPECT_EQ(tool.status, 1);
      // Set again because the fault strikes once and the tool's run has used it up. The API's run
      // has to meet the same failure for the lines to agree.
      if (fault) orbicab::SetHostWriteFault(EIO, 1, 1);
      Said said;
      Outcomes outcomes;
      OrbicabExtractOptions options = Options(outcomes, threads);
      options.flags = ORBICAB_EXTRACT_KEEP_EXISTING;
      options.event = Say;
      options.context = &said;
      options.done = nullptr;
      options.progress = nullptr;
      EXPECT_EQ(OrbicabExtract(o.archive, ours.string().c_str(), &options),
                ORBICAB_ERROR_INCOMPLETE);
      auto mine = [&](std::string text) {
        for (size_t p; (p = text.find(theirs.string())) != std::string::npos;)
          text.replace(p, theirs.string().size(), ours.string());
        return text;
      };
      // Turned off before anything else is written, so that a fault that was not used cannot hit
      // the next round.
      orbicab::SetHostWriteFault(0, 0);
      EXPECT_EQ(said.out, mine(tool.out));
      EXPECT_EQ(said.err, mine(BeforeSummary(tool.err)));
      const std::vector<int32_t> failing =
          fault ? std::vector<int32_t>{1, 3, 9} : std::vector<int32_t>{3, 9};
      // Compared without sorting, unlike in the test before: here the order is the point. With the
      // fault, entry 1 must come before 3 and 9, even if its write fails after the walk has
      // reached them.
      EXPECT_EQ(said.failureEntries, failing);
      EXPECT_EQ(tempdir::Tree(ours), tempdir::Tree(theirs));
    }
  }
}

TEST_F(ArchiveApiTest, TestingDecodesEveryChosenEntryAndWritesNothing) {
  std::vector<FileEntry> files = {Entry("good.bin", Bytes(50000, 41)),
                                  Entry("bad.bin", Bytes(50000, 42)),
                                  Entry("other.bin", Bytes(20000, 43))};
  std::vector<uint8_t> cab =
      cabwriter::WriteCabinets({FolderEntry{Method{Method::None}, {files[0]}, {}},
                                FolderEntry{Method{Method::None}, {files[1]}, {}},
                                FolderEntry{Method{Method::Mszip}, {files[2]}, {}}},
                               {})[0]
          .bytes;
  const std::string good = Put("good.cab", cab);
  std::vector<uint8_t> damaged = cab;
  // The second file is stored, so its first 64 bytes can be found in the cabinet. The byte changed
  // lies 1000 further on, in the file's first block. The files before and after it are in folders
  // of their own and must still pass.
  size_t at = 0;
  for (size_t i = 0; i + 64 <= damaged.size() && at == 0; ++i)
    if (std::equal(files[1].data.begin(), files[1].data.begin() + 64, damaged.begin() + i))
      at = i + 1000;
  ASSERT_NE(at, 0u);
  damaged[at] ^= 0xFF;
  const std::string bad = Put("bad.cab", damaged);
  const fs::path cwd = fs::current_path();
  fs::create_directories(Out("here"));
  // The extraction below is given no directory. Should it write anything after all, a relative
  // name would land in the current directory, so an empty one is made current and examined at the
  // end.
  fs::current_path(Out("here"));
  for (uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    for (const std::string& path : {good, bad}) {
      Opened o;
      ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
      Outcomes outcomes;
      OrbicabExtractOptions options = Options(outcomes, threads);
      options.flags = ORBICAB_EXTRACT_TEST;
      const bool damagedOne = path == bad;
      EXPECT_EQ(OrbicabExtract(o.archive, nullptr, &options),
                damagedOne ? ORBICAB_ERROR_INCOMPLETE : ORBICAB_OK);
      EXPECT_EQ(outcomes.calls, 3);
      EXPECT_EQ(outcomes.results[0], ORBICAB_OK);
      EXPECT_EQ(outcomes.results[1], damagedOne ? ORBICAB_ERROR_DAMAGED : ORBICAB_OK);
      EXPECT_EQ(outcomes.results[2], ORBICAB_OK);
      // Testing counts the decoded bytes as an extraction would: 50000 + 50000 + 20000. The amount
      // done is compared with it only for the good cabinet.
      EXPECT_EQ(outcomes.lastTotal, 120000u);
      if (!damagedOne) {
        EXPECT_EQ(outcomes.lastDone, 120000u);
      }
    }
  }
  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow.
  fs::current_path(cwd);
  EXPECT_TRUE(tempdir::Tree(Out("here")).empty());
  // Writing files needs a directory.
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(good.c_str(), nullptr, &o.archive), ORBICAB_OK);
  // Without the test flag and without a stream there is nowhere to put the data, so a null
  // directory is an argument error. The options are null here, which stands for the defaults.
  EXPECT_EQ(OrbicabExtract(o.archive, nullptr, nullptr), ORBICAB_ERROR_ARGUMENT);
}

TEST_F(ArchiveApiTest, AStreamGetsTheChosenEntriesOneAfterTheOther) {
  std::vector<FileEntry> files = {Entry("one.bin", Bytes(70000, 51)),
                                  Entry("two.bin", Bytes(10, 52)),
                                  Entry("three.bin", Bytes(120000, 53))};
  const std::string path =
      Put("stream.cab",
          cabwriter::WriteCabinets({FolderEntry{Method{Method::Mszip}, {files[0], files[1]}, {}},
                                    FolderEntry{Method{Method::Lzx, 16}, {files[2]}, {}}},
                                   {})[0]
              .bytes);
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  // What the stream receives. It carries an Outcomes of its own because stream and done get the
  // same context pointer, so one structure has to serve both.
  struct Taken {
    std::vector<uint8_t> bytes;
    uint32_t largest = 0;
    size_t refuseAfter = SIZE_MAX;  // bytes taken before the stream says stop
    Outcomes outcomes;
  };
  for (uint32_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Taken taken;
    OrbicabExtractOptions options = Options(taken.outcomes, threads);
    options.context = &taken;
    options.done = nullptr;
    options.progress = nullptr;
    options.pattern = "*e.bin";  // one and three
    options.stream = [](void* context, const void* data, uint32_t size) -> int32_t {
      Taken* t = static_cast<Taken*>(context);
      // A piece that would exceed the limit is refused whole, before any of it is stored, so bytes
      // never holds more than refuseAfter. The default SIZE_MAX refuses nothing.
      if (t->bytes.size() + size > t->refuseAfter) return 1;
      t->largest = std::max(t->largest, size);
      t->bytes.insert(t->bytes.end(), static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + size);
      return 0;
    };
    EXPECT_EQ(OrbicabExtract(o.archive, nullptr, &options), ORBICAB_OK);
    // The stream has no marks between entries: the 70000 bytes of the first are followed directly
    // by the 120000 of the third, in archive order even on four threads.
    std::vector<uint8_t> expected = files[0].data;
    expected.insert(expected.end(), files[2].data.begin(), files[2].data.end());
    EXPECT_EQ(taken.bytes, expected);
    EXPECT_LE(taken.largest, 32u * 1024);
    EXPECT_EQ(tempdir::Tree(root_ / "in"), (std::vector<std::string>{"stream.cab"}));
    // A stream that stops taking bytes fails the entry it was given.
    Taken refused;
    // 100000 lies between the end of the first chosen entry at 70000 and the end of the second at
    // 190000. The first is thus taken completely, and the refusal falls within the second.
    refused.refuseAfter = 100000;
    // Only the context changes. The stream function set above stays and now works on the new
    // structure, which starts empty.
    options.context = &refused;
    options.done = [](void* context, uint32_t index, int32_t result, const OrbicabErrorDetail*) {
      static_cast<Taken*>(context)->outcomes.results[index] = result;
    };
    EXPECT_EQ(OrbicabExtract(o.archive, nullptr, &options), ORBICAB_ERROR_INCOMPLETE);
    EXPECT_EQ(refused.outcomes.results[0], ORBICAB_OK);
    EXPECT_EQ(refused.outcomes.results[2], ORBICAB_ERROR_OUTPUT);
  }
}

TEST_F(ArchiveApiTest, OptionsOfAnOlderHeaderLeaveTheNewerFieldsAtTheirDefaults) {
  const std::string path =
      Put("old.cab", cabwriter::WriteSingleCabinet({Entry("x.bin", Bytes(1000, 61))}, Method{}));
  Opened o;
  ASSERT_EQ(OrbicabOpenPath(path.c_str(), nullptr, &o.archive), ORBICAB_OK);
  OrbicabExtractOptions options;
  OrbicabExtractOptionsInit(&options);
  // What a program built before `event` and `stream` existed passes: the
  // bytes past its structure are whatever lies there.
  options.size = offsetof(OrbicabExtractOptions, event);
  options.event = [](void*, const OrbicabEvent*) { ADD_FAILURE() << "an event past `size`"; };
  options.stream = [](void*, const void*, uint32_t) -> int32_t {
    ADD_FAILURE() << "a stream past `size`";
    return 1;
  };
  EXPECT_EQ(OrbicabExtract(o.archive, Out().string().c_str(), &options), ORBICAB_OK);
  // The file is on disk, which shows that the extraction went to the directory and not to the
  // stream past the declared size.
  EXPECT_EQ(ReadBytes(Out() / "x.bin"), Bytes(1000, 61));
}

}  // namespace
