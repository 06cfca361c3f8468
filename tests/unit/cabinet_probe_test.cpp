// cabinet_probe_test.cpp: the engine's header probe (cab/cabinet_probe.h)
// on hand-built headers: what it reads, the verdict it gives, and that it
// reads only the bytes it was given, from memory and through a read
// function alike.
#include "cab/cabinet_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/raw_cab.h"

namespace {

using cabfmt::PutU16;
using cabfmt::PutU32;
using rawcab::Bytes;

// A cabinet with one stored folder holding two files.
rawcab::Cabinet Plain() {
  rawcab::Cabinet c;
  c.folders.push_back(rawcab::StoredFolder({Bytes("hello"), Bytes("world!")}));
  c.files = {rawcab::FileAt("a.txt", 5, 0), rawcab::FileAt("b.txt", 6, 5)};
  return c;
}

// The same with reserves and both pairs of names.
rawcab::Cabinet Named() {
  rawcab::Cabinet c = Plain();
  c.reserveField = true;
  c.headerReserve = std::vector<uint8_t>(10, 0xAB);
  c.cbCFFolder = 3;
  c.cbCFData = 2;
  c.prevCabinet = "one.cab";
  c.prevDisk = "Disk 1";
  c.nextCabinet = "three.cab";
  c.nextDisk = "Disk 3";
  return c;
}

// Where the header's items end: 36, the reserve field and reserve, names.
uint64_t ItemsEnd(const rawcab::Cabinet& c) {
  uint64_t end = cabfmt::kHeaderSize;
  if (c.reserveField) end += cabfmt::kReserveFieldSize + c.headerReserve.size();
  for (const auto* name : {&c.prevCabinet, &c.prevDisk, &c.nextCabinet, &c.nextDisk})
    if (*name) end += (*name)->size() + 1;
  return end;
}

// The cabinet's bytes inside a larger buffer, read through a function that
// records any read outside the bytes the probe was given and can be made to
// fail from some offset on.
struct Reader {
  std::vector<uint8_t> bytes;
  uint64_t at = 0, available = 0;
  uint64_t failFrom = UINT64_MAX;  // reads reaching this offset (from `at`) fail
  bool strayRead = false;
  int reads = 0;

  static int64_t Read(void* context, uint64_t offset, void* buffer, uint32_t count) {
    Reader& r = *static_cast<Reader*>(context);
    ++r.reads;
    if (offset < r.at || offset + count > r.at + r.available) r.strayRead = true;
    if (offset >= r.at && offset + count - r.at > r.failFrom) return -1;
    if (offset >= r.bytes.size()) return 0;
    uint64_t n = std::min<uint64_t>(count, r.bytes.size() - offset);
    memcpy(buffer, r.bytes.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  CabProbeSource Source() { return CabProbeSource{Read, this, at, available}; }
};

constexpr uint64_t kLead = 100;  // bytes before the cabinet in the read-function form

// The cabinet `cab` as the first `available` bytes of the source, with
// stray bytes before and after it.
Reader Around(const std::vector<uint8_t>& cab, uint64_t available) {
  Reader r;
  r.bytes = std::vector<uint8_t>(kLead, 'x');
  r.bytes.insert(r.bytes.end(), cab.begin(), cab.end());
  r.bytes.insert(r.bytes.end(), 64, 'y');  // never to be read past `available`
  r.at = kLead;
  r.available = available;
  return r;
}

// Both forms' result and verdict for the first `available` bytes of `cab`;
// the verdict is -100 when the header was not read.
struct Outcome {
  int32_t read = 0, verdict = -100;
  uint32_t folder = UINT32_MAX;
  CabProbeHeader header{};
};

Outcome FromSpan(const std::vector<uint8_t>& cab, uint64_t available) {
  Outcome o;
  std::vector<uint8_t> held(cab.begin(), cab.begin() + static_cast<ptrdiff_t>(available));
  o.read = CabProbeReadHeader(held.data(), held.size(), &o.header);
  if (o.read == kCabProbeRead)
    o.verdict = CabProbeCheck(held.data(), held.size(), o.header, &o.folder);
  return o;
}

Outcome FromReader(const std::vector<uint8_t>& cab, uint64_t available, bool* stray) {
  Reader r = Around(cab, available);
  Outcome o;
  o.read = CabProbeReadHeader(r.Source(), &o.header);
  if (o.read == kCabProbeRead) o.verdict = CabProbeCheck(r.Source(), o.header, &o.folder);
  *stray = r.strayRead;
  return o;
}

// Checks both forms agree on `expectRead` and `expectVerdict`.
void ExpectBoth(const std::string& what, const std::vector<uint8_t>& cab, uint64_t available,
                int32_t expectRead, int32_t expectVerdict, uint32_t expectFolder = UINT32_MAX) {
  bool stray = false;
  for (int form = 0; form < 2; ++form) {
    Outcome o = form == 0 ? FromSpan(cab, available) : FromReader(cab, available, &stray);
    const char* name = form == 0 ? "span" : "read function";
    EXPECT_EQ(o.read, expectRead) << what << " (" << name << ")";
    EXPECT_EQ(o.verdict, expectVerdict) << what << " (" << name << ")";
    if (expectVerdict == kCabHeaderFolderDataOutside) {
      EXPECT_EQ(o.folder, expectFolder) << what << " (" << name << ")";
    }
  }
  EXPECT_FALSE(stray) << what << ": read outside the bytes given";
}

std::vector<uint8_t> With(std::vector<uint8_t> cab, uint32_t offset, uint16_t value) {
  PutU16(cab.data() + offset, value);
  return cab;
}
std::vector<uint8_t> With32(std::vector<uint8_t> cab, uint32_t offset, uint32_t value) {
  PutU32(cab.data() + offset, value);
  return cab;
}

TEST(CabinetProbe, ReadsEveryFieldOfTheHeader) {
  rawcab::Cabinet c = Named();
  c.setID = 0x1234;
  c.iCabinet = 1;
  const std::vector<uint8_t> cab = rawcab::Assemble(c);
  for (int form = 0; form < 2; ++form) {
    bool stray = false;
    Outcome o = form == 0 ? FromSpan(cab, cab.size()) : FromReader(cab, cab.size(), &stray);
    ASSERT_EQ(o.read, kCabProbeRead);
    EXPECT_EQ(o.verdict, kCabHeaderHoldsUp);
    const CabProbeHeader& h = o.header;
    EXPECT_EQ(h.fixed.cbCabinet, cab.size());
    EXPECT_EQ(h.fixed.version, 0x0103);
    EXPECT_EQ(h.fixed.cFolders, 1);
    EXPECT_EQ(h.fixed.cFiles, 2);
    EXPECT_EQ(h.fixed.setID, 0x1234);
    EXPECT_EQ(h.fixed.iCabinet, 1);
    EXPECT_TRUE(CabHasPrev(h.fixed));
    EXPECT_TRUE(CabHasNext(h.fixed));
    EXPECT_TRUE(CabHasReserve(h.fixed));
    EXPECT_EQ(h.reserve.cbCFHeader, 10);
    EXPECT_EQ(h.reserve.cbCFFolder, 3);
    EXPECT_EQ(h.reserve.cbCFData, 2);
    EXPECT_STREQ(h.prevCabinet, "one.cab");
    EXPECT_STREQ(h.prevDisk, "Disk 1");
    EXPECT_STREQ(h.nextCabinet, "three.cab");
    EXPECT_STREQ(h.nextDisk, "Disk 3");
    EXPECT_EQ(h.folderTableOffset, ItemsEnd(c));
    const uint64_t filesAt = ItemsEnd(c) + cabfmt::kFolderSize + 3;
    EXPECT_EQ(h.fixed.coffFiles, filesAt);
    EXPECT_FALSE(stray);
  }
}

TEST(CabinetProbe, ReadsFolderEntriesByIndexWithinTheBytes) {
  rawcab::Cabinet c = Named();
  c.folders.push_back(rawcab::StoredFolder({Bytes("more")}));
  c.folders[1].typeCompress = 0x1503;  // read as stored, never decoded here
  c.files.push_back(rawcab::FileAt("c.txt", 4, 0, 1));
  const std::vector<uint8_t> cab = rawcab::Assemble(c);
  CabProbeHeader h;
  ASSERT_EQ(CabProbeReadHeader(cab.data(), cab.size(), &h), kCabProbeRead);
  const uint64_t table = h.folderTableOffset;
  const uint32_t entry = cabfmt::kFolderSize + 3;
  for (uint32_t i = 0; i < 2; ++i) {
    CabFolderFields f{};
    ASSERT_EQ(CabProbeReadFolder(cab.data(), cab.size(), h, i, &f), 1);
    const uint8_t* raw = cab.data() + table + i * entry;
    EXPECT_EQ(f.coffCabStart, cabfmt::GetU32(raw));
    EXPECT_EQ(f.cCFData, 1);
    EXPECT_EQ(f.typeCompress, i == 0 ? 0 : 0x1503);
    // Through a read function, the same entry, and nothing read outside.
    Reader r = Around(cab, cab.size());
    CabFolderFields g{};
    ASSERT_EQ(CabProbeReadFolder(r.Source(), h, i, &g), 1);
    EXPECT_EQ(g.coffCabStart, f.coffCabStart);
    EXPECT_EQ(g.typeCompress, f.typeCompress);
    EXPECT_FALSE(r.strayRead);
  }
  CabFolderFields f{};
  EXPECT_EQ(CabProbeReadFolder(cab.data(), cab.size(), h, 2, &f), 0) << "past cFolders";
  // The second entry cut off by the bytes available.
  EXPECT_EQ(CabProbeReadFolder(cab.data(), table + entry + 7, h, 1, &f), 0);
  EXPECT_EQ(CabProbeReadFolder(cab.data(), table + entry + 8, h, 1, &f), 1);
}

TEST(CabinetProbe, HeaderCutAtEveryByteIsNeverRead) {
  // Before the fixed header is complete there is no signature to speak of;
  // after it, the reserve field and every name must be complete.  Once the
  // items are there, the header reads, and only the size is found wanting.
  const rawcab::Cabinet c = Named();
  const std::vector<uint8_t> cab = rawcab::Assemble(c);
  const uint64_t end = ItemsEnd(c);
  for (uint64_t available = 0; available < end + 4; ++available) {
    int32_t read = available < cabfmt::kHeaderSize ? kCabProbeNoSignature
                   : available < end               ? kCabProbeCut
                                                   : kCabProbeRead;
    ExpectBoth("cut at " + std::to_string(available), cab, available, read,
               read == kCabProbeRead ? kCabHeaderTooLarge : -100);
  }
}

TEST(CabinetProbe, VerdictsOfDamagedHeaders) {
  using cabfmt::kHeaderCbCabinetOffset;
  using cabfmt::kHeaderCFilesOffset;
  using cabfmt::kHeaderCFoldersOffset;
  using cabfmt::kHeaderCoffFilesOffset;
  using cabfmt::kHeaderFlagsOffset;
  using cabfmt::kHeaderVersionOffset;
  const std::vector<uint8_t> plain = rawcab::Assemble(Plain());
  const uint32_t size = static_cast<uint32_t>(plain.size());
  CabProbeHeader h;
  ASSERT_EQ(CabProbeReadHeader(plain.data(), plain.size(), &h), kCabProbeRead);
  const uint32_t table = static_cast<uint32_t>(h.folderTableOffset);  // 36: no reserve, no names
  std::vector<uint8_t> badSignature = plain;
  badSignature[3] = 'G';

  // A header reserve that runs past the cabinet: alone, the folder table
  // lies outside; with names after it, the names cannot be read.
  std::vector<uint8_t> hugeReserve = rawcab::Assemble([] {
    rawcab::Cabinet c = Plain();
    c.reserveField = true;
    return c;
  }());
  PutU16(hugeReserve.data() + cabfmt::kHeaderSize, 60000);
  std::vector<uint8_t> hugeReserveNamed = rawcab::Assemble(Named());
  PutU16(hugeReserveNamed.data() + cabfmt::kHeaderSize, 60000);

  // A name of 256 characters has no NUL within the 256 bytes a name may take.
  rawcab::Cabinet longName = Plain();
  longName.prevCabinet = std::string(256, 'n');
  longName.prevDisk = "d";
  rawcab::Cabinet longestName = longName;
  longestName.prevCabinet = std::string(255, 'n');

  // Two folders, the second one's data outside the cabinet.
  rawcab::Cabinet two = Plain();
  two.folders.push_back(rawcab::StoredFolder({Bytes("more")}));
  two.files.push_back(rawcab::FileAt("c.txt", 4, 0, 1));
  const std::vector<uint8_t> twoFolders = rawcab::Assemble(two);
  const uint32_t twoSize = static_cast<uint32_t>(twoFolders.size());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t read, verdict;
    uint32_t folder = UINT32_MAX;
  } cases[] = {
      {"good", plain, kCabProbeRead, kCabHeaderHoldsUp},
      {"good, named, with reserves", rawcab::Assemble(Named()), kCabProbeRead, kCabHeaderHoldsUp},
      {"no signature", badSignature, kCabProbeNoSignature, -100},
      {"version 1.4", With(plain, kHeaderVersionOffset, 0x0104), kCabProbeRead,
       kCabHeaderBadVersion},
      {"version 2.3", With(plain, kHeaderVersionOffset, 0x0203), kCabProbeRead,
       kCabHeaderBadVersion},
      {"cbCabinet 35", With32(plain, kHeaderCbCabinetOffset, 35), kCabProbeRead,
       kCabHeaderTooSmall},
      {"cbCabinet one past the bytes", With32(plain, kHeaderCbCabinetOffset, size + 1),
       kCabProbeRead, kCabHeaderTooLarge},
      {"cbCabinet 4 GiB", With32(plain, kHeaderCbCabinetOffset, 0xFFFFFFFF), kCabProbeRead,
       kCabHeaderTooLarge},
      // Only the first data block's header is held against cbCabinet.
      {"cbCabinet short of the bytes", With32(plain, kHeaderCbCabinetOffset, size - 1),
       kCabProbeRead, kCabHeaderHoldsUp},
      {"files but no folders", With(plain, kHeaderCFoldersOffset, 0), kCabProbeRead,
       kCabHeaderFilesWithoutFolder},
      {"no files, no folders", With(With(plain, kHeaderCFoldersOffset, 0), kHeaderCFilesOffset, 0),
       kCabProbeRead, kCabHeaderHoldsUp},
      {"folder table past the end", With(plain, kHeaderCFoldersOffset, 1000), kCabProbeRead,
       kCabHeaderFolderTableOutside},
      {"header reserve past the end", hugeReserve, kCabProbeRead, kCabHeaderFolderTableOutside},
      {"header reserve over the names", hugeReserveNamed, kCabProbeCut, -100},
      {"name of 256 characters", rawcab::Assemble(longName), kCabProbeCut, -100},
      {"name of 255 characters", rawcab::Assemble(longestName), kCabProbeRead, kCabHeaderHoldsUp},
      {"names flagged but absent", With(plain, kHeaderFlagsOffset, cabfmt::kFlagNextCabinet),
       kCabProbeRead, kCabHeaderFilesOutside},
      {"file entries before the folder table", With32(plain, kHeaderCoffFilesOffset, table + 7),
       kCabProbeRead, kCabHeaderFilesOutside},
      {"file entries past the end", With(plain, kHeaderCFilesOffset, 1000), kCabProbeRead,
       kCabHeaderFilesOutside},
      {"data block inside the folder table", With32(plain, table, table), kCabProbeRead,
       kCabHeaderFolderDataOutside, 0},
      {"data block header past the end", With32(plain, table, size - 7), kCabProbeRead,
       kCabHeaderFolderDataOutside, 0},
      {"data block header at the very end", With32(plain, table, size - 8), kCabProbeRead,
       kCabHeaderHoldsUp},
      {"a folder without blocks may point anywhere",
       With(With32(plain, table, 0xFFFFFFF0), table + cabfmt::kFolderCCFDataOffset, 0),
       kCabProbeRead, kCabHeaderHoldsUp},
      {"second folder's data outside", With32(twoFolders, table + cabfmt::kFolderSize, twoSize),
       kCabProbeRead, kCabHeaderFolderDataOutside, 1},
  };
  for (const Case& c : cases)
    ExpectBoth(c.what, c.bytes, c.bytes.size(), c.read, c.verdict, c.folder);
}

TEST(CabinetProbe, ManyFoldersAreJudgedAcrossThePiecesOfTheTable) {
  // Enough folders, with a reserve that keeps entries off any power of two,
  // that the table is read in several pieces; the one bad entry is found
  // wherever it lies, and a table that cannot be read wins over it.
  rawcab::Cabinet c;
  c.reserveField = true;
  c.cbCFFolder = 5;
  for (int i = 0; i < 700; ++i) c.folders.push_back(rawcab::StoredFolder({Bytes("z")}));
  c.files.push_back(rawcab::FileAt("z", 1, 0));
  const std::vector<uint8_t> cab = rawcab::Assemble(c);
  CabProbeHeader h;
  ASSERT_EQ(CabProbeReadHeader(cab.data(), cab.size(), &h), kCabProbeRead);
  ASSERT_EQ(CabProbeCheck(cab.data(), cab.size(), h, nullptr), kCabHeaderHoldsUp);
  const uint32_t entry = cabfmt::kFolderSize + 5;
  for (uint32_t bad : {0u, 314u, 315u, 316u, 699u}) {
    std::vector<uint8_t> damaged =
        With32(cab, static_cast<uint32_t>(h.folderTableOffset) + bad * entry, 1);
    ExpectBoth("folder " + std::to_string(bad), damaged, damaged.size(), kCabProbeRead,
               kCabHeaderFolderDataOutside, bad);
  }
  // A read failing in the table's last piece: the table cannot be read,
  // though an earlier folder is already known to be bad.
  std::vector<uint8_t> damaged = With32(cab, static_cast<uint32_t>(h.folderTableOffset), 1);
  Reader r = Around(damaged, damaged.size());
  r.failFrom = h.folderTableOffset + 690 * entry;
  EXPECT_EQ(CabProbeCheck(r.Source(), h, nullptr), kCabHeaderFolderTableUnread);
  EXPECT_FALSE(r.strayRead);
}

TEST(CabinetProbe, ChecksReadNothingUntilTheSizesHoldUp) {
  const std::vector<uint8_t> plain = rawcab::Assemble(Plain());
  CabProbeHeader h;
  ASSERT_EQ(CabProbeReadHeader(plain.data(), plain.size(), &h), kCabProbeRead);
  for (uint16_t cFolders : {uint16_t{1000}, uint16_t{1}}) {
    CabProbeHeader changed = h;
    changed.fixed.cFolders = cFolders;
    Reader r = Around(plain, plain.size());
    const int32_t verdict = CabProbeCheck(r.Source(), changed, nullptr);
    EXPECT_EQ(r.reads, cFolders == 1 ? 1 : 0) << cFolders;
    EXPECT_EQ(verdict, cFolders == 1 ? kCabHeaderHoldsUp : kCabHeaderFolderTableOutside);
  }
}

TEST(CabinetProbe, FindsTheFirstSignature) {
  struct {
    std::string text;
    int64_t at;
  } cases[] = {
      {"", -1},
      {"MSC", -1},
      {"MSCF", 0},
      {"xMSCF", 1},
      {"MSCMSCF", 3},
      {"MMSCFMSCF", 1},
      {"MSCEMSCF", 4},
      {"abcMSC", -1},
      {"mscf", -1},
      {"MSCFMSCF", 0},
      {std::string(1000, 'M') + "SCF", 999},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = Bytes(c.text);
    EXPECT_EQ(CabFindSignature(bytes.data(), bytes.size()), c.at) << c.text;
  }
}

}  // namespace
