// roundtrip_frame.h: the layout of a fuzz_roundtrip input, and its meaning as
// writer input (files, folder layout, writer options).
//
// Shared by fuzz_roundtrip (which takes inputs apart) and seeds_roundtrip
// (which writes seeds in the same form).  An input is:
//
//   byte 0      options: bit 0 no block checksums; bit 1 a header reserve,
//               bit 2 a folder reserve, bit 3 a data reserve (sizes in byte
//               4); bits 4-7 the MSZIP level (cut to 9)
//   byte 1      window bits: Quantum 10 + b % 12, LZX 15 + b % 7
//   bytes 2-3   little-endian S: 0 writes one cabinet, otherwise a set with
//               maxCabinetSize 64 + S
//   byte 4      reserve sizes: the header reserve is this many bytes, the
//               folder reserve the low 4 bits, the data reserve the high 4
//   byte 5      setID
//   then up to kMaxFiles file records, each
//     1 byte    layout: bit 2 starts a new folder here (the first file always
//               does), bits 0-1 that folder's method (none, MSZIP, Quantum,
//               LZX)
//     1 byte    name length N (0 counts as 1); N bytes of name, a NUL byte
//               read as '_'
//     2+2+1     date, time (little-endian) and attribs
//     2 bytes   little-endian length L; 1 byte R; L bytes of data.  The file
//               is those L bytes followed by R * L more, each later copy
//               XORed with its copy number, so a short input makes a file of
//               many blocks that still compresses.
//
// A record cut short by the end of the input keeps what is there.  The data
// of all files together is cut to kMaxTotalBytes, and for a set to 96 times
// its cabinet size, so that inputs stay quick to write and read.
// Header-only, host code.
#ifndef ORBIVANE_FUZZ_ROUNDTRIP_FRAME_H_
#define ORBIVANE_FUZZ_ROUNDTRIP_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

namespace roundtrip {

constexpr size_t kHeaderSize = 6;
constexpr size_t kMaxFiles = 24;
constexpr size_t kMaxTotalBytes = 64 * 1024;
constexpr uint32_t kSplitBase = 64;
constexpr size_t kSplitCabinets = 96;

constexpr uint8_t kNoChecksums = 0x01;
constexpr uint8_t kHeaderReserve = 0x02;
constexpr uint8_t kFolderReserve = 0x04;
constexpr uint8_t kDataReserve = 0x08;
constexpr uint8_t kNewFolder = 0x04;

struct FileRecord {
  uint8_t layout = 0;
  std::string name;
  uint16_t date = 0, time = 0;
  uint8_t attribs = 0;
  uint8_t repeat = 0;
  std::vector<uint8_t> data;
};

struct Record {
  uint8_t options = 0;
  uint8_t window = 0;
  uint16_t split = 0;
  uint8_t reserves = 0;
  uint8_t setID = 0;
  std::vector<FileRecord> files;
};

// Reads bytes from the input, giving zeros past its end.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool AtEnd() const { return at >= size; }
  uint8_t U8() { return at < size ? data[at++] : 0; }
  uint16_t U16() {
    uint16_t low = U8();
    return static_cast<uint16_t>(low | (U8() << 8));
  }
  size_t Take(size_t n) {
    size_t start = at;
    at = std::min(size, at + n);
    return start;
  }
};

inline Record Parse(const uint8_t* data, size_t size) {
  Reader r{data, size};
  Record rec;
  rec.options = r.U8();
  rec.window = r.U8();
  rec.split = r.U16();
  rec.reserves = r.U8();
  rec.setID = r.U8();
  while (!r.AtEnd() && rec.files.size() < kMaxFiles) {
    FileRecord f;
    f.layout = r.U8();
    size_t nameLength = std::max<size_t>(1, r.U8());
    size_t nameAt = r.Take(nameLength);
    f.name.assign(reinterpret_cast<const char*>(data + nameAt), r.at - nameAt);
    if (f.name.empty()) f.name = "_";
    std::replace(f.name.begin(), f.name.end(), '\0', '_');
    f.date = r.U16();
    f.time = r.U16();
    f.attribs = r.U8();
    size_t length = r.U16();
    f.repeat = r.U8();
    size_t dataAt = r.Take(length);
    f.data.assign(data + dataAt, data + r.at);
    rec.files.push_back(std::move(f));
  }
  return rec;
}

inline void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// The input that Parse reads back as `rec` (names of 1 to 255 bytes, data of
// at most 65535).
inline std::vector<uint8_t> Serialize(const Record& rec) {
  std::vector<uint8_t> out{rec.options, rec.window};
  PutU16(&out, rec.split);
  out.push_back(rec.reserves);
  out.push_back(rec.setID);
  for (const FileRecord& f : rec.files) {
    out.push_back(f.layout);
    out.push_back(static_cast<uint8_t>(f.name.size()));
    out.insert(out.end(), f.name.begin(), f.name.end());
    PutU16(&out, f.date);
    PutU16(&out, f.time);
    out.push_back(f.attribs);
    PutU16(&out, static_cast<uint16_t>(f.data.size()));
    out.push_back(f.repeat);
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  return out;
}

inline cabwriter::Method FolderMethod(const Record& rec, uint8_t layout) {
  cabwriter::Method m;
  m.kind = static_cast<cabwriter::Method::Kind>(layout & 3);
  if (m.kind == cabwriter::Method::Quantum) m.windowBits = 10 + rec.window % 12;
  if (m.kind == cabwriter::Method::Lzx) m.windowBits = 15 + rec.window % 7;
  m.level = std::min(9, rec.options >> 4);
  return m;
}

// What the writer is given: the folders with their files, and the options.
struct WriterInput {
  std::vector<cabwriter::FolderEntry> folders;
  cabwriter::CabinetOptions options;
};

inline WriterInput ToWriterInput(const Record& rec) {
  WriterInput in;
  cabwriter::CabinetOptions& o = in.options;
  o.setID = rec.setID;
  o.checksums = (rec.options & kNoChecksums) == 0;
  if (rec.options & kHeaderReserve) {
    for (uint8_t i = 0; i < rec.reserves; ++i) o.headerReserve.push_back(i ^ 0x5A);
    o.forceReserveField = true;
  }
  if (rec.options & kFolderReserve) o.folderReserveSize = rec.reserves & 0x0F;
  if (rec.options & kDataReserve) {
    o.dataReserveSize = rec.reserves >> 4;
    for (uint8_t i = 0; i < o.dataReserveSize; ++i) o.dataReserve.push_back(0xC0 | i);
  }
  o.maxCabinetSize = rec.split == 0 ? 0 : kSplitBase + rec.split;

  size_t budget = kMaxTotalBytes;
  if (o.maxCabinetSize != 0) budget = std::min<size_t>(budget, o.maxCabinetSize * kSplitCabinets);
  for (const FileRecord& f : rec.files) {
    if (in.folders.empty() || (f.layout & kNewFolder)) {
      cabwriter::FolderEntry folder;
      folder.method = FolderMethod(rec, f.layout);
      for (uint8_t i = 0; i < o.folderReserveSize; ++i) folder.reserve.push_back(0x30 + i);
      in.folders.push_back(folder);
    }
    cabwriter::FileEntry file;
    file.name = f.name;
    file.date = f.date;
    file.time = f.time;
    file.attribs = f.attribs;
    size_t length = std::min(budget, f.data.size() * (1 + size_t{f.repeat}));
    budget -= length;
    file.data.resize(length);
    for (size_t i = 0; i < length; ++i) {
      file.data[i] = static_cast<uint8_t>(f.data[i % f.data.size()] ^ (i / f.data.size()));
    }
    in.folders.back().files.push_back(std::move(file));
  }
  return in;
}

}  // namespace roundtrip

#endif  // ORBIVANE_FUZZ_ROUNDTRIP_FRAME_H_
