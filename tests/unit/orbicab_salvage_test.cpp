// orbicab_salvage_test.cpp: orbicab on cabinets from elsewhere: sets given
// by any member, every cabinet inside a file, and damaged cabinets with and
// without -f.  Cabinets are assembled byte by byte (raw_cab) where the exact
// layout is the point, and made by the writer otherwise.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "cli/orbicab.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

namespace fs = std::filesystem;
using rawcab::Pattern;
using tempdir::ReadBytes;

namespace {

using orbicabrun::Contains;
using orbicabrun::Result;
using rawcab::FileAt;

// Gives the suffix that follows the path in a "Cabinet" line of the listing, in lowercase hex
// without padding: 0 gives " @ 0x0" and 80 gives " @ 0x50". Callers add a newline after it, so
// that a match cannot stop at the leading digits of a longer offset.
std::string Hex(size_t offset) {
  std::ostringstream text;
  text << " @ 0x" << std::hex << offset;
  return text.str();
}

// An MSZIP block holding `bytes` as one stored Deflate block.
rawcab::Block MszipStored(const std::vector<uint8_t>& bytes) {
  // After the "CK" signature, 0x01 is the Deflate block header: the final-block bit set and type
  // 00, stored. Next come the length and its complement, low byte first: 1500 bytes (0x05DC) give
  // DC 05 23 FA. The length field has 16 bits, so `bytes` must stay under 65536, and an MSZIP
  // block itself may decode to no more than 32768.
  rawcab::Block b;
  uint16_t n = static_cast<uint16_t>(bytes.size());
  b.data = {'C',
            'K',
            0x01,
            static_cast<uint8_t>(n),
            static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(~n),
            static_cast<uint8_t>(~n >> 8)};
  b.data.insert(b.data.end(), bytes.begin(), bytes.end());
  b.cbUncomp = n;
  return b;
}

// Cabinets are put in "in" under the fixture's root_, and extraction goes to "out" beside it. A
// test runs the tool through Run or Extract, then compares the exit status, the messages and the
// contents of "out". Status 0 is expected when everything came through, and 1 when something was
// lost or damaged, even if some files were written.
class OrbicabSalvageTest : public orbicabtest::OrbicabFixture {
 protected:
  // Leaves "out" alone, which suits "list" and "test"; extracting tests go through Extract.
  static Result Run(std::vector<std::string> args) { return orbicabrun::Run(args); }
  // Extracts into a fresh "out"; returns the run.
  Result Extract(std::vector<std::string> args) {
    // Without this, files from an earlier run in the same test would still be there, and OutNames
    // could not show that a later run left them out.
    fs::remove_all(root_ / "out");
    // The command and its options go in front, so callers pass just further flags and the cabinet
    // path, as in {"-f", path}.
    args.insert(args.begin(), {"extract", "-d", (root_ / "out").string()});
    return Run(args);
  }
  // The names are sorted because a directory is walked in no set order, so expected lists must be
  // alphabetical: "one", "three", "two".
  std::vector<std::string> OutNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a missing "out" gives an empty list instead of an exception,
    // so a run that wrote nothing fails on the comparison.
    for (auto& entry : fs::directory_iterator(root_ / "out", ec))
      names.push_back(orbicab::PathText(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint8_t> Out(const std::string& name) const {
    return ReadBytes(root_ / "out" / name);
  }
};

// ---- Sets given by a later member -------------------------------------------------------

// a.cab holds "one" and the start of "two"; b.cab the rest of "two" and, in
// a folder of its own, "three".
struct RawSet {
  // The three patterns have different seeds, so bytes that land in the wrong file show up in the
  // comparison.
  std::vector<uint8_t> one = Pattern(100, 1), two = Pattern(120, 2), three = Pattern(30, 3);
  std::vector<uint8_t> a, b;
  RawSet() {
    rawcab::Cabinet first;
    first.setID = 0x0707;
    // The case differs from the "b.cab" the test writes, as the previous name "a.cab" differs from
    // "A.CAB".
    first.nextCabinet = "B.CAB";
    first.nextDisk = "disk 2";
    std::vector<uint8_t> head = one;
    head.insert(head.end(), two.begin(), two.begin() + 50);
    // The cut falls between blocks: this one is whole, with 100 bytes of "one" and 50 of "two",
    // and b.cab opens with a block of the other 70.
    // ABlockSplitAcrossCabinetsIsDamagedByEitherPiece covers a cut within a block.
    first.folders = {rawcab::Folder{0, {}, {rawcab::StoredBlock(head)}, {}}};
    // Folder index 0xFFFE marks a file that continues in the next cabinet, and 0xFFFD below one
    // continued from the previous. Both entries for "two" give the full size, 120, and the offset
    // 100, counted from the start of the folder in a.cab rather than from the 70 bytes held in
    // b.cab.
    first.files = {FileAt("one", 100, 0), FileAt("two", 120, 100, 0xFFFE)};
    rawcab::Cabinet second;
    second.setID = 0x0707;
    second.iCabinet = 1;
    second.prevCabinet = "a.cab";
    second.prevDisk = "disk 1";
    second.folders = {
        rawcab::Folder{0, {}, {rawcab::StoredBlock({two.begin() + 50, two.end()})}, {}},
        rawcab::Folder{0, {}, {rawcab::StoredBlock(three)}, {}}};
    second.files = {FileAt("two", 120, 100, 0xFFFD), FileAt("three", 30, 0, 1)};
    a = rawcab::Assemble(first);
    b = rawcab::Assemble(second);
  }
};

// Names just the second cabinet in three situations: its predecessor present, absent, and replaced
// by a cabinet of another set. "three" must come out each time, since its folder lies wholly in
// b.cab.
TEST_F(OrbicabSalvageTest, AHandMadeSetFromItsSecondCabinet) {
  RawSet set;
  Put("A.CAB", set.a);  // the previous name is looked for without regard to case
  std::string b = Put("b.cab", set.b);
  Result r = Extract({b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(Out("one"), set.one);
  EXPECT_EQ(Out("two"), set.two);
  EXPECT_EQ(Out("three"), set.three);

  // "two" now lacks its first 50 bytes, so it must not be written at all, not even as the 70 bytes
  // at hand.
  fs::remove(root_ / "in" / "A.CAB");
  Result alone = Extract({b});
  EXPECT_EQ(alone.status, 1);
  EXPECT_TRUE(Contains(alone.err, "'a.cab', is missing")) << alone.err;
  EXPECT_TRUE(Contains(alone.err, "'two' begins in the previous cabinet")) << alone.err;
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"three"}));

  // A previous cabinet of another set is not followed.
  rawcab::Cabinet stranger;
  // The name matches what b.cab asks for but the set ID is 0x0808, not 0x0707. The stranger holds
  // a good file "one", so its absence from "out" shows that the cabinet was not used.
  stranger.setID = 0x0808;
  stranger.folders = {rawcab::StoredFolder({set.one})};
  stranger.files = {FileAt("one", 100, 0)};
  Put("a.cab", rawcab::Assemble(stranger));
  Result other = Extract({b});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(Contains(other.err, "is not the cabinet before it")) << other.err;
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"three"}));
}

// ---- Every cabinet inside a file ----------------------------------------------------------

// A 36-byte "MSCF" header whose fields do not hold up.
std::vector<uint8_t> StrayHeader(uint16_t version, uint32_t cbCabinet, uint16_t cFolders,
                                 uint32_t coffFiles) {
  // Fields not set here stay zero. Multi-byte values are stored low byte first, so version 0x0103
  // becomes 3 at offset 24 (minor) and 1 at offset 25 (major). Just the low byte of cFolders is
  // written; a count above 255 needs h[27] set by the caller, as `plausible` does below.
  std::vector<uint8_t> h(36, 0);
  h[0] = 'M', h[1] = 'S', h[2] = 'C', h[3] = 'F';
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<uint8_t>(cbCabinet >> (8 * i));
  for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<uint8_t>(coffFiles >> (8 * i));
  h[24] = static_cast<uint8_t>(version), h[25] = static_cast<uint8_t>(version >> 8);
  h[26] = static_cast<uint8_t>(cFolders);
  h[28] = 1;  // cFiles
  return h;
}

// Each case breaks one rule of a cabinet header. Put before a real cabinet, the stray must be
// passed over without an error; alone in a file, it must be reported as one. The usual coffFiles
// of 44 is the 36-byte header plus one 8-byte folder entry, so that field is sound except where it
// is the one under test.
TEST_F(OrbicabSalvageTest, HeadersThatDoNotHoldUpAreNotCabinets) {
  rawcab::Cabinet real;
  std::vector<uint8_t> content = Pattern(700, 4);
  real.folders = {rawcab::StoredFolder({content})};
  real.files = {FileAt("real.bin", content.size(), 0)};
  const std::vector<uint8_t> cabinet = rawcab::Assemble(real);
  struct Case {
    const char* what;
    std::vector<uint8_t> stray;
  } cases[] = {
      {"version 0.0", StrayHeader(0, 36, 1, 44)},
      {"size past the end", StrayHeader(0x0103, 0x00FFFFFF, 1, 44)},
      {"no folders", StrayHeader(0x0103, 100, 0, 44)},
      {"files past the end", StrayHeader(0x0103, 100, 1, 5000)},
      {"folder data past the end",
       [] {
         // The header claims 80 bytes, and header and folder entry take 44 of them; zeros fill the
         // rest. The size therefore holds, and what gives the stray away is the folder's data
         // offset, 65535, far beyond 80.
         std::vector<uint8_t> h = StrayHeader(0x0103, 80, 1, 44);
         std::vector<uint8_t> folder = {0xFF, 0xFF, 0, 0, 1, 0, 0, 0};  // coffCabStart 65535
         h.insert(h.end(), folder.begin(), folder.end());
         h.resize(80, 0);
         return h;
       }()},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = c.stray;
    file.insert(file.end(), cabinet.begin(), cabinet.end());
    std::string path = Put("stray.bin", file);
    Result list = Run({"list", path});
    EXPECT_EQ(list.status, 0) << c.what << ": " << list.err;
    // The real cabinet starts right where the stray ends: " @ 0x24" after a bare 36-byte header, "
    // @ 0x50" after the 80-byte case.
    EXPECT_TRUE(Contains(list.out, "Cabinet " + path + Hex(c.stray.size()) + "\n"))
        << c.what << ": " << list.out;
    Result x = Extract({path});
    EXPECT_EQ(x.status, 0) << c.what << ": " << x.err;
    EXPECT_EQ(Out("real.bin"), content) << c.what;

    // With nothing after it, the header is reported for what it is.
    std::string alone = Put("alone.cab", c.stray);
    Result bad = Run({"list", alone});
    EXPECT_EQ(bad.status, 1) << c.what;
    EXPECT_TRUE(Contains(bad.err, alone + ": ")) << c.what << ": " << bad.err;
    // Version 0.0 may be blamed just in the case that has it. The other strays carry 3 in byte 24,
    // so such a message for them would hide the true reason.
    EXPECT_FALSE(Contains(bad.err, "version 0.0") && c.stray[24] != 0) << bad.err;
  }
  Result version = Run({"list", Put("v.cab", StrayHeader(0, 36, 1, 44))});
  EXPECT_TRUE(Contains(version.err, "unsupported cabinet version 0.0")) << version.err;
}

// The bytes of a file in memory, read through the search's callback, which
// notes whether any byte was read twice (or before one read already).
class CountingBytes : public orbicab::SearchedBytes {
 public:
  // Keeps a reference, so the vector must outlive this object.
  explicit CountingBytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  int64_t ReadAt(int64_t at, void* buffer, size_t count) override {
    // An offset equal to the size is allowed and reads 0 bytes, the end of the data; one past it,
    // or a negative one, is an error. A read that runs over the end is cut short.
    if (at < 0 || at > static_cast<int64_t>(bytes_.size())) return -1;
    const size_t n = std::min(count, bytes_.size() - static_cast<size_t>(at));
    memcpy(buffer, bytes_.data() + at, n);
    // frontier_ is where the last read ended. Skipping ahead is allowed, but a read that starts
    // before it sets the flag for good: after bytes 0 to 99, a read at 64 counts as backwards, one
    // at 100 does not.
    if (at < frontier_) backwards_ = true;
    frontier_ = at + static_cast<int64_t>(n);
    total_ += n;
    ++reads_;
    return static_cast<int64_t>(n);
  }
  uint64_t total_ = 0, reads_ = 0;
  int64_t frontier_ = 0;
  bool backwards_ = false;

 private:
  const std::vector<uint8_t>& bytes_;
};

// Guards the cost of the search: a stray signature must not make it go back and read again, or a
// file full of them would take time far out of proportion to its size. Offsets and lengths are
// checked too, so speed cannot be bought by missing a cabinet.
TEST_F(OrbicabSalvageTest, TheSearchReadsEachByteOnceWhateverStraySignaturesItMeets) {
  rawcab::Cabinet real;
  real.folders = {rawcab::StoredFolder({Pattern(3000, 7)})};
  real.files = {FileAt("real.bin", 3000, 0)};
  const std::vector<uint8_t> cabinet = rawcab::Assemble(real);
  // A header that holds up but for its folder entries: every check reads
  // 8000 bytes of folder table, across the next candidates.
  auto plausible = [](uint32_t cbCabinet) {
    // 1000 folders is 0x03E8: StrayHeader stores 0xE8 and the next line adds the 3. At 8 bytes an
    // entry the table takes 8000 bytes, which puts the file entries at 8036. As strays lie 4096
    // bytes apart, each table runs over the header of the next one.
    std::vector<uint8_t> h = StrayHeader(0x0103, cbCabinet, 1000 & 0xFF, 36 + 8000);
    h[27] = 1000 >> 8;
    h.resize(36 + 8, 0);
    h[36 + 4] = 1;  // one data block, at offset 0: inside the header
    h.resize(4096, 'x');
    return h;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<int64_t> found;
  };
  std::vector<Case> cases;
  {
    Case c{"3 MiB of MSCF", {}, {}};
    // 786432 signatures in a row, so every fourth byte starts a candidate. In most of them the
    // size field itself reads "MSCF", over a thousand million bytes, which is far more than the
    // file holds.
    for (int i = 0; i < 3 * 1024 * 1024 / 4; ++i) c.file.insert(c.file.end(), {'M', 'S', 'C', 'F'});
    c.found = {static_cast<int64_t>(c.file.size())};
    c.file.insert(c.file.end(), cabinet.begin(), cabinet.end());
    cases.push_back(c);
  }
  {
    Case c{"plausible headers, a cabinet among them", {}, {}};
    // The total must be known before the file is built, because each stray claims to reach exactly
    // to the end of the file: its size is the total less its own offset. A claim past the end
    // would be refused before the folder table mattered. The ASSERT_EQ below confirms the sum.
    const size_t strays = 600, total = 2 * strays * 4096 + 2 * cabinet.size();
    for (size_t i = 0; i < strays; ++i) {
      std::vector<uint8_t> h = plausible(static_cast<uint32_t>(total - c.file.size()));
      c.file.insert(c.file.end(), h.begin(), h.end());
    }
    c.found.push_back(static_cast<int64_t>(c.file.size()));
    c.file.insert(c.file.end(), cabinet.begin(), cabinet.end());
    for (size_t i = 0; i < strays; ++i) {
      std::vector<uint8_t> h = plausible(static_cast<uint32_t>(total - c.file.size()));
      c.file.insert(c.file.end(), h.begin(), h.end());
    }
    c.found.push_back(static_cast<int64_t>(c.file.size()));
    c.file.insert(c.file.end(), cabinet.begin(), cabinet.end());
    ASSERT_EQ(c.file.size(), total);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    CountingBytes bytes(c.file);
    const int64_t size = static_cast<int64_t>(c.file.size());
    std::vector<orbicab::FoundCabinet> found = orbicab::SearchForCabinets(bytes, size);
    std::vector<int64_t> offsets;
    for (const orbicab::FoundCabinet& f : found) {
      offsets.push_back(f.offset);
      EXPECT_EQ(f.length, static_cast<int64_t>(cabinet.size())) << c.what;
    }
    EXPECT_EQ(offsets, c.found) << c.what;
    EXPECT_FALSE(bytes.backwards_) << c.what;
    EXPECT_LE(bytes.total_, c.file.size()) << c.what;
    // One read per MiB, plus two to spare: the first case, just over 3 MiB, may take 5 reads, and
    // the second, about 4.7 MiB, may take 6.
    EXPECT_LE(bytes.reads_, c.file.size() / (1 << 20) + 2) << c.what;  // in large pieces

    // The same bytes go through the command as well. In the second case both cabinets hold
    // "real.bin", and extracting the name twice must still end with status 0.
    std::string path = Put("strays.bin", c.file);
    Result x = Extract({path});
    EXPECT_EQ(x.status, 0) << c.what << ": " << x.err;
    EXPECT_EQ(Out("real.bin"), Pattern(3000, 7)) << c.what;
  }
}

// The two cabinets have no set in common and are simply joined end to end, so the second must be
// found at the offset where the first one ends.
TEST_F(OrbicabSalvageTest, ConcatenatedCabinetsAreAllRead) {
  std::vector<uint8_t> first = cabwriter::WriteSingleCabinet(
      {stamped::Entry("first.txt", Pattern(5000, 5))}, cabwriter::Method{cabwriter::Method::Mszip});
  std::vector<uint8_t> second = cabwriter::WriteSingleCabinet(
      {stamped::Entry("second.txt", Pattern(6000, 6))}, cabwriter::Method{});
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  std::string path = Put("both.cab", both);
  Result list = Run({"list", path});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "Cabinet " + path + Hex(0) + "\n")) << list.out;
  EXPECT_TRUE(Contains(list.out, "Cabinet " + path + Hex(first.size()) + "\n")) << list.out;
  Result test = Run({"test", path});
  EXPECT_EQ(test.status, 0) << test.err;
  // Two cabinets in the file, two lines of output.
  EXPECT_EQ(std::count(test.out.begin(), test.out.end(), '\n'), 2) << test.out;
  Result x = Extract({path});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(Out("first.txt"), Pattern(5000, 5));
  EXPECT_EQ(Out("second.txt"), Pattern(6000, 6));
}

// ---- Damaged cabinets, with and without -f -------------------------------------------------

// Folder 0 (MSZIP): "a" in block 0, "b" across blocks 0 and 1, "c" in
// block 1; folder 1 (stored): "d".  `damage` spoils block 1.
struct DamagedCabinet {
  std::vector<uint8_t> a = Pattern(1000, 7), b = Pattern(1000, 8), c = Pattern(300, 9),
                       d = Pattern(400, 10);
  std::vector<uint8_t> bytes;
  enum Damage { kChecksum, kUndecodable } damage;
  explicit DamagedCabinet(Damage how) : damage(how) {
    // Block 0 decodes to 1500 bytes, "a" and the first 500 of "b"; block 1 to 800, the other 500
    // of "b" and the 300 of "c". In the folder "b" therefore starts at 1000 and "c" at 2000.
    std::vector<uint8_t> block0 = a, block1(b.begin() + 500, b.end());
    block0.insert(block0.end(), b.begin(), b.begin() + 500);
    block1.insert(block1.end(), c.begin(), c.end());
    rawcab::Folder zip{1, {}, {MszipStored(block0), MszipStored(block1)}, {}};
    // The data stays right and just the checksum is wrong, so a reader that decodes the block
    // anyway gets the true bytes.
    if (how == kChecksum) zip.blocks[1].csum = 0x0BADC0DEu;
    // Changes the header bits from 001 to 111: still the final block, but of type 3, which Deflate
    // does not define. Nothing can be decoded from this block, with or without -f.
    if (how == kUndecodable) zip.blocks[1].data[2] = 0x07;  // a reserved Deflate block type
    rawcab::Cabinet cab;
    cab.folders = {zip, rawcab::StoredFolder({d})};
    cab.files = {FileAt("a", 1000, 0), FileAt("b", 1000, 1000), FileAt("c", 300, 2000),
                 FileAt("d", 400, 0, 1)};
    bytes = rawcab::Assemble(cab);
  }
};

// The first 500 bytes of "b" decode well, yet without -f no partial file may stay behind. "d"
// survives because damage in one folder does not reach another.
TEST_F(OrbicabSalvageTest, WithoutSalvageTheDamageEndsItsFileAndFolder) {
  for (auto how : {DamagedCabinet::kChecksum, DamagedCabinet::kUndecodable}) {
    DamagedCabinet cab(how);
    std::string path = Put("d.cab", cab.bytes);
    Result x = Extract({path});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"a", "d"})) << x.err;
    EXPECT_EQ(Out("a"), cab.a);
    EXPECT_EQ(Out("d"), cab.d);
    EXPECT_TRUE(Contains(x.err, "'b': ")) << x.err;
    EXPECT_TRUE(Contains(x.err, "'c': not extracted")) << x.err;
  }
}

TEST_F(OrbicabSalvageTest, TheSummaryCountsTheFileWhoseBlockFailed) {
  // Without -f, b (whose second part is in the bad block) and c (after it)
  // are lost: both are in the summary, b first, with any number of jobs.
  for (auto how : {DamagedCabinet::kChecksum, DamagedCabinet::kUndecodable}) {
    DamagedCabinet cab(how);
    std::string path = Put("d.cab", cab.bytes);
    for (const char* jobs : {"-j1", "-j4"}) {
      for (bool extract : {false, true}) {
        Result x = extract ? Extract({jobs, path}) : Run({"test", jobs, path});
        EXPECT_EQ(x.status, 1);
        const std::string summary = "orbicab: 2 files damaged or not extracted:\n";
        const size_t at = x.err.find(summary);
        ASSERT_NE(at, std::string::npos) << jobs << "\n" << x.err;
        // Reads what follows the heading line by line. The third getline must fail, so the summary
        // holds these two entries and nothing is printed after it.
        std::istringstream lines(x.err.substr(at + summary.size()));
        std::string b, c, more;
        std::getline(lines, b);
        std::getline(lines, c);
        // rfind with position 0 tests for a prefix. The reason given for "b" depends on the kind
        // of damage, so it is left open; the line for "c" is the same for both and is compared
        // whole.
        EXPECT_EQ(b.rfind("orbicab:   'b' (" + path + "): ", 0), 0u) << jobs << "\n" << x.err;
        EXPECT_EQ(c, "orbicab:   'c' (" + path +
                         "): not extracted: it lies after a damaged data block of its folder")
            << jobs << "\n"
            << x.err;
        EXPECT_FALSE(std::getline(lines, more)) << jobs << "\n" << x.err;
      }
    }
  }
}

TEST_F(OrbicabSalvageTest, SalvageDecodesBadChecksumsAndKeepsGoodPrefixes) {
  DamagedCabinet mismatch(DamagedCabinet::kChecksum);
  std::string path = Put("m.cab", mismatch.bytes);
  for (const char* flag : {"-f", "--salvage"}) {
    Result x = Extract({flag, path});
    // The status stays 1 although all four files come out whole: with a checksum that does not
    // match, the tool cannot vouch for "b" and "c", and it counts both as damaged.
    EXPECT_EQ(x.status, 1) << flag;
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"a", "b", "c", "d"})) << x.err;
    // The stored bytes were right after all: the checksum alone was wrong.
    EXPECT_EQ(Out("b"), mismatch.b);
    EXPECT_EQ(Out("c"), mismatch.c);
    EXPECT_TRUE(Contains(x.err, "'b': damaged: a data block's checksum does not match")) << x.err;
    EXPECT_TRUE(Contains(x.err, "2 files damaged or not extracted:")) << x.err;
  }

  DamagedCabinet broken(DamagedCabinet::kUndecodable);
  path = Put("u.cab", broken.bytes);
  Result x = Extract({"-f", path});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"a", "b", "d"})) << x.err;
  // Block 0 ends at 1500 and "b" starts at 1000, so 500 bytes are good. "c" lies entirely in the
  // bad block and has no good prefix, so no file is made for it.
  EXPECT_EQ(Out("b"), std::vector<uint8_t>(broken.b.begin(), broken.b.begin() + 500));
  EXPECT_EQ(Out("d"), broken.d);
  EXPECT_TRUE(Contains(x.err, "'b': damaged (corrupt compressed data): the first 500 bytes"))
      << x.err;
  EXPECT_TRUE(Contains(x.err, "'c': not extracted")) << x.err;
  EXPECT_TRUE(Contains(x.err, "2 files damaged or not extracted:\n")) << x.err;

  Result t = Run({"test", "-f", path});
  EXPECT_EQ(t.status, 1);
  // "a" and "d" are the two; a file that -f could save just in part does not count as OK.
  EXPECT_TRUE(Contains(t.out, "2 files OK")) << t.out;
}

TEST_F(OrbicabSalvageTest, ABlockSplitAcrossCabinetsIsDamagedByEitherPiece) {
  // "two" is one block cut in two: 50 bytes at the end of a.cab, 70 at the
  // start of b.cab.
  std::vector<uint8_t> one = Pattern(100, 14), two = Pattern(120, 15), three = Pattern(30, 16);
  for (int badPiece : {0, 1}) {
    // The first piece gives an uncompressed size of 0, which marks a block that goes on in the
    // next cabinet; the last piece gives the size of the whole, 120. Each piece has a checksum of
    // its own, so the test spoils one and then the other.
    rawcab::Block first{{two.begin(), two.begin() + 50}, 0, {}, true, {}};
    rawcab::Block second{{two.begin() + 50, two.end()}, 120, {}, true, {}};
    (badPiece == 0 ? first : second).csum = 0x0BADC0DEu;
    rawcab::Cabinet a;
    a.nextCabinet = "b.cab";
    a.nextDisk = "";
    a.folders = {rawcab::Folder{0, {}, {rawcab::StoredBlock(one), first}, {}}};
    a.files = {FileAt("one", 100, 0), FileAt("two", 120, 100, 0xFFFE)};
    rawcab::Cabinet b;
    b.iCabinet = 1;
    b.prevCabinet = "a.cab";
    b.prevDisk = "";
    b.folders = {rawcab::Folder{0, {}, {second}, {}}, rawcab::StoredFolder({three})};
    b.files = {FileAt("two", 120, 100, 0xFFFD), FileAt("three", 30, 0, 1)};
    Put("a.cab", rawcab::Assemble(a));
    std::string path = Put("b.cab", rawcab::Assemble(b));

    Result plain = Extract({path});
    EXPECT_EQ(plain.status, 1) << badPiece;
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"one", "three"})) << plain.err;
    Result x = Extract({"-f", path});
    EXPECT_EQ(x.status, 1) << badPiece;
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"one", "three", "two"})) << x.err;
    // The bytes of both pieces are intact, so -f must give all 120 whichever checksum is wrong.
    EXPECT_EQ(Out("two"), two) << badPiece;
    EXPECT_TRUE(Contains(x.err, "'two': damaged: a data block's checksum")) << x.err;
    // "two" is listed in both cabinets but must be counted once.
    EXPECT_TRUE(Contains(x.err, "1 file damaged or not extracted:")) << x.err;
  }
}

TEST_F(OrbicabSalvageTest, ATruncatedCabinetGivesEveryFileBeforeTheCut) {
  std::vector<uint8_t> x = Pattern(10000, 11), y = Pattern(10000, 12), z = Pattern(30000, 13);
  rawcab::Cabinet cab;
  cab.folders = {rawcab::StoredFolder({x, y, z})};  // blocks of 32768 and 17232 bytes
  cab.files = {FileAt("x", 10000, 0), FileAt("y", 10000, 10000), FileAt("z", 30000, 20000)};
  std::vector<uint8_t> bytes = rawcab::Assemble(cab);
  // The headers still promise the full length. "x" and "y" end at 20000, inside the first block,
  // and do not depend on the cut.
  bytes.resize(bytes.size() - 5000);  // inside the second block
  std::string path = Put("cut.cab", bytes);
  Result plain = Extract({path});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"x", "y"})) << plain.err;
  EXPECT_EQ(Out("y"), y);
  Result salvaged = Extract({"-f", path});
  EXPECT_EQ(salvaged.status, 1);
  EXPECT_EQ(OutNames(), (std::vector<std::string>{"x", "y", "z"})) << salvaged.err;
  // "z" starts at 20000 and the first block ends at 32768, which leaves 12768 bytes. The 12232
  // bytes still present of the second block are not used, as the block is incomplete.
  EXPECT_EQ(Out("z"), std::vector<uint8_t>(z.begin(), z.begin() + 12768));
  EXPECT_TRUE(Contains(salvaged.err, "'z': damaged")) << salvaged.err;
}

TEST_F(OrbicabSalvageTest, ALargeFileCutShortIsKeptAtTheLengthItGot) {
  // Large files get their disk space ahead of the bytes: what -f keeps of
  // one is as long as the bytes that came, with or without -j.
  const std::vector<uint8_t> big = Pattern(1500000, 17);
  rawcab::Cabinet cab;
  cab.folders = {rawcab::StoredFolder({big})};
  cab.files = {FileAt("big", static_cast<uint32_t>(big.size()), 0)};
  std::vector<uint8_t> bytes = rawcab::Assemble(cab);
  // Blocks are counted from 0 here. The cut takes the last block (25440 bytes), the 20 full ones
  // before it and part of block 24, each with its 8-byte header, so blocks 0 to 23 remain whole.
  bytes.resize(bytes.size() - 700000);  // inside block 24 of 46
  const std::string path = Put("cut.cab", bytes);
  for (const char* jobs : {"-j1", "-j4"}) {
    Result salvaged = Extract({"-f", jobs, path});
    EXPECT_EQ(salvaged.status, 1) << jobs;
    const std::vector<uint8_t> kept = Out("big");
    // 786432 bytes. A file left at the space set aside for it, 1500000 bytes, would fail here.
    EXPECT_EQ(kept.size(), 24u * 32768) << jobs;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), big.begin())) << jobs;
    EXPECT_TRUE(Contains(salvaged.err, "'big': damaged")) << salvaged.err;
  }
}

}  // namespace
