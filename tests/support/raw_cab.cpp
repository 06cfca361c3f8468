// raw_cab.cpp: the hand-specified cabinet assembler of raw_cab.h.
#include "tests/support/raw_cab.h"

namespace rawcab {
namespace {

void U8(std::vector<uint8_t>& out, uint8_t v) {
  out.push_back(v);
}
// Low byte first, whatever the host's byte order: 0x0103 goes out as 03 01.
void U16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void U32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that are already there. Indexing does not grow the vector, so `at + 3`
// must lie inside it.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Str(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}
// With size 2, {1, 2, 3} becomes {1, 2}; with size 5 it becomes {1, 2, 3, 0, 0}.
std::vector<uint8_t> Sized(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<uint8_t> v(bytes);
  v.resize(size, 0);
  return v;
}

}  // namespace

// XORs little-endian words into `seed`, so one call's result can seed the next and a checksum can
// cover several buffers.
uint32_t Checksum(const uint8_t* bytes, size_t count, uint32_t seed) {
  uint32_t value = seed;
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    value ^= bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
             (static_cast<uint32_t>(bytes[i + 3]) << 24);
  uint32_t tail = 0;
  // The one to three bytes left over are packed with the first one highest, the reverse of the
  // whole words: 01 02 03 gives 0x010203.
  for (; i < count; ++i) tail = (tail << 8) | bytes[i];
  return value ^ tail;
}

std::vector<uint8_t> Assemble(const Cabinet& c) {
  // Started with the signature rather than inserted into an empty vector,
  // which mingw's g++ 12 at -O2 wrongly warns about (-Wstringop-overflow).
  std::vector<uint8_t> out = {'M', 'S', 'C', 'F'};
  // These five words sit at offsets 4 to 23, so the total size is patched at 8 and the start of
  // the file entries at 16.
  U32(out, 0);
  U32(out, 0);  // cbCabinet, patched below
  U32(out, 0);
  U32(out, 0);  // coffFiles, patched below
  U32(out, 0);
  U16(out, c.version);
  // An explicit count changes only this field; the entries written still follow the vectors.
  U16(out, c.cFolders.value_or(static_cast<uint16_t>(c.folders.size())));
  U16(out, c.cFiles.value_or(static_cast<uint16_t>(c.files.size())));
  // Flags are only added to extraFlags, so a test can announce a field that is not written.
  uint16_t flags = c.extraFlags;
  if (c.prevCabinet) flags |= 0x0001;
  if (c.nextCabinet) flags |= 0x0002;
  if (c.reserveField) flags |= 0x0004;
  U16(out, flags);
  U16(out, c.setID);
  U16(out, c.iCabinet);
  if (c.reserveField) {
    U16(out, static_cast<uint16_t>(c.headerReserve.size()));
    U8(out, c.cbCFFolder);
    U8(out, c.cbCFData);
    out.insert(out.end(), c.headerReserve.begin(), c.headerReserve.end());
  }
  if (c.prevCabinet) {
    Str(out, *c.prevCabinet);
    // A missing disk name still writes its terminating zero, because a reader expects two strings.
    Str(out, c.prevDisk.value_or(""));
  }
  if (c.nextCabinet) {
    Str(out, *c.nextCabinet);
    Str(out, c.nextDisk.value_or(""));
  }
  std::vector<size_t> folderAt;
  for (const Folder& f : c.folders) {
    folderAt.push_back(out.size());
    U32(out, 0);  // coffCabStart, patched below
    U16(out, f.cCFData.value_or(static_cast<uint16_t>(f.blocks.size())));
    U16(out, f.typeCompress);
    std::vector<uint8_t> r = Sized(f.reserve, c.cbCFFolder);
    out.insert(out.end(), r.begin(), r.end());
  }
  Put32(out, 16, static_cast<uint32_t>(out.size()));
  for (const File& f : c.files) {
    U32(out, f.cbFile);
    U32(out, f.uoffFolderStart);
    U16(out, f.iFolder);
    U16(out, f.date);
    U16(out, f.time);
    U16(out, f.attribs);
    Str(out, f.name);
  }
  // Block data can be placed only now, after the file entries, so each folder's start is patched
  // as its first block is about to be written.
  for (size_t i = 0; i < c.folders.size(); ++i) {
    Put32(out, folderAt[i], static_cast<uint32_t>(out.size()));
    for (const Block& b : c.folders[i].blocks) {
      // Built apart from `out` because the checksum covers these bytes but is stored in front of
      // them.
      std::vector<uint8_t> header;
      U16(header, static_cast<uint16_t>(b.data.size()));
      U16(header, b.cbUncomp);
      std::vector<uint8_t> r = Sized(b.reserve, c.cbCFData);
      header.insert(header.end(), r.begin(), r.end());
      uint32_t csum = 0;
      if (b.checksum) {
        // Data first, then header, the reverse of their stored order. The two runs cannot be
        // merged, as each packs its own tail.
        csum = Checksum(b.data.data(), b.data.size(), 0);
        csum = Checksum(header.data(), header.size(), csum);
      }
      // An explicit csum wins even when `checksum` is false.
      U32(out, b.csum.value_or(csum));
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), b.data.begin(), b.data.end());
    }
  }
  Put32(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

Block StoredBlock(const std::vector<uint8_t>& bytes) {
  Block b;
  b.data = bytes;
  // The size must stay below 65536 or it wraps; StoredFolder passes at most 32768.
  b.cbUncomp = static_cast<uint16_t>(bytes.size());
  return b;
}

// Joins the contents before cutting, so a block may span two files: 40000 and 10000 bytes give
// blocks of 32768 and 17232. No bytes give no blocks.
Folder StoredFolder(const std::vector<std::vector<uint8_t>>& contents) {
  std::vector<uint8_t> all;
  for (const auto& c : contents) all.insert(all.end(), c.begin(), c.end());
  Folder f;
  for (size_t at = 0; at < all.size(); at += 32768) {
    size_t n = std::min<size_t>(32768, all.size() - at);
    f.blocks.push_back(StoredBlock(std::vector<uint8_t>(all.begin() + at, all.begin() + at + n)));
  }
  return f;
}

File FileAt(const std::string& name, size_t size, size_t offset, uint16_t iFolder,
            uint16_t attribs) {
  File f;
  f.name = name;
  f.cbFile = static_cast<uint32_t>(size);
  f.uoffFolderStart = static_cast<uint32_t>(offset);
  f.iFolder = iFolder;
  f.attribs = attribs;
  return f;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  // The + 1 keeps seed 0 from starting at zero, a state the xorshift steps below never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace rawcab
