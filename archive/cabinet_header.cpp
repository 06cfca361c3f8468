// cabinet_header.cpp: reading and checking cabinet headers for orbicab (see
// cabinet_header.h).  Reads the files it is given through host_file; writes
// nothing.
#include "archive/cabinet_header.h"

#include <vector>

#include "archive/host_file.h"

namespace orbicab {
namespace {

constexpr int64_t kHeaderSize = 36;
constexpr int64_t kFolderSize = 8;
constexpr int64_t kFileSize = 16;
constexpr uint16_t kVersion = 0x0103;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads a NUL-terminated name of at most 255 characters at `*at`, moving
// `*at` past its NUL; `end` bounds the bytes that may be read.
bool ReadName(const ReadBytesAt& read, int64_t& at, int64_t end, std::string& name) {
  uint8_t bytes[256];
  int64_t count = end - at < 256 ? end - at : 256;
  if (count <= 0 || !read(at, bytes, static_cast<size_t>(count))) return false;
  for (int64_t i = 0; i < count; ++i) {
    if (bytes[i] == 0) {
      name.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(i));
      at += i + 1;
      return true;
    }
  }
  return false;
}

ReadBytesAt FromFile(int descriptor) {
  return [descriptor](int64_t at, void* buffer, size_t count) {
    return HostReadAt(descriptor, at, buffer, count);
  };
}

}  // namespace

bool ReadCabinetHeader(int descriptor, int64_t at, int64_t available, CabinetHeader& header) {
  return ReadCabinetHeader(FromFile(descriptor), at, available, header);
}

std::string HeaderProblem(int descriptor, int64_t at, int64_t available,
                          const CabinetHeader& header) {
  return HeaderProblem(FromFile(descriptor), at, available, header);
}

bool ReadCabinetHeader(const ReadBytesAt& read, int64_t at, int64_t available, CabinetHeader& h) {
  uint8_t b[kHeaderSize];
  if (available < kHeaderSize || !read(at, b, sizeof b)) return false;
  if (b[0] != 'M' || b[1] != 'S' || b[2] != 'C' || b[3] != 'F') return false;
  h = CabinetHeader{};
  h.cbCabinet = U32(b + 8);
  h.coffFiles = U32(b + 16);
  h.version = U16(b + 24);
  h.cFolders = U16(b + 26);
  h.cFiles = U16(b + 28);
  h.flags = U16(b + 30);
  h.setID = U16(b + 32);
  h.iCabinet = U16(b + 34);
  int64_t position = at + kHeaderSize;
  const int64_t end = at + available;
  if (h.flags & 0x0004) {
    uint8_t sizes[4];
    if (end - position < 4 || !read(position, sizes, sizeof sizes)) return false;
    h.cbCFHeader = U16(sizes);
    h.cbCFFolder = sizes[2];
    h.cbCFData = sizes[3];
    position += 4 + h.cbCFHeader;
  }
  if (h.HasPrev() &&
      (!ReadName(read, position, end, h.prevCabinet) || !ReadName(read, position, end, h.prevDisk)))
    return false;
  if (h.HasNext() &&
      (!ReadName(read, position, end, h.nextCabinet) || !ReadName(read, position, end, h.nextDisk)))
    return false;
  h.folderTableOffset = position - at;
  return true;
}

std::string HeaderProblem(const ReadBytesAt& read, int64_t at, int64_t available,
                          const CabinetHeader& h) {
  if (h.version != kVersion) return "its version is not 1.3";
  if (h.cbCabinet < kHeaderSize)
    return "its size (" + std::to_string(h.cbCabinet) + ") is too small";
  if (h.cbCabinet > available)
    return "its size, " + std::to_string(h.cbCabinet) + " bytes, is more than the file holds (" +
           std::to_string(available) + "): truncated?";
  // A cabinet without files may have no folder either.
  if (h.cFolders == 0 && h.cFiles != 0) return "it has files but no folders";
  const int64_t folderSize = kFolderSize + h.cbCFFolder;
  const int64_t tableEnd = h.folderTableOffset + h.cFolders * folderSize;
  if (tableEnd > h.cbCabinet) return "its folder entries run past its end";
  // Each file entry takes its 16 bytes and at least a one-character name.
  if (h.coffFiles < tableEnd ||
      static_cast<int64_t>(h.coffFiles) + h.cFiles * (kFileSize + 2) > h.cbCabinet)
    return "its file entries lie outside it";
  std::vector<uint8_t> table(static_cast<size_t>(h.cFolders * folderSize));
  if (!read(at + h.folderTableOffset, table.data(), table.size()))
    return "its folder entries cannot be read";
  for (uint16_t i = 0; i < h.cFolders; ++i) {
    const uint8_t* entry = table.data() + i * folderSize;
    uint32_t coffCabStart = U32(entry);
    uint16_t cCFData = U16(entry + 4);
    if (cCFData != 0 && (coffCabStart < tableEnd ||
                         static_cast<int64_t>(coffCabStart) + 8 + h.cbCFData > h.cbCabinet))
      return "the data of folder " + std::to_string(i) + " lies outside it";
  }
  return std::string();
}

bool ReadFolderEntry(int descriptor, int64_t at, const CabinetHeader& header, uint16_t index,
                     FolderEntry& entry) {
  if (index >= header.cFolders) return false;
  uint8_t b[kFolderSize];
  const int64_t position =
      at + header.folderTableOffset + index * (kFolderSize + header.cbCFFolder);
  if (!HostReadAt(descriptor, position, b, sizeof b)) return false;
  entry.coffCabStart = U32(b);
  entry.cCFData = U16(b + 4);
  entry.typeCompress = U16(b + 6);
  return true;
}

bool ReadSourceHeader(const CabinetSource& source, CabinetHeader& header) {
  int descriptor = HostOpenForReading(source.file);
  if (descriptor < 0) return false;
  bool ok = ReadCabinetHeader(descriptor, source.offset, source.length, header);
  HostClose(descriptor);
  return ok;
}

}  // namespace orbicab
