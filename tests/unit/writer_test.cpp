// writer_test.cpp: the cabinet writer and mkcab, checked against the format.
//
// The cabinets are read back by a small parser of this file's own, written
// from the format's layout with literal offsets (not the shared constants),
// so a wrong constant or a misplaced field shows.  MSZIP blocks are decoded
// with zlib's inflate.  Sets are rebuilt from their cabinets by following
// each continued folder into the next cabinet, and checked against the rules
// a reader relies on.  mkcab is run as a program (on the build machine).
#include <zlib.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cab/cab.h"
#include "gtest/gtest.h"
#include "tests/support/engine_run.h"
#include "tests/support/test_io.h"
#include "writer/cab_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cabwriter::CabinetImage;
using cabwriter::CabinetOptions;
using cabwriter::FileEntry;
using cabwriter::FolderEntry;
using cabwriter::Method;

// ---- An independent reader of the layout --------------------------------

uint32_t U16(const Bytes& b, size_t at) {
  // Little-endian. Reading past the end throws, so a cabinet cut short or an offset gone wrong
  // fails the test and does not read outside the vector.
  if (at + 2 > b.size()) throw std::out_of_range("u16 at " + std::to_string(at));
  return b[at] | (b[at + 1] << 8);
}
uint32_t U32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("u32 at " + std::to_string(at));
  // The top byte is widened to unsigned first; as a plain int, a byte of 0x80 or more shifted by
  // 24 would not fit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
// Reads up to the terminating zero and moves the caller's position past it, so that successive
// calls read successive fields. A string that runs to the end of the data without a zero throws.
std::string Str(const Bytes& b, size_t& at) {
  std::string s;
  while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
  if (at >= b.size()) throw std::out_of_range("unterminated string");
  ++at;
  return s;
}

// A data block as it stands in a cabinet. RebuildSet also uses it for a block joined from pieces;
// there data and cbUncomp are brought up to date, while csum, cbData, offset and reserve stay
// those of the first piece. A cbUncomp of 0 means that the block goes on in the next cabinet.
struct PBlock {
  uint32_t offset, csum, cbData, cbUncomp;
  Bytes reserve, data;
};
// coffCabStart counts from the start of the cabinet, and ParseCab requires it to be exactly where
// the previous folder's data ended.
struct PFolder {
  uint32_t coffCabStart, cCFData, typeCompress;
  Bytes reserve;
  std::vector<PBlock> blocks;
};
// uoff counts in the folder's uncompressed data, from where the folder began, even if that was in
// an earlier cabinet. iFolder is an index into the folder table or one of the three continuation
// marks defined further down.
struct PFile {
  uint32_t cbFile, uoff, iFolder, date, time, attribs;
  std::string name;
};
struct PCab {
  uint32_t cbCabinet, coffFiles, version, cFolders, cFiles, flags, setID, iCabinet;
  bool reserveField = false;
  // These stay 0 when the cabinet has no reserve field, so the parsing below can add them without
  // asking.
  uint32_t cbCFHeader = 0, cbCFFolder = 0, cbCFData = 0;
  Bytes headerReserve;
  std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
  // Not a field of the format: the position the parser had reached when the folder entries began,
  // kept so that tests can check the size of all that comes before them.
  size_t folderTable = 0;
  std::vector<PFolder> folders;
  std::vector<PFile> files;
};

// Walks the cabinet with a single position, at, which every part moves forward by its own size.
// Stored offsets are compared with that position and never jumped to, so a gap, an overlap or a
// wrong size anywhere makes the parse throw.
PCab ParseCab(const Bytes& b) {
  PCab c;
  if (b.size() < 36 || b[0] != 'M' || b[1] != 'S' || b[2] != 'C' || b[3] != 'F') {
    throw std::runtime_error("no MSCF header");
  }
  if (U32(b, 4) != 0 || U32(b, 12) != 0 || U32(b, 20) != 0) {
    throw std::runtime_error("reserved header fields not zero");
  }
  c.cbCabinet = U32(b, 8);
  c.coffFiles = U32(b, 16);
  c.version = U16(b, 24);
  c.cFolders = U16(b, 26);
  c.cFiles = U16(b, 28);
  c.flags = U16(b, 30);
  c.setID = U16(b, 32);
  c.iCabinet = U16(b, 34);
  size_t at = 36;
  // The optional parts come in a fixed order: reserve sizes and header reserve, then the previous
  // names, then the next names. Reading them in another order would shift everything after them.
  if (c.flags & 4) {
    c.reserveField = true;
    c.cbCFHeader = U16(b, at);
    // The two smaller sizes are single bytes, unlike the header's, which takes two.
    c.cbCFFolder = b.at(at + 2);
    c.cbCFData = b.at(at + 3);
    at += 4;
    if (at + c.cbCFHeader > b.size()) throw std::out_of_range("header reserve");
    c.headerReserve.assign(b.begin() + at, b.begin() + at + c.cbCFHeader);
    at += c.cbCFHeader;
  }
  if (c.flags & 1) {
    c.prevCabinet = Str(b, at);
    c.prevDisk = Str(b, at);
  }
  if (c.flags & 2) {
    c.nextCabinet = Str(b, at);
    c.nextDisk = Str(b, at);
  }
  c.folderTable = at;
  for (uint32_t i = 0; i < c.cFolders; ++i) {
    PFolder f;
    f.coffCabStart = U32(b, at);
    f.cCFData = U16(b, at + 4);
    f.typeCompress = U16(b, at + 6);
    at += 8;
    if (at + c.cbCFFolder > b.size()) throw std::out_of_range("folder reserve");
    f.reserve.assign(b.begin() + at, b.begin() + at + c.cbCFFolder);
    at += c.cbCFFolder;
    c.folders.push_back(f);
  }
  // Must hold before any file is read, since the loop below goes on from at and not from
  // coffFiles.
  if (at != c.coffFiles) throw std::runtime_error("file table is not right after the folders");
  for (uint32_t i = 0; i < c.cFiles; ++i) {
    PFile f;
    f.cbFile = U32(b, at);
    f.uoff = U32(b, at + 4);
    f.iFolder = U16(b, at + 8);
    f.date = U16(b, at + 10);
    f.time = U16(b, at + 12);
    f.attribs = U16(b, at + 14);
    at += 16;
    f.name = Str(b, at);
    c.files.push_back(f);
  }
  // Data blocks follow the file table, folder after folder, without gaps.
  for (PFolder& f : c.folders) {
    // A folder without blocks has no data to start anywhere, so its offset is not checked.
    if (f.cCFData == 0) continue;
    if (f.coffCabStart != at) throw std::runtime_error("folder data not where expected");
    for (uint32_t k = 0; k < f.cCFData; ++k) {
      PBlock blk;
      blk.offset = static_cast<uint32_t>(at);
      blk.csum = U32(b, at);
      blk.cbData = U16(b, at + 4);
      blk.cbUncomp = U16(b, at + 6);
      at += 8;
      // Covers both the reserve and the data, so the two copies below stay inside the cabinet.
      if (at + c.cbCFData + blk.cbData > b.size()) throw std::out_of_range("block data");
      blk.reserve.assign(b.begin() + at, b.begin() + at + c.cbCFData);
      at += c.cbCFData;
      blk.data.assign(b.begin() + at, b.begin() + at + blk.cbData);
      at += blk.cbData;
      f.blocks.push_back(blk);
    }
  }
  if (at != b.size()) throw std::runtime_error("bytes after the last block");
  return c;
}

// The checksum rule, restated byte by byte.
uint32_t RefChecksum(const Bytes& bytes, uint32_t seed) {
  // Whole groups of four bytes go in with the first byte lowest, but the one to three bytes left
  // over go in with the first byte highest. "abc" therefore gives 0x00616263, where the start of
  // "abcd" would put 0x61 at the bottom.
  uint32_t v = seed;
  size_t whole = bytes.size() / 4 * 4;
  for (size_t i = 0; i < whole; ++i) v ^= uint32_t{bytes[i]} << (8 * (i % 4));
  size_t left = bytes.size() - whole;
  for (size_t j = 0; j < left; ++j) v ^= uint32_t{bytes[whole + j]} << (8 * (left - 1 - j));
  return v;
}

// The data is summed first and its result seeds the sum over the two sizes and the reserve. For
// "abc" stored in 3 bytes, 0x00616263 is combined with 0x00030003 to give 0x00626260. The reserve
// follows the four size bytes directly, so its odd bytes at the end fall under the leftover rule.
uint32_t RefBlockCsum(const PBlock& blk) {
  Bytes fields = {static_cast<uint8_t>(blk.cbData), static_cast<uint8_t>(blk.cbData >> 8),
                  static_cast<uint8_t>(blk.cbUncomp), static_cast<uint8_t>(blk.cbUncomp >> 8)};
  fields.insert(fields.end(), blk.reserve.begin(), blk.reserve.end());
  return RefChecksum(fields, RefChecksum(blk.data, 0));
}

// Decodes one MSZIP block with zlib, the folder's output so far as history.
Bytes InflateMszip(const Bytes& block, const Bytes& history, size_t expected) {
  if (block.size() < 2 || block[0] != 'C' || block[1] != 'K') {
    throw std::runtime_error("MSZIP block without CK");
  }
  z_stream s{};
  // Negative window bits ask zlib for raw Deflate with a 32 KiB window, as the block carries no
  // zlib header or trailer after its CK.
  if (inflateInit2(&s, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  if (!history.empty()) {
    // Each block is a Deflate stream of its own that may still refer to earlier output, at most
    // 32768 bytes back. The dictionary is therefore the end of the history, not its beginning.
    size_t n = std::min<size_t>(history.size(), 32768);
    if (inflateSetDictionary(&s, history.data() + history.size() - n, static_cast<uInt>(n)) !=
        Z_OK) {
      inflateEnd(&s);
      throw std::runtime_error("inflateSetDictionary");
    }
  }
  // One byte more than expected leaves room for a block that is too long to show itself, either by
  // filling that byte or by not reaching the end of its stream.
  Bytes out(expected + 1);
  s.next_in = const_cast<Bytef*>(block.data() + 2);
  s.avail_in = static_cast<uInt>(block.size() - 2);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&s, Z_FINISH);
  // Both counts are taken before inflateEnd and checked after it, so that the stream is released
  // whichever check throws.
  size_t produced = out.size() - s.avail_out;
  uInt leftIn = s.avail_in;
  inflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("MSZIP block does not end its stream");
  if (leftIn != 0) throw std::runtime_error("bytes after the final Deflate block");
  if (produced != expected) throw std::runtime_error("MSZIP block has the wrong length");
  out.resize(produced);
  return out;
}

// Decodes a chain of whole blocks (split pieces already joined).
Bytes DecodeFolder(uint32_t typeCompress, const std::vector<PBlock>& blocks) {
  // The output grows block by block and is itself the history handed to the next MSZIP block, so
  // the blocks have to come in order and from the folder's first.
  Bytes out;
  for (const PBlock& blk : blocks) {
    // A size of 0 here would be a piece of a split block that was never joined to its rest.
    if (blk.cbUncomp == 0 || blk.cbUncomp > 32768) throw std::runtime_error("bad cbUncomp");
    Bytes part;
    // The low four bits name the method; the bits above carry parameters, such as the window size
    // in 0x0F03. Only stored and MSZIP folders can be read back here, so the Quantum and LZX tests
    // compare cabinet bytes instead.
    if ((typeCompress & 15) == 0) {
      part = blk.data;
      if (part.size() != blk.cbUncomp) throw std::runtime_error("stored cbData != cbUncomp");
    } else if ((typeCompress & 15) == 1) {
      part = InflateMszip(blk.data, out, blk.cbUncomp);
    } else {
      throw std::runtime_error("unexpected method");
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// ---- Helpers ----------------------------------------------------------------

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  // The standard fixes the sequence of mt19937 for a given seed, so tests can ask for the same
  // bytes again instead of keeping them.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Compressible, but not trivially: words drawn from a small vocabulary.
Bytes WordyBytes(size_t n, uint32_t seed) {
  static const char* kWords[] = {"orbit ", "vane ",   "setup ", "cabinet ", "folder ",
                                 "block ", "screen ", "saver ", "\r\n",     "0123 "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    // The divisor has to match the number of words in the table above.
    const char* w = kWords[rng() % 10];
    b.insert(b.end(), w, w + strlen(w));
  }
  // The last word usually runs over the size and is cut there.
  b.resize(n);
  return b;
}

// The default date and time are 2025-01-01, 12:00:00 in the DOS packing: (45 << 9) | (1 << 5) | 1
// is 0x5A21, and 12 << 11 is 0x6000. The attribute is the archive bit.
FileEntry MakeFile(const std::string& name, Bytes data, uint16_t date = 0x5A21,
                   uint16_t time = 0x6000, uint16_t attribs = 0x20) {
  FileEntry f;
  f.name = name;
  f.data = std::move(data);
  f.date = date;
  f.time = time;
  f.attribs = attribs;
  return f;
}

// Sets the kind alone. A method that needs more, such as a window size or a level, is assigned
// afterwards through Method::Parse or its fields.
FolderEntry MakeFolder(Method::Kind kind, std::vector<FileEntry> files) {
  FolderEntry f;
  f.method.kind = kind;
  f.files = std::move(files);
  return f;
}

// ---- Sets rebuilt the way a reader walks them ------------------------------

constexpr uint32_t kFromPrev = 0xFFFD, kToNext = 0xFFFE, kPrevAndNext = 0xFFFF;

// A file that spans a whole cabinet carries the combined mark and answers yes both here and in
// IsToNext.
bool IsFromPrev(uint32_t iFolder) {
  return iFolder == kFromPrev || iFolder == kPrevAndNext;
}
bool IsToNext(uint32_t iFolder) {
  return iFolder == kToNext || iFolder == kPrevAndNext;
}

struct RebuiltSet {
  std::vector<PCab> cabs;
  // Keyed by name alone, so the files of one set need different names; otherwise two files would
  // be compared as if they were listings of the same one.
  std::map<std::string, Bytes> files;  // every file's bytes
  // Counts blocks that were put together again, not the cuts made: a block spread over five
  // cabinets adds one.
  int splitBlocks = 0;
};

// Checks the rules a reader relies on and extracts every file.
RebuiltSet RebuildSet(const std::vector<CabinetImage>& images, uint32_t limit) {
  // Works in stages: parse all cabinets, join their folders and blocks into logical folders while
  // checking each cabinet against its neighbours, decode those folders, and last cut out the
  // files. Decoding has to wait for the joining, since a piece of a split block cannot be decoded
  // alone. Most checks are EXPECTs, so one run reports several broken rules, and the code after
  // them must cope with the broken case.
  RebuiltSet set;
  for (const CabinetImage& image : images) set.cabs.push_back(ParseCab(image.bytes));
  const size_t n = set.cabs.size();

  // Logical folders: each cabinet's folders, where a cabinet's last folder
  // continues as the next cabinet's first when the next one has files marked
  // continued-from-previous.
  struct Logical {
    uint32_t typeCompress;
    std::vector<PBlock> blocks;  // whole blocks, split pieces joined
    Bytes data;
  };
  std::vector<Logical> logical;
  // Folders of several cabinets can lead to the same logical folder, which is how a file listed in
  // three cabinets is found in the same data each time.
  std::vector<std::vector<size_t>> folderMap(n);  // cabinet, folder -> logical
  // What the previous cabinet's file list promised. It is compared with what this cabinet's list
  // says, and decides whether the first folder here is new or goes on.
  bool pendingContinue = false;
  for (size_t k = 0; k < n; ++k) {
    const PCab& c = set.cabs[k];
    EXPECT_EQ(c.version, 0x0103u);
    EXPECT_EQ(c.iCabinet, k);
    EXPECT_EQ(c.setID, set.cabs[0].setID);
    EXPECT_EQ(c.cbCabinet, images[k].bytes.size());
    EXPECT_LE(images[k].bytes.size(), limit) << "cabinet " << k;
    EXPECT_EQ((c.flags & 1) != 0, k > 0) << "PREV flag of cabinet " << k;
    EXPECT_EQ((c.flags & 2) != 0, k + 1 < n) << "NEXT flag of cabinet " << k;
    if (k + 1 < n) {
      EXPECT_EQ(c.nextCabinet, images[k + 1].name);
      EXPECT_EQ(set.cabs[k + 1].prevCabinet, images[k].name);
      // Both name cabinet k's disk.
      if (k > 0) {
        EXPECT_EQ(set.cabs[k + 1].prevDisk, set.cabs[k - 1].nextDisk);
      }
    }
    bool lastContinues = false;
    for (const PFile& f : c.files) lastContinues |= IsToNext(f.iFolder);
    bool firstContinued = false;
    for (const PFile& f : c.files) firstContinued |= IsFromPrev(f.iFolder);
    EXPECT_EQ(firstContinued, pendingContinue) << "cabinet " << k;

    for (size_t fi = 0; fi < c.folders.size(); ++fi) {
      const PFolder& folder = c.folders[fi];
      // Only a cabinet's first folder can continue an earlier one.
      bool continuation = fi == 0 && pendingContinue;
      if (!continuation) {
        logical.push_back({folder.typeCompress, {}, {}});
      } else {
        EXPECT_EQ(folder.typeCompress, logical.back().typeCompress);
      }
      // Recorded before the blocks are read, so that a folder without any blocks has its place in
      // the map as well.
      folderMap[k].push_back(logical.size() - 1);
      Logical& lf = logical.back();
      for (size_t bi = 0; bi < folder.blocks.size(); ++bi) {
        const PBlock& blk = folder.blocks[bi];
        EXPECT_EQ(blk.csum, RefBlockCsum(blk)) << "cabinet " << k << " block " << bi;
        // A continued folder need not continue inside a block. The first block is joined only when
        // the last one collected is still open, with cbUncomp 0; otherwise the cut fell between
        // two blocks and this one is added as a whole.
        if (continuation && bi == 0 && !lf.blocks.empty() && lf.blocks.back().cbUncomp == 0) {
          // A later piece joins the earlier ones; the last carries the whole
          // block's cbUncomp.  A middle piece (cbUncomp 0 again) is all its
          // cabinet holds.
          lf.blocks.back().data.insert(lf.blocks.back().data.end(), blk.data.begin(),
                                       blk.data.end());
          // Stays 0 after a middle piece, which keeps the block open for the cabinet after this
          // one.
          lf.blocks.back().cbUncomp = blk.cbUncomp;
          if (blk.cbUncomp != 0) {
            ++set.splitBlocks;
          } else {
            EXPECT_TRUE(lastContinues && c.folders.size() == 1 && folder.blocks.size() == 1)
                << "middle piece in cabinet " << k;
          }
          continue;
        }
        if (blk.cbUncomp == 0) {
          // A first piece is the last block of the cabinet's last folder.
          EXPECT_TRUE(lastContinues && fi + 1 == c.folders.size() && bi + 1 == folder.blocks.size())
              << "cabinet " << k << " block " << bi;
        }
        lf.blocks.push_back(blk);
      }
    }
    // After the last cabinet this must be false, which is checked once the loop has ended.
    pendingContinue = lastContinues;

    // The file list: continued-from entries first, continued-to entries last
    // and in the last folder, and the next cabinet's head repeats the tail.
    bool seenOther = false;
    for (const PFile& f : c.files) {
      if (IsFromPrev(f.iFolder)) {
        EXPECT_FALSE(seenOther) << f.name << ": continued entry after others in cabinet " << k;
      } else {
        seenOther = true;
      }
      if (!IsFromPrev(f.iFolder) && !IsToNext(f.iFolder)) {
        EXPECT_LT(f.iFolder, c.cFolders) << f.name;
      }
    }
    std::vector<std::string> tail;
    bool inTail = false;
    // Once an entry is marked as continuing, the entries after it must be as well. The names are
    // collected in order, because the next cabinet has to open with the same ones.
    for (const PFile& f : c.files) {
      if (IsToNext(f.iFolder)) {
        inTail = true;
        tail.push_back(f.name);
      } else {
        EXPECT_FALSE(inTail) << f.name << ": entry after a continued-to entry in cabinet " << k;
      }
    }
    if (!tail.empty()) {
      EXPECT_LT(k + 1, n);
      // The EXPECT above does not stop the test, so this guard keeps the index inside the set.
      if (k + 1 < n) {
        const PCab& next = set.cabs[k + 1];
        EXPECT_GE(next.files.size(), tail.size());
        for (size_t i = 0; i < tail.size() && i < next.files.size(); ++i) {
          EXPECT_EQ(next.files[i].name, tail[i]);
          EXPECT_TRUE(IsFromPrev(next.files[i].iFolder));
        }
      }
    }
  }
  EXPECT_FALSE(pendingContinue) << "the last cabinet continues";

  for (Logical& lf : logical) lf.data = DecodeFolder(lf.typeCompress, lf.blocks);

  // Every listing of a file gives the same bytes.
  for (size_t k = 0; k < n; ++k) {
    const PCab& c = set.cabs[k];
    for (const PFile& f : c.files) {
      // A continued-from mark, the combined one included, means the cabinet's first folder, and a
      // continued-to mark its last. In a cabinet without folders the subtraction wraps to a huge
      // index, which the check below catches.
      size_t folderIndex = IsFromPrev(f.iFolder)  ? 0
                           : f.iFolder == kToNext ? c.folders.size() - 1
                                                  : f.iFolder;
      EXPECT_LT(folderIndex, c.folders.size());
      if (folderIndex >= c.folders.size()) continue;
      const Bytes& data = logical[folderMap[k][folderIndex]].data;
      // Added in 64 bits, as two 32 bit values near their maximum would wrap and look small. The
      // bound is the whole logical folder, since a continued file's bytes lie partly in other
      // cabinets.
      EXPECT_LE(uint64_t{f.uoff} + f.cbFile, data.size()) << f.name;
      if (uint64_t{f.uoff} + f.cbFile > data.size()) continue;
      Bytes bytes(data.begin() + f.uoff, data.begin() + f.uoff + f.cbFile);
      auto it = set.files.find(f.name);
      if (it == set.files.end()) {
        set.files[f.name] = bytes;
      } else {
        EXPECT_EQ(it->second, bytes) << f.name << " differs between listings";
      }
    }
  }
  return set;
}

// ---- Checksum ---------------------------------------------------------------

TEST(WriterChecksum, FollowsTheRule) {
  // The seven-byte case uses both rules at once: 0x64636261 for the first four bytes combined with
  // 0x00656667 for the rest gives 0x64060406. In the last case the seed equals the data and
  // cancels it to 0.
  struct Case {
    std::string bytes;
    uint32_t seed, expected;
  } cases[] = {
      {"", 0, 0},
      {"", 0x12345678, 0x12345678},
      {"a", 0, 0x61},
      {"ab", 0, 0x6162},
      {"abc", 0, 0x00616263},
      {"abcd", 0, 0x64636261},
      {"abcdefg", 0, 0x64060406},
      {"abcdefgh", 0, 0x64636261 ^ 0x68676665},
      {"abcd", 0x64636261, 0},
  };
  for (const Case& c : cases) {
    Bytes b = Text(c.bytes);
    EXPECT_EQ(cabwriter::Checksum(b.data(), b.size(), c.seed), c.expected) << c.bytes;
    EXPECT_EQ(RefChecksum(b, c.seed), c.expected) << c.bytes;
  }
}

TEST(WriterChecksum, DataBlockCsumCoversHeaderAndReserve) {
  Bytes abc = Text("abc"), abcd = Text("abcd");
  EXPECT_EQ(cabwriter::DataBlockCsum(3, 3, nullptr, 0, abc.data()), 0x00626260u);
  const uint8_t reserve[3] = {1, 2, 3};
  // The sizes turn 0x64636261 into 0x64676265, and the three reserve bytes, taken as 0x00010203,
  // give 0x64666066.
  EXPECT_EQ(cabwriter::DataBlockCsum(4, 4, reserve, 3, abcd.data()), 0x64666066u);
}

TEST(WriterChecksum, AbcBlockInACabinet) {
  Bytes cab = cabwriter::WriteSingleCabinet({MakeFile("abc.txt", Text("abc"))}, Method{});
  PCab c = ParseCab(cab);
  ASSERT_EQ(c.folders.size(), 1u);
  ASSERT_EQ(c.folders[0].blocks.size(), 1u);
  EXPECT_EQ(c.folders[0].blocks[0].csum, 0x00626260u);

  CabinetOptions off;
  off.checksums = false;
  c = ParseCab(cabwriter::WriteSingleCabinet({MakeFile("abc.txt", Text("abc"))}, Method{}, off));
  // With checksums switched off the field is written as 0, not left out, so the layout stays the
  // same.
  EXPECT_EQ(c.folders[0].blocks[0].csum, 0u);
}

// ---- Layout of one cabinet ----------------------------------------------------

TEST(WriterLayout, HeaderFoldersFilesAndBlocks) {
  Bytes big = WordyBytes(70000, 1);
  std::vector<FolderEntry> folders = {
      MakeFolder(Method::None, {MakeFile("one.txt", Text("first file"), 0x1234, 0x5678, 0x21),
                                MakeFile("dir\\two.bin", big, 0x4321, 0x8765, 0x01)}),
      MakeFolder(Method::Mszip, {MakeFile("three", Text("third"), 1, 2, 0x60)}),
  };
  CabinetOptions o;
  o.setID = 0xBEEF;
  std::vector<CabinetImage> images = cabwriter::WriteCabinets(folders, o);
  ASSERT_EQ(images.size(), 1u);
  // A lone cabinet also gets its name from the default pattern, with the number 1.
  EXPECT_EQ(images[0].name, "part1.cab");
  const Bytes& b = images[0].bytes;
  PCab c = ParseCab(b);
  EXPECT_EQ(c.cbCabinet, b.size());
  // Checked as single bytes as well, since the parser reads the two together and would not show by
  // itself which comes first.
  EXPECT_EQ(b[24], 3);  // versionMinor
  EXPECT_EQ(b[25], 1);  // versionMajor
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.setID, 0xBEEFu);
  EXPECT_EQ(c.iCabinet, 0u);
  EXPECT_EQ(c.folderTable, 36u);
  ASSERT_EQ(c.cFolders, 2u);
  ASSERT_EQ(c.cFiles, 3u);
  // With no reserve and no names the folder table follows the 36-byte header at once, and the
  // files come after two entries of 8 bytes.
  EXPECT_EQ(c.coffFiles, 36u + 2 * 8);

  EXPECT_EQ(c.folders[0].typeCompress, 0u);
  EXPECT_EQ(c.folders[1].typeCompress, 1u);
  // 70010 bytes in 32 KiB blocks: 32768, 32768, 4474.
  ASSERT_EQ(c.folders[0].cCFData, 3u);
  EXPECT_EQ(c.folders[0].blocks[0].cbUncomp, 32768u);
  EXPECT_EQ(c.folders[0].blocks[2].cbUncomp, 70010u - 65536);
  EXPECT_EQ(c.folders[1].cCFData, 1u);

  // The second file starts at 10, right after "first file". The third is in another folder, so its
  // offset begins at 0 again.
  struct Want {
    const char* name;
    uint32_t cbFile, uoff, iFolder, date, time, attribs;
  } want[] = {{"one.txt", 10, 0, 0, 0x1234, 0x5678, 0x21},
              {"dir\\two.bin", 70000, 10, 0, 0x4321, 0x8765, 0x01},
              {"three", 5, 0, 1, 1, 2, 0x60}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.files[i].name, want[i].name);
    EXPECT_EQ(c.files[i].cbFile, want[i].cbFile) << i;
    EXPECT_EQ(c.files[i].uoff, want[i].uoff) << i;
    EXPECT_EQ(c.files[i].iFolder, want[i].iFolder) << i;
    EXPECT_EQ(c.files[i].date, want[i].date) << i;
    EXPECT_EQ(c.files[i].time, want[i].time) << i;
    EXPECT_EQ(c.files[i].attribs, want[i].attribs) << i;
  }
  for (const PFolder& f : c.folders) {
    for (const PBlock& blk : f.blocks) EXPECT_EQ(blk.csum, RefBlockCsum(blk));
  }
  Bytes stored = DecodeFolder(0, c.folders[0].blocks);
  Bytes expected = Text("first file");
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(DecodeFolder(1, c.folders[1].blocks), Text("third"));
}

TEST(WriterLayout, ReserveAreasAndNames) {
  // The reserve field appears as soon as one of the three sizes is not zero, or when it is forced
  // with all of them zero. 60000 is the largest header reserve used here; 60001 is refused in a
  // later test.
  struct Case {
    size_t header;
    uint8_t folder, data;
    bool force;
    bool fieldExpected;
  } cases[] = {
      {0, 0, 0, false, false}, {0, 0, 0, true, true},    {5, 0, 0, false, true},
      {0, 3, 0, false, true},  {0, 0, 255, false, true}, {60000, 255, 7, false, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE("header " + std::to_string(cs.header) + " folder " + std::to_string(cs.folder) +
                 " data " + std::to_string(cs.data));
    CabinetOptions o;
    o.headerReserve = RandomBytes(cs.header, 3);
    o.folderReserveSize = cs.folder;
    o.dataReserveSize = cs.data;
    o.dataReserve = {0xD1, 0xD2};  // the rest zero-filled
    o.forceReserveField = cs.force;
    // Names given by the caller are written into a lone cabinet too and set both link flags, hence
    // the 3 below. An empty disk name still takes its terminating zero.
    o.prevCabinet = "before.cab";
    o.prevDisk = "";
    o.nextCabinet = "after.cab";
    o.nextDisk = "Disk 3";
    FolderEntry folder = MakeFolder(Method::None, {MakeFile("f", WordyBytes(40000, 4))});
    folder.reserve = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5};  // cut to the size
    std::vector<CabinetImage> images = cabwriter::WriteCabinets({folder}, o);
    PCab c = ParseCab(images[0].bytes);
    EXPECT_EQ(c.flags, (cs.fieldExpected ? 4u : 0u) | 3u);
    EXPECT_EQ(c.reserveField, cs.fieldExpected);
    EXPECT_EQ(c.cbCFHeader, cs.header);
    EXPECT_EQ(c.cbCFFolder, cs.folder);
    EXPECT_EQ(c.cbCFData, cs.data);
    EXPECT_EQ(c.headerReserve, o.headerReserve);
    EXPECT_EQ(c.prevCabinet, "before.cab");
    EXPECT_EQ(c.prevDisk, "");
    EXPECT_EQ(c.nextCabinet, "after.cab");
    EXPECT_EQ(c.nextDisk, "Disk 3");
    // After the header and the optional reserve come the four strings with their zeros:
    // "before.cab" takes 11 bytes, the empty disk name 1, "after.cab" 10 and "Disk 3" 7.
    size_t expectedTable = 36 + (cs.fieldExpected ? 4 + cs.header : 0) + 11 + 1 + 10 + 7;
    EXPECT_EQ(c.folderTable, expectedTable);
    // The five bytes given are cut when the size is smaller, as with 3, and padded with zeros when
    // it is larger, as with 255.
    Bytes folderReserve(folder.reserve.begin(),
                        folder.reserve.begin() + std::min<size_t>(5, cs.folder));
    folderReserve.resize(cs.folder, 0);
    EXPECT_EQ(c.folders[0].reserve, folderReserve);
    Bytes dataReserve = {0xD1, 0xD2};
    dataReserve.resize(cs.data, 0);
    ASSERT_EQ(c.folders[0].blocks.size(), 2u);
    // The same reserve bytes go into both blocks and are part of each block's checksum.
    for (const PBlock& blk : c.folders[0].blocks) {
      EXPECT_EQ(blk.reserve, dataReserve);
      EXPECT_EQ(blk.csum, RefBlockCsum(blk));
    }
    EXPECT_EQ(DecodeFolder(0, c.folders[0].blocks), WordyBytes(40000, 4));
  }
}

TEST(WriterLayout, RefusesWhatTheFormatCannotHold) {
  auto write = [](std::vector<FileEntry> files, CabinetOptions o = {}) {
    return cabwriter::WriteSingleCabinet(files, Method{}, o);
  };
  // 255 characters is the longest name accepted, so 255 and 256 stand on either side of the limit.
  std::string name255(255, 'n');
  PCab c = ParseCab(write({MakeFile(name255, Text("x"))}));
  EXPECT_EQ(c.files[0].name, name255);
  EXPECT_THROW(write({MakeFile(std::string(256, 'n'), Text("x"))}), std::invalid_argument);
  EXPECT_THROW(write({MakeFile("", Text("x"))}), std::invalid_argument);
  // Built with an explicit length, because a plain literal would end at the zero and pass as "a".
  // A name in a cabinet ends at its first zero, so this one could not be read back.
  EXPECT_THROW(write({MakeFile(std::string("a\0b", 3), Text("x"))}), std::invalid_argument);
  CabinetOptions longNext;
  longNext.nextCabinet = std::string(256, 'c');
  EXPECT_THROW(write({MakeFile("f", Text("x"))}, longNext), std::invalid_argument);
  CabinetOptions bigReserve;
  bigReserve.headerReserve.resize(60001);
  EXPECT_THROW(write({MakeFile("f", Text("x"))}, bigReserve), std::invalid_argument);
}

TEST(WriterLayout, EmptyCabinetAndEmptyFiles) {
  PCab none = ParseCab(cabwriter::WriteCabinets({}, {}).at(0).bytes);
  EXPECT_EQ(none.cFolders, 0u);
  EXPECT_EQ(none.cFiles, 0u);
  EXPECT_EQ(none.cbCabinet, 36u);

  PCab c = ParseCab(cabwriter::WriteSingleCabinet(
      {MakeFile("empty1", {}), MakeFile("a", Text("aaa")), MakeFile("empty2", {})},
      Method::Parse("mszip")));
  ASSERT_EQ(c.cFiles, 3u);
  EXPECT_EQ(c.files[0].cbFile, 0u);
  EXPECT_EQ(c.files[0].uoff, 0u);
  EXPECT_EQ(c.files[2].cbFile, 0u);
  // An empty file still has a place in the folder: here it is 3, after the bytes of "aaa".
  EXPECT_EQ(c.files[2].uoff, 3u);
  EXPECT_EQ(DecodeFolder(1, c.folders[0].blocks), Text("aaa"));
}

TEST(WriterMethod, ParseAndTypeCompress) {
  // The window bits go into the high byte and the method number into the low one, so quantum:10 is
  // 0x0A00 with 2 added.
  struct Case {
    const char* text;
    uint16_t typeCompress;
  } good[] = {{"none", 0},
              {"mszip", 1},
              {"mszip:0", 1},
              {"quantum:10", 0x0A02},
              {"quantum:21", 0x1502},
              {"lzx:15", 0x0F03},
              {"lzx:21", 0x1503}};
  for (const Case& c : good)
    EXPECT_EQ(Method::Parse(c.text).TypeCompress(), c.typeCompress) << c.text;
  EXPECT_EQ(Method::Parse("mszip:3").level, 3);
  // Names are matched by case, a window size is required for Quantum and LZX, and numbers must be
  // plain: nothing may follow the digits and leading zeros are refused, even where the value
  // itself would be allowed.
  for (const char* bad : {"", "zip", "MSZIP", "mszip:10", "quantum", "quantum:9", "quantum:22",
                          "lzx:14", "lzx:22", "lzx:", "lzx:1x", "lzx:0015"}) {
    EXPECT_THROW(Method::Parse(bad), std::invalid_argument) << bad;
  }
}

// ---- MSZIP --------------------------------------------------------------------

TEST(WriterMszip, BlocksInflateWithThePreviousBlockAsHistory) {
  // Random data in which every block but the first starts with the second
  // half of the block before it: only matches reaching back into the previous
  // block make those blocks smaller than the random data they hold.
  Bytes data = RandomBytes(32768, 7);
  for (uint32_t i = 1; i < 5; ++i) {
    // Taken as a separate copy, since inserting a vector's own range into itself is not allowed.
    Bytes repeat(data.end() - 16384, data.end());
    Bytes fresh = RandomBytes(16384, 7 + i);
    data.insert(data.end(), repeat.begin(), repeat.end());
    data.insert(data.end(), fresh.begin(), fresh.end());
  }
  // Leaves 31768 bytes in the fifth block.
  data.resize(data.size() - 1000);  // a short last block
  PCab c = ParseCab(cabwriter::WriteSingleCabinet({MakeFile("r", data)}, Method::Parse("mszip")));
  const std::vector<PBlock>& blocks = c.folders[0].blocks;
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_GT(blocks[0].cbData, 32768u);  // incompressible ...
  EXPECT_LE(blocks[0].cbData, 32780u);  // ... within the reader's limit
  // Half of each of these blocks is a copy from the block before, so little more than the 16384
  // fresh random bytes should remain. An encoder that forgot its history would stay near 32768.
  for (size_t i = 1; i < 5; ++i) EXPECT_LT(blocks[i].cbData, 16384u + 1000) << i;
  EXPECT_EQ(blocks[4].cbUncomp, 32768u - 1000);
  EXPECT_EQ(DecodeFolder(1, blocks), data);
}

TEST(WriterMszip, EveryLevelDecodes) {
  Bytes data = WordyBytes(100000, 9);
  Bytes noise = RandomBytes(40000, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  size_t sizeAt9 = 0, sizeAt1 = 0;
  // Level 0 is among them because it does not compress at all, so its blocks come closest to the
  // size limit.
  for (int level : {0, 1, 6, 9}) {
    Method m = Method::Parse("mszip:" + std::to_string(level));
    Bytes cab = cabwriter::WriteSingleCabinet({MakeFile("w", data)}, m);
    PCab c = ParseCab(cab);
    for (const PBlock& blk : c.folders[0].blocks) EXPECT_LE(blk.cbData, 32780u) << level;
    EXPECT_EQ(DecodeFolder(1, c.folders[0].blocks), data) << level;
    if (level == 9) sizeAt9 = cab.size();
    if (level == 1) sizeAt1 = cab.size();
  }
  EXPECT_LT(sizeAt9, sizeAt1);
}

TEST(WriterMszip, ARunOfBlocksGivenItsHistoryEncodesAsTheWholeFolderDoes) {
  // Text with noise in it and a short last block; the block boundaries fall
  // inside matches.
  Bytes data = WordyBytes(150000, 11);
  Bytes noise = RandomBytes(20000, 11);
  // The folder now has 170000 bytes: five full blocks and one of 6160. The noise lies in the third
  // and makes the data change character inside blocks.
  data.insert(data.begin() + 70000, noise.begin(), noise.end());
  const size_t kBlock = 32768;
  for (int level : {1, 6, 9}) {
    for (bool independent : {false, true}) {
      Method m = Method::Parse("mszip:" + std::to_string(level));
      m.independentBlocks = independent;
      const std::string what = std::to_string(level) + (independent ? " independent" : "");
      // One encoder through the folder, once keeping its own history and
      // once reading it from the folder's memory.
      std::vector<Bytes> kept, inPlace;
      // Gets no BeginFolder, so it has to remember earlier blocks by itself. The other one is told
      // where the folder lies in memory and can look back there.
      auto keeping = cabwriter::MakeBlockEncoder(m);
      auto reading = cabwriter::MakeBlockEncoder(m);
      reading->BeginFolder(data.data(), data.size());
      for (size_t off = 0; off < data.size(); off += kBlock) {
        const size_t n = std::min(kBlock, data.size() - off);
        const bool last = off + n == data.size();
        kept.push_back(keeping->EncodeBlock(data.data() + off, n, last));
        inPlace.push_back(reading->EncodeBlock(data.data() + off, n, last));
      }
      EXPECT_EQ(inPlace, kept) << what;
      // Every block on its own, by a new encoder given only the history the
      // encoder asks for.
      const size_t history = cabwriter::MakeBlockEncoder(m)->BlockHistory();
      // Independent blocks never refer to earlier ones, so such an encoder asks for no history.
      EXPECT_EQ(history, independent ? 0u : 32768u) << what;
      for (size_t k = 0; k < kept.size(); ++k) {
        const size_t off = k * kBlock, n = std::min(kBlock, data.size() - off);
        // The start of the memory a lone block needs: 32768 bytes before it, or less near the
        // folder's start, where off is smaller. For independent blocks it is the block's own first
        // byte.
        const size_t base = off - std::min(off, history);
        auto alone = cabwriter::MakeBlockEncoder(m);
        alone->BeginFolder(data.data() + base, off + n - base);
        // This equality is what allows runs of blocks to be encoded apart and put together again:
        // given its history, a new encoder must choose exactly what one that went through the
        // folder chose.
        EXPECT_EQ(alone->EncodeBlock(data.data() + off, n, off + n == data.size()), kept[k])
            << what << " block " << k;
        // A block that lies outside the memory it was given is refused.
        if (k > 0) {
          EXPECT_THROW(alone->EncodeBlock(data.data() + base - 1, n, false), std::invalid_argument);
        }
      }
    }
  }
}

// ---- Determinism ----------------------------------------------------------------

TEST(WriterDeterminism, SameInputSameBytes) {
  std::vector<FolderEntry> folders = {
      MakeFolder(Method::Mszip, {MakeFile("a", WordyBytes(90000, 1)), MakeFile("b", Text("b"))}),
      MakeFolder(Method::None, {MakeFile("c", RandomBytes(50000, 2))})};
  CabinetOptions o;
  o.maxCabinetSize = 30000;
  o.dataReserveSize = 2;
  std::vector<CabinetImage> first = cabwriter::WriteCabinets(folders, o);
  std::vector<CabinetImage> second = cabwriter::WriteCabinets(folders, o);
  ASSERT_EQ(first.size(), second.size());
  // Makes sure that the limit really produced a set, so that split blocks and continued folders
  // are compared as well.
  ASSERT_GT(first.size(), 2u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].bytes, second[i].bytes);
  }
}

TEST(WriterDeterminism, TasksInAnyOrderGiveTheBytesOfOneThread) {
  // Files of odd sizes, so that blocks and the runs of blocks encoded apart
  // begin inside files, empty files among them; an MSZIP folder of several
  // runs beside a Quantum and a stored one.
  std::vector<FileEntry> many;
  for (uint32_t i = 0; i < 40; ++i) {
    Bytes d = i % 3 == 2 ? RandomBytes(23457, i) : WordyBytes(23457 + 1000 * (i % 5), i);
    // Files 3, 10, 17 and so on up to 38 are empty, and of the others one in three is random, so
    // the folder mixes data that compresses with data that does not.
    many.push_back(MakeFile("f" + std::to_string(i), i % 7 == 3 ? Bytes{} : d));
  }
  std::vector<FolderEntry> folders = {
      MakeFolder(Method::Mszip, many),
      MakeFolder(Method::None, {MakeFile("s", WordyBytes(70000, 1))}),
      MakeFolder(Method::Mszip, {MakeFile("big", WordyBytes(600000, 2))})};
  // A copy of the stored folder that becomes the Quantum one. It lands at index 3, so the MSZIP
  // folders remain at 0 and 2, where the checks below look for them.
  folders.push_back(folders[1]);
  folders.back().method = Method::Parse("quantum:16");
  folders[2].method.level = 1;
  for (uint32_t limit : {0u, 150000u}) {
    CabinetOptions o;
    o.maxCabinetSize = limit;
    o.dataReserveSize = 3;
    o.dataReserve = Text("xyz");
    const std::vector<CabinetImage> one = cabwriter::WriteCabinets(folders, o);
    size_t taskCount = 0;
    // Runs the whole list before it returns, from last to first. A task that relied on the result
    // of an earlier one would give other bytes here.
    o.runTasks = [&taskCount](std::vector<std::function<void()>>& tasks) {
      taskCount = std::max(taskCount, tasks.size());
      for (size_t i = tasks.size(); i-- > 0;) tasks[i]();
    };
    const std::vector<CabinetImage> reversed = cabwriter::WriteCabinets(folders, o);
    // The MSZIP folders go in runs, more tasks than folders.
    EXPECT_GT(taskCount, folders.size()) << limit;
    ASSERT_EQ(reversed.size(), one.size()) << limit;
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(reversed[i].bytes, one[i].bytes) << limit;
    // The checks below need whole folders in one cabinet, so they are made without a limit only.
    if (limit != 0) continue;
    // Each MSZIP block as one encoder gives it that goes through the folder
    // in order, keeping its own history, with its checksum.
    PCab c = ParseCab(one[0].bytes);
    ASSERT_EQ(c.folders.size(), 4u);
    for (size_t k : {0, 2}) {
      Bytes joined;
      for (const FileEntry& f : folders[k].files)
        joined.insert(joined.end(), f.data.begin(), f.data.end());
      auto encoder = cabwriter::MakeBlockEncoder(folders[k].method);
      const std::vector<PBlock>& blocks = c.folders[k].blocks;
      // The size divided by the block size, rounded up.
      ASSERT_EQ(blocks.size(), (joined.size() + 32767) / 32768) << k;
      for (size_t b = 0; b < blocks.size(); ++b) {
        const size_t off = b * 32768, n = std::min<size_t>(32768, joined.size() - off);
        // The last argument is false even for the folder's final block, and the bytes are still
        // expected to be the same.
        EXPECT_EQ(blocks[b].data, encoder->EncodeBlock(joined.data() + off, n, false))
            << k << " " << b;
        EXPECT_EQ(blocks[b].csum, RefBlockCsum(blocks[b])) << k << " " << b;
      }
      EXPECT_EQ(DecodeFolder(1, blocks), joined) << k;
    }
  }
}

// ---- Files read in pieces ----------------------------------------------------

// A file's bytes handed out in pieces, with the largest piece asked for and
// how many were asked for at all.
class CountingSource final : public cabwriter::FileSource {
 public:
  // Without bytes it is a file that has a size but cannot be read, for tests in which nothing
  // should be. The bytes are not copied and must outlive the source.
  explicit CountingSource(const Bytes* bytes, uint64_t size = 0)
      : bytes_(bytes), size_(bytes ? bytes->size() : size) {}
  void Read(uint64_t offset, uint8_t* out, size_t size) const override {
    // Counted before the check, so a read that fails still shows.
    ++reads;
    largest = std::max(largest, size);
    // The offset is tested first, which keeps the subtraction from wrapping; adding offset and
    // size instead could overflow.
    if (bytes_ == nullptr || offset > size_ || size > size_ - offset)
      throw std::runtime_error("read outside the file");
    memcpy(out, bytes_->data() + offset, size);
  }
  mutable std::atomic<size_t> reads{0};
  mutable size_t largest = 0;  // the writer reads one folder on one thread here

 private:
  const Bytes* bytes_;
  uint64_t size_;
};

// The same folders with every file behind a source.
std::vector<FolderEntry> FromSources(const std::vector<FolderEntry>& folders,
                                     std::vector<std::shared_ptr<CountingSource>>& sources) {
  std::vector<FolderEntry> out = folders;
  for (size_t k = 0; k < out.size(); ++k)
    for (size_t i = 0; i < out[k].files.size(); ++i) {
      FileEntry& f = out[k].files[i];
      // Points at the data of the folders passed in, not of the copy, whose data is cleared just
      // below. The caller's folders must therefore stay alive and unchanged while the sources are
      // in use.
      sources.push_back(std::make_shared<CountingSource>(&folders[k].files[i].data));
      f.source = sources.back();
      // Has to be taken before the data is cleared.
      f.size = f.data.size();
      f.data.clear();
    }
  return out;
}

TEST(WriterStreaming, FilesReadInPiecesGiveTheBytesOfFilesInMemory) {
  // LZX plans up to eight frames ahead and reads its folder in pieces of
  // 1 MiB: a file of several pieces with files before and after it.
  Bytes big = WordyBytes(3300000, 7);
  Bytes noise = RandomBytes(400000, 8);
  big.insert(big.begin() + 1000000, noise.begin(), noise.end());
  std::vector<FolderEntry> folders = {
      MakeFolder(Method::Mszip, {MakeFile("a", WordyBytes(90000, 1)), MakeFile("e", {}),
                                 MakeFile("b", Text("b"))}),
      MakeFolder(Method::None, {MakeFile("c", RandomBytes(50000, 2))}),
      MakeFolder(Method::Lzx, {MakeFile("d", WordyBytes(5000, 3)), MakeFile("big", big),
                               MakeFile("after", WordyBytes(70000, 4))}),
      MakeFolder(Method::Quantum, {MakeFile("q", WordyBytes(300000, 5))}),
  };
  folders[2].method = Method::Parse("lzx:17");
  folders[3].method = Method::Parse("quantum:16");
  struct Case {
    // The memory allowance goes from more than all the files together down to nothing, with and
    // without a task runner and a size limit. None of it may change a byte of the result.
    uint32_t maxCabinetSize;
    size_t heldInMemory;
    bool tasks;
  } cases[] = {{0, size_t{16} << 20, false},
               {0, 0, true},
               {0, 100000, false},
               {400000, size_t{16} << 20, true},
               {400000, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxCabinetSize) + " " + std::to_string(c.heldInMemory));
    CabinetOptions o;
    o.maxCabinetSize = c.maxCabinetSize;
    // Written before the allowance and the task runner are set, so the reference comes from the
    // plain path with the same cabinet limit.
    const std::vector<CabinetImage> inMemory = cabwriter::WriteCabinets(folders, o);
    o.heldInMemory = c.heldInMemory;
    if (c.tasks) {
      o.runTasks = [](std::vector<std::function<void()>>& tasks) {
        for (size_t i = tasks.size(); i-- > 0;) tasks[i]();
      };
    }
    std::vector<std::shared_ptr<CountingSource>> sources;
    const std::vector<CabinetImage> streamed =
        cabwriter::WriteCabinets(FromSources(folders, sources), o);
    ASSERT_EQ(streamed.size(), inMemory.size());
    if (c.maxCabinetSize != 0) {
      EXPECT_GE(streamed.size(), 3u);
    }
    for (size_t i = 0; i < inMemory.size(); ++i) {
      EXPECT_EQ(streamed[i].name, inMemory[i].name);
      EXPECT_TRUE(streamed[i].bytes == inMemory[i].bytes) << i;
    }
    // The large file was never asked for whole.
    const CountingSource& bigSource = *sources[5];
    // The file has 3700000 bytes; at no more than 1 MiB a read that takes at least four.
    EXPECT_GT(bigSource.reads, 3u);
    EXPECT_LE(bigSource.largest, size_t{1} << 20);
  }
}

TEST(WriterStreaming, LimitsAreFoundFromTheSizesBeforeAnythingIsRead) {
  // Makes a file that claims a size but has no bytes behind it, so sizes of several GiB cost no
  // memory and any attempt to read it throws.
  auto sized = [](const std::string& name, uint64_t size,
                  std::vector<std::shared_ptr<CountingSource>>& sources) {
    FileEntry f = MakeFile(name, {});
    sources.push_back(std::make_shared<CountingSource>(nullptr, size));
    f.source = sources.back();
    f.size = size;
    return f;
  };
  using cabwriter::LimitError;
  // The file is an empty string where the limit belongs to the folder or the cabinet as a whole
  // and no single file can be named.
  struct Case {
    const char* what;
    std::function<std::vector<FolderEntry>(std::vector<std::shared_ptr<CountingSource>>&)> make;
    uint32_t maxCabinetSize;
    LimitError::Limit limit;
    const char* file;
  } cases[] = {
      {"a file of 4 GiB",
       [&](auto& s) {
         // 1 << 32 is one more than a 32 bit size can hold; the small file ahead of it must not be
         // the one named.
         return std::vector<FolderEntry>{
             MakeFolder(Method::None, {sized("small", 10, s), sized("huge", 1ull << 32, s)})};
       },
       0, LimitError::FileSize, "huge"},
      {"a file larger than an LZX folder",
       [&](auto& s) {
         FolderEntry folder = MakeFolder(Method::Lzx, {sized("lzx", 300ull << 20, s)});
         folder.method = Method::Parse("lzx:21");
         return std::vector<FolderEntry>{folder};
       },
       0, LimitError::MethodFolder, "lzx"},
      {"a folder of 4 GiB",
       [&](auto& s) {
         // Each file fits by itself, but together they come to 6000000000 bytes, more than 32 bits
         // can count.
         return std::vector<FolderEntry>{
             MakeFolder(Method::None, {sized("x", 3000000000u, s), sized("y", 3000000000u, s)})};
       },
       0, LimitError::FolderSize, ""},
      {"a folder over 65535 blocks in a lone cabinet",
       [&](auto& s) {
         // One byte past 65535 full blocks starts a block number 65536, which the folder's 16 bit
         // block count cannot hold. This is reached well before 4 GiB.
         return std::vector<FolderEntry>{
             MakeFolder(Method::Mszip, {sized("long", 65535ull * 32768 + 1, s)})};
       },
       0, LimitError::FolderBlocks, "long"},
      {"65536 files",
       [&](auto& s) {
         // One more than the cabinet's 16 bit file count can express.
         std::vector<FileEntry> files;
         for (int i = 0; i < 65536; ++i) files.push_back(sized("f" + std::to_string(i), 1, s));
         return std::vector<FolderEntry>{MakeFolder(Method::None, files)};
       },
       0, LimitError::Files, ""},
      {"65534 folders",
       [&](auto& s) {
         // The last of these folders would have the index 65533, which is 0xFFFD, the mark for a
         // file continued from the previous cabinet.
         std::vector<FolderEntry> folders;
         for (int i = 0; i < 65534; ++i)
           folders.push_back(MakeFolder(Method::None, {sized("f" + std::to_string(i), 1, s)}));
         return folders;
       },
       0, LimitError::Folders, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::shared_ptr<CountingSource>> sources;
    std::vector<FolderEntry> folders = c.make(sources);
    CabinetOptions o;
    o.maxCabinetSize = c.maxCabinetSize;
    // Counts the cabinets begun. The count must still be 0 after the error, so a limit is reported
    // before any output exists.
    struct Sink final : cabwriter::CabinetSink {
      void Begin(const std::string&) override { ++begun; }
      void Write(const uint8_t*, size_t) override {}
      void Patch(uint64_t, const uint8_t*, size_t) override {}
      void End() override {}
      int begun = 0;
    } sink;
    try {
      cabwriter::WriteCabinets(folders, o, sink);
      ADD_FAILURE() << "no error";
    } catch (const LimitError& e) {
      EXPECT_EQ(e.limit, c.limit) << e.what();
      EXPECT_EQ(e.file, c.file) << e.what();
      if (*c.file != 0) {
        EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos);
      }
    }
    EXPECT_EQ(sink.begun, 0);
    for (const auto& source : sources) EXPECT_EQ(source->reads, 0u);
  }
  // A set ends its folders before 4 GiB where a lone cabinet's would not:
  // no limit then, and the files are read (these cannot be).
  std::vector<std::shared_ptr<CountingSource>> sources;
  std::vector<FolderEntry> folders = {MakeFolder(
      Method::None, {sized("x", 2500000000u, sources), sized("y", 2500000000u, sources)})};
  CabinetOptions o;
  // The two files make 5000000000 bytes, over the limit for one folder, but cabinets of at most
  // 1000000000 bytes let the writer start new folders on the way.
  o.maxCabinetSize = 1000000000;
  try {
    cabwriter::WriteCabinets(folders, o);
    ADD_FAILURE() << "no error";
  } catch (const LimitError& e) {
    ADD_FAILURE() << e.what();
  } catch (const std::runtime_error& e) {
    // The message comes from CountingSource::Read, which shows that the sizes were accepted and
    // the writer had gone on to reading.
    EXPECT_NE(std::string(e.what()).find("read outside"), std::string::npos) << e.what();
  }
}

// ---- Sets -----------------------------------------------------------------------

TEST(WriterSet, OneFileAcrossThreeCabinets) {
  Bytes data = RandomBytes(100000, 11);
  CabinetOptions o;
  // The first cabinet spends 36 on the header, 17 on the next names, 8 on the folder and 20 on the
  // entry. A full block of 32776 then leaves room for a header and 7135 bytes of the second block.
  // The next cabinet takes the other 25633 and 14253 bytes of the third block, and the last one
  // the rest.
  o.maxCabinetSize = 40000;
  o.cabinetNamePattern = "disk%d.cab";
  std::vector<CabinetImage> images =
      cabwriter::WriteCabinets({MakeFolder(Method::None, {MakeFile("big", data)})}, o);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].name, "disk1.cab");
  EXPECT_EQ(images[2].name, "disk3.cab");
  RebuiltSet set = RebuildSet(images, 40000);
  ASSERT_EQ(set.cabs[0].files.size(), 1u);
  ASSERT_EQ(set.cabs[1].files.size(), 1u);
  ASSERT_EQ(set.cabs[2].files.size(), 1u);
  EXPECT_EQ(set.cabs[0].files[0].iFolder, kToNext);
  EXPECT_EQ(set.cabs[1].files[0].iFolder, kPrevAndNext);
  EXPECT_EQ(set.cabs[2].files[0].iFolder, kFromPrev);
  // All three entries describe the whole file in the whole folder, not the part that lies in their
  // cabinet.
  for (const PCab& c : set.cabs) {
    EXPECT_EQ(c.files[0].uoff, 0u);
    EXPECT_EQ(c.files[0].cbFile, 100000u);
  }
  EXPECT_EQ(set.cabs[1].prevDisk, "Disk 1");
  EXPECT_EQ(set.cabs[1].nextDisk, "Disk 3");
  // Full cabinets: the blocks at both boundaries are split.
  EXPECT_EQ(images[0].bytes.size(), 40000u);
  EXPECT_EQ(images[1].bytes.size(), 40000u);
  EXPECT_EQ(set.splitBlocks, 2);
  EXPECT_EQ(set.cabs[0].folders[0].blocks.back().cbUncomp, 0u);
  // The piece that completes a block carries the full size of the block, not the size of the
  // piece.
  EXPECT_EQ(set.cabs[1].folders[0].blocks.front().cbUncomp, 32768u);
  EXPECT_EQ(set.files.at("big"), data);
}

TEST(WriterSet, ManyFilesFoldersAndMethods) {
  // The first two limits are smaller than a full block, so large blocks are cut over cabinets; the
  // last two add reserves, which take room from each cabinet and each block.
  struct Case {
    uint32_t limit;
    uint8_t folderReserve, dataReserve;
    size_t headerReserve;
  } cases[] = {{17000, 0, 0, 0}, {20000, 0, 0, 0}, {33000, 4, 9, 100}, {70000, 255, 255, 1000}};
  std::vector<FolderEntry> folders;
  uint32_t seed = 100;
  for (Method::Kind kind : {Method::Mszip, Method::None, Method::Mszip}) {
    std::vector<FileEntry> files;
    // Empty files stand at the start and in the middle, and there are files of one byte, of
    // exactly one and two blocks, and of sizes that end inside a block.
    for (size_t size : {0, 5000, 40000, 1, 32768, 32768, 12345, 0, 65536, 700}) {
      Bytes d =
          kind == Method::Mszip && seed % 2 ? WordyBytes(size, seed) : RandomBytes(size, seed);
      files.push_back(MakeFile("f" + std::to_string(seed) + ".bin", d));
      ++seed;
    }
    folders.push_back(MakeFolder(kind, files));
    folders.back().reserve = {1, 2, 3, 4, 5, 6, 7};
  }
  for (const Case& cs : cases) {
    SCOPED_TRACE("limit " + std::to_string(cs.limit));
    CabinetOptions o;
    o.maxCabinetSize = cs.limit;
    o.folderReserveSize = cs.folderReserve;
    o.dataReserveSize = cs.dataReserve;
    o.headerReserve = RandomBytes(cs.headerReserve, 5);
    std::vector<CabinetImage> images = cabwriter::WriteCabinets(folders, o);
    ASSERT_GT(images.size(), 1u);
    RebuiltSet set = RebuildSet(images, cs.limit);
    size_t total = 0;
    for (const FolderEntry& f : folders) {
      for (const FileEntry& file : f.files) {
        ASSERT_TRUE(set.files.count(file.name)) << file.name;
        EXPECT_EQ(set.files[file.name], file.data) << file.name;
        ++total;
      }
    }
    // No names beyond those put in.
    EXPECT_EQ(set.files.size(), total);
  }
}

TEST(WriterSet, FolderEndsWhereNoFileCrossesTheBoundary) {
  // Files of exactly one block each: every block boundary is a file boundary.
  // Where a cabinet fills up, the writer ends the folder and starts a new one
  // (a fresh stream) in the next cabinet rather than continuing a folder that
  // no listed file would lead a reader into.
  std::vector<FileEntry> files;
  for (int i = 0; i < 4; ++i)
    files.push_back(MakeFile("b" + std::to_string(i), RandomBytes(32768, i)));
  // Cabinet 1: header 36, next names "part2.cab" and "Disk 2" 17, one folder
  // 8, two entries 2 x 19, two blocks 2 x 32776; 10 bytes to spare, too few
  // for a piece of the third block with its entry.
  CabinetOptions o;
  // A piece of the third block would need an entry of 19 bytes and a block header of 8 before its
  // first byte of data, and 10 are left.
  o.maxCabinetSize = 36 + 17 + 8 + 2 * 19 + 2 * 32776 + 10;
  std::vector<CabinetImage> images = cabwriter::WriteCabinets({MakeFolder(Method::None, files)}, o);
  RebuiltSet set = RebuildSet(images, o.maxCabinetSize);
  for (const PCab& c : set.cabs) {
    for (const PFile& f : c.files) {
      EXPECT_FALSE(IsFromPrev(f.iFolder) || IsToNext(f.iFolder)) << f.name;
    }
  }
  ASSERT_EQ(set.cabs.size(), 2u);
  EXPECT_EQ(set.cabs[0].files.size(), 2u);
  EXPECT_EQ(set.cabs[1].files.size(), 2u);
  // An offset counted on from the first cabinet would be 65536.
  EXPECT_EQ(set.cabs[1].files[0].uoff, 0u);  // a new folder
  for (const FileEntry& f : files) EXPECT_EQ(set.files[f.name], f.data);
}

TEST(WriterSet, SplitBlockAtAFileBoundaryListsItsFilesInBoth) {
  // The cabinet ends inside the block that starts with file "second": that
  // block is split, and "second" is listed in both cabinets.
  std::vector<FileEntry> files = {MakeFile("first", RandomBytes(32768, 1)),
                                  MakeFile("second", RandomBytes(20000, 2))};
  // Cabinet 1: header 36, next names 17, one folder 8, "first" (entry 22,
  // block 32776), then "second" (entry 23) with the first 5000 bytes of its
  // block.
  CabinetOptions o;
  // Adds up to 37890, every byte of which is used, so the size check below is exact.
  o.maxCabinetSize = 36 + 17 + 8 + 22 + 32776 + 23 + 8 + 5000;
  std::vector<CabinetImage> images = cabwriter::WriteCabinets({MakeFolder(Method::None, files)}, o);
  RebuiltSet set = RebuildSet(images, o.maxCabinetSize);
  ASSERT_EQ(set.cabs.size(), 2u);
  EXPECT_EQ(images[0].bytes.size(), o.maxCabinetSize);
  EXPECT_EQ(set.splitBlocks, 1);
  // The other 15000 bytes of the block are in the second cabinet.
  EXPECT_EQ(set.cabs[0].folders[0].blocks.back().cbData, 5000u);
  ASSERT_EQ(set.cabs[0].files.size(), 2u);
  EXPECT_EQ(set.cabs[0].files[0].iFolder, 0u);
  EXPECT_EQ(set.cabs[0].files[1].name, "second");
  EXPECT_EQ(set.cabs[0].files[1].iFolder, kToNext);
  ASSERT_EQ(set.cabs[1].files.size(), 1u);
  EXPECT_EQ(set.cabs[1].files[0].iFolder, kFromPrev);
  // Still counted from the start of the folder, although the first 32768 bytes are not in this
  // cabinet.
  EXPECT_EQ(set.cabs[1].files[0].uoff, 32768u);
  EXPECT_EQ(set.files["second"], files[1].data);
}

TEST(WriterSet, EmptyFilesAheadOfASplitFirstBlockAreListedOnlyInTheFirstCabinet) {
  // The folder's first block is split at the end of cabinet 1.  The empty
  // files ahead of its first byte need nothing of cabinet 2, and are listed
  // only where the folder starts, unmarked; the empty file after "big" sits
  // with big's last byte, in the same block, and is listed in every cabinet.
  std::vector<FileEntry> files = {MakeFile("e0", {}), MakeFile("e1", {}),
                                  MakeFile("big", RandomBytes(20000, 3)), MakeFile("e2", {})};
  CabinetOptions o;
  o.maxCabinetSize = 10000;
  std::vector<CabinetImage> images = cabwriter::WriteCabinets({MakeFolder(Method::None, files)}, o);
  RebuiltSet set = RebuildSet(images, o.maxCabinetSize);
  ASSERT_GE(set.cabs.size(), 3u);
  ASSERT_EQ(set.cabs[0].files.size(), 4u);
  EXPECT_EQ(set.cabs[0].files[0].name, "e0");
  EXPECT_EQ(set.cabs[0].files[0].iFolder, 0u);
  EXPECT_EQ(set.cabs[0].files[1].name, "e1");
  EXPECT_EQ(set.cabs[0].files[1].iFolder, 0u);
  EXPECT_EQ(set.cabs[0].files[2].name, "big");
  EXPECT_EQ(set.cabs[0].files[2].iFolder, kToNext);
  for (size_t k = 1; k < set.cabs.size(); ++k) {
    ASSERT_EQ(set.cabs[k].files.size(), 2u) << k;
    EXPECT_EQ(set.cabs[k].files[0].name, "big") << k;
    EXPECT_EQ(set.cabs[k].files[1].name, "e2") << k;
  }
  EXPECT_EQ(set.files["big"], files[2].data);
  // Its content is empty either way, so the presence of the name is what counts.
  EXPECT_EQ(set.files.count("e0"), 1u);
}

TEST(WriterSet, BlockLargerThanACabinetIsCutOverSeveral) {
  // One stored block of 20000 bytes under a limit that leaves about 4000 for
  // data: the first cabinet holds its first piece, three cabinets a middle
  // piece each (cbUncomp 0, the file marked continued both ways), the last
  // the rest with the whole cbUncomp.
  Bytes data = RandomBytes(20000, 31);
  CabinetOptions o;
  // The first cabinet has 89 bytes of overhead and holds 4011 of data. The middle ones also name
  // the previous cabinet, have 106 and hold 3994 each. That makes 15993 after four cabinets, and
  // the last takes the remaining 4007.
  o.maxCabinetSize = 4100;
  std::vector<CabinetImage> images =
      cabwriter::WriteCabinets({MakeFolder(Method::None, {MakeFile("big", data)})}, o);
  RebuiltSet set = RebuildSet(images, o.maxCabinetSize);
  ASSERT_EQ(set.cabs.size(), 5u);
  // One block, however many pieces it was cut into.
  EXPECT_EQ(set.splitBlocks, 1);
  for (size_t k = 0; k < 5; ++k) {
    const PCab& c = set.cabs[k];
    ASSERT_EQ(c.folders.size(), 1u) << k;
    ASSERT_EQ(c.folders[0].blocks.size(), 1u) << k;
    EXPECT_EQ(c.folders[0].blocks[0].cbUncomp, k == 4 ? 20000u : 0u) << k;
    ASSERT_EQ(c.files.size(), 1u) << k;
    EXPECT_EQ(c.files[0].iFolder, k == 0 ? kToNext : (k == 4 ? kFromPrev : kPrevAndNext)) << k;
  }
  EXPECT_EQ(set.files.at("big"), data);
}

TEST(WriterSet, FitsInOneAndRefusals) {
  FolderEntry folder = MakeFolder(Method::Mszip, {MakeFile("a", WordyBytes(50000, 1))});
  CabinetOptions roomy;
  roomy.maxCabinetSize = 1000000;
  // When everything fits in one cabinet the caller's own next name is kept, although a size limit
  // was given.
  roomy.nextCabinet = "chained.cab";
  std::vector<CabinetImage> one = cabwriter::WriteCabinets({folder}, roomy);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name, "part1.cab");
  EXPECT_EQ(ParseCab(one[0].bytes).nextCabinet, "chained.cab");

  CabinetOptions tiny;
  tiny.maxCabinetSize = 100;
  EXPECT_THROW(cabwriter::WriteCabinets({folder}, tiny), std::invalid_argument);

  CabinetOptions noNumber;
  noNumber.maxCabinetSize = 20000;
  // Without a number in the pattern the cabinets would all have the same name. 50000 random bytes
  // under a limit of 20000 make sure that more than one is needed.
  noNumber.cabinetNamePattern = "same.cab";
  EXPECT_THROW(cabwriter::WriteCabinets(
                   {MakeFolder(Method::None, {MakeFile("r", RandomBytes(50000, 1))})}, noNumber),
               std::invalid_argument);
  // Both %d take the number, and %% becomes a single percent sign.
  EXPECT_EQ(cabwriter::FormatSetName("a%d%%b%d.cab", 12), "a12%b12.cab");
}

// ---- Round trips through the decoder --------------------------------------------

// The smallest size limit, in steps of an eighth, that gives a set of three.
std::vector<CabinetImage> ThreeCabinets(const std::vector<FolderEntry>& folders, CabinetOptions o) {
  // A limit too small for the writer throws invalid_argument and the search goes on with the next.
  // The first result of three or fewer cabinets is returned, so the caller has to check that it is
  // three; an empty vector means that no limit worked.
  for (uint32_t limit = 1000; limit < 1000000; limit += limit / 8) {
    o.maxCabinetSize = limit;
    try {
      std::vector<CabinetImage> images = cabwriter::WriteCabinets(folders, o);
      if (images.size() <= 3) return images;
    } catch (const std::invalid_argument&) {
    }
  }
  return {};
}

TEST(WriterRoundTrip, EverySetFileComesOutOnceThroughCabDecoderCopy) {
  struct Case {
    const char* what;
    std::vector<FolderEntry> folders;
    uint8_t folderReserve, dataReserve;
  } cases[] = {
      {"one MSZIP file across all three",
       {MakeFolder(Method::Mszip,
                   {MakeFile("small", Text("tiny")), MakeFile("span", RandomBytes(70000, 1)),
                    MakeFile("tail", WordyBytes(3000, 2))})},
       0,
       0},
      {"stored and MSZIP folders with reserves",
       {MakeFolder(Method::None, {MakeFile("s1", WordyBytes(30000, 3)), MakeFile("s0", {}),
                                  MakeFile("s2", RandomBytes(25000, 4))}),
        MakeFolder(Method::Mszip,
                   {MakeFile("m1", RandomBytes(20000, 5)), MakeFile("m2", WordyBytes(90000, 6))})},
       6,
       10},
      {"files of one block each",
       {MakeFolder(
           Method::Mszip,
           {MakeFile("b0", RandomBytes(32768, 7)), MakeFile("b1", RandomBytes(32768, 8)),
            MakeFile("b2", RandomBytes(32768, 9)), MakeFile("b3", RandomBytes(32768, 10))})},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CabinetOptions o;
    o.folderReserveSize = c.folderReserve;
    o.dataReserveSize = c.dataReserve;
    std::vector<CabinetImage> images = ThreeCabinets(c.folders, o);
    ASSERT_EQ(images.size(), 3u);
    // Clears what an earlier test left in testio before this set's cabinets are put there under
    // their own names.
    testio::Reset();
    for (const CabinetImage& image : images) testio::PutFile(image.name, image.bytes);
    std::map<std::string, Bytes> outputs;
    std::map<std::string, int> starts;
    {
      // Lives in a block of its own so that it is gone before testio is asked for leftovers at the
      // end.
      enginerun::Decoder decoder;
      ASSERT_NE(decoder.d, nullptr);
      // As a host extracts a set: each cabinet in turn; a walk that follows a
      // folder into the next cabinet takes the files continued there, which
      // that cabinet's own walk then passes over.
      for (const CabinetImage& image : images) {
        enginerun::Run run;
        EXPECT_EQ(run.Copy(decoder.d, image.name), 1)
            << image.name << ": " << CabErrorMessage(decoder.error.code);
        for (const enginerun::Event& e : run.events) {
          // A file that spans cabinets is listed in several, and must be offered to the host once
          // all the same. Counting the starts shows a repeat that the outputs map would hide by
          // overwriting.
          if (e.kind == CabNotifyFileStart) ++starts[e.text1];
        }
        for (const auto& [name, bytes] : run.outputs) outputs[name] = bytes;
      }
    }
    size_t total = 0;
    for (const FolderEntry& f : c.folders) {
      for (const FileEntry& file : f.files) {
        ++total;
        // A file never offered has no entry, and the lookup then gives 0, which fails here too.
        EXPECT_EQ(starts[file.name], 1) << file.name;
        ASSERT_TRUE(outputs.count(file.name)) << file.name;
        EXPECT_EQ(outputs[file.name], file.data) << file.name;
      }
    }
    EXPECT_EQ(outputs.size(), total);
    EXPECT_TRUE(testio::Clean()) << testio::Leftovers();
  }
}

// mkcab is a host tool, built and run on the build machine only.
#if !defined(_WIN32)

// ---- mkcab ------------------------------------------------------------------------

const std::string kMkcab = ORBIVANE_BINARY_DIR "/writer/mkcab";

// Gives each test a fresh directory, in which Mkcab also runs, so tests can name files without a
// path and cannot meet each other's output.
class MkcabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mkcab_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Put(const std::string& name, const Bytes& data) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  // A file that does not exist gives empty bytes, which ParseCab then refuses for want of a
  // header.
  Bytes Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0;
  }

  // Runs mkcab with the arguments (each quoted), in the test directory.
  int Mkcab(const std::vector<std::string>& args, std::string* output = nullptr) const {
    // The arguments go through a shell in single quotes, so they may hold spaces but no single
    // quote.
    std::string cmd = "cd '" + dir_ + "' && '" + kMkcab + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    // popen reads standard output only; this brings the error messages into the same text, where
    // the tests look for them.
    cmd += " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // Called after all output has been read, since the program could otherwise be left writing to
    // a closed pipe.
    int status = pclose(p);
    if (output) *output = text;
    // A program ended by a signal gives -1, which no test takes for an exit code of mkcab.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
};

TEST_F(MkcabTest, PacksFilesWithNamesDatesAndAttributes) {
  Bytes a = WordyBytes(50000, 1), b = Text("second file");
  Put("a.scr", a);
  Put("b.dll", b);
  // The name applies to the FILE that follows it, so a.scr is renamed and b.dll keeps its own.
  // Date, time and attributes hold for both.
  ASSERT_EQ(Mkcab({"-m", "mszip", "--date", "2006-03-04", "--time", "13:14:16", "--attribs", "0x21",
                   "out.cab", "--name", "Orbivane.scr", "a.scr", "b.dll"}),
            0);
  PCab c = ParseCab(Get("out.cab"));
  ASSERT_EQ(c.cFiles, 2u);
  EXPECT_EQ(c.files[0].name, "Orbivane.scr");
  EXPECT_EQ(c.files[1].name, "b.dll");
  for (const PFile& f : c.files) {
    // Years count from 1980, so 2006 is stored as 26.
    EXPECT_EQ(f.date, ((2006u - 1980) << 9) | (3 << 5) | 4);
    // Seconds are stored in steps of two: 16 becomes 8.
    EXPECT_EQ(f.time, (13u << 11) | (14 << 5) | 8);
    EXPECT_EQ(f.attribs, 0x21u);
  }
  EXPECT_EQ(c.folders[0].typeCompress, 1u);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(DecodeFolder(1, c.folders[0].blocks), both);

  // Defaults: mszip, 2025-01-01 12:00:00, archive; the same bytes every time.
  ASSERT_EQ(Mkcab({"d1.cab", "b.dll"}), 0);
  ASSERT_EQ(Mkcab({"d2.cab", "b.dll"}), 0);
  EXPECT_EQ(Get("d1.cab"), Get("d2.cab"));
  PCab d = ParseCab(Get("d1.cab"));
  EXPECT_EQ(d.folders[0].typeCompress, 1u);
  EXPECT_EQ(d.files[0].date, 0x5A21u);
  EXPECT_EQ(d.files[0].time, 0x6000u);
  EXPECT_EQ(d.files[0].attribs, 0x20u);
}

TEST_F(MkcabTest, SplitWritesANumberedSet) {
  Bytes a = RandomBytes(70000, 3), b = WordyBytes(30000, 4);
  Put("a", a);
  Put("b", b);
  // 30000 cuts each 32768-byte block in two at most; 10000 cuts blocks over
  // three or four cabinets.
  for (uint32_t limit : {30000u, 10000u}) {
    // The limit is part of the name, so the second round cannot pick up cabinets from the first.
    const std::string stem = "set" + std::to_string(limit) + "_";
    ASSERT_EQ(Mkcab({"-m", "none", "--split", std::to_string(limit), stem + ".cab", "a", "b"}), 0);
    // With --split the given name is only a stem: the number goes in before the extension, and
    // nothing is written under the name itself.
    EXPECT_FALSE(Exists(stem + ".cab"));
    std::vector<CabinetImage> images;
    // Numbers start at 1 and the search ends at the first one missing; a gap in the set would show
    // as a broken chain in RebuildSet.
    for (int i = 1; Exists(stem + std::to_string(i) + ".cab"); ++i) {
      images.push_back({stem + std::to_string(i) + ".cab", Get(stem + std::to_string(i) + ".cab")});
    }
    ASSERT_GT(images.size(), 2u);
    RebuiltSet set = RebuildSet(images, limit);
    EXPECT_EQ(set.files["a"], a);
    EXPECT_EQ(set.files["b"], b);
  }
}

TEST_F(MkcabTest, ErrorsAndExitCodes) {
  Put("f", Text("data"));
  // Status 2 stands for a command line that cannot be used and 1 for a file that cannot be opened
  // or created. The message is matched by a part of it, so its wording may otherwise change.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "missing OUT.cab"},
      {{"out.cab"}, 2, "no FILE"},
      {{"--bogus", "out.cab", "f"}, 2, "unknown option"},
      {{"-m", "zip", "out.cab", "f"}, 2, "unknown compression method"},
      {{"-m", "lzx:14", "out.cab", "f"}, 2, "window bits"},
      {{"--date", "2006-02-30", "out.cab", "f"}, 2, "--date"},
      {{"--time", "24:00:00", "out.cab", "f"}, 2, "--time"},
      {{"--attribs", "xyz", "out.cab", "f"}, 2, "--attribs"},
      {{"--split", "0", "out.cab", "f"}, 2, "--split"},
      {{"--split", "50", "out.cab", "f"}, 2, "too small"},
      {{"out.cab", "f", "--name"}, 2, "needs a value"},
      {{"out.cab", "f", "--name", "x"}, 2, "--name without a FILE"},
      {{"out.cab", "--name", std::string(256, 'n'), "f"}, 2, "255"},
      {{"out.cab", "missing"}, 1, "cannot open 'missing'"},
      {{"nodir/out.cab", "f"}, 1, "cannot create"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Mkcab(c.args, &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  std::string help;
  EXPECT_EQ(Mkcab({"--help"}, &help), 0);
  EXPECT_NE(help.find("OUT1.cab"), std::string::npos);
}

#endif  // !_WIN32

}  // namespace
