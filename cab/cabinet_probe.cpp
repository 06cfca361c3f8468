// cabinet_probe.cpp: the header's record parsing, and the probe that reads
// and checks a header through a positional read function (see
// cabinet_probe.h).  Touches only the bytes it is given and the caller's
// read function.
#include "cab/cabinet_probe.h"

#include <string.h>

using namespace cabfmt;

namespace {

// Folder entries read at a time by the check: a stack buffer, so that the
// probe needs no allocator.
constexpr uint32_t kTablePiece = 4096;
constexpr uint32_t kNameReadSize = kMaxNameLength + 1;
// Bytes a file entry takes at the least: its fixed part and a one-character
// name with its NUL.
constexpr uint64_t kLeastFileEntry = kFileSize + 2;

// All `count` bytes at `offset` from the source's start, which must lie in
// its available bytes.
bool ReadAll(const CabProbeSource& source, uint64_t offset, void* buffer, uint32_t count) {
  if (offset > source.available || count > source.available - offset) return false;
  if (source.at > UINT64_MAX - offset) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    int64_t n = source.read(source.context, source.at + offset + got, out + got, count - got);
    if (n <= 0 || static_cast<uint64_t>(n) > count - got) return false;
    got += static_cast<uint32_t>(n);
  }
  return true;
}

// Reads a name at `*position` (from the source's start), moving `*position`
// past its NUL; the name's bytes and NUL must lie before `end`.
bool ReadName(const CabProbeSource& source, uint64_t* position, uint64_t end, char* name) {
  if (*position >= end) return false;
  uint64_t left = end - *position;
  uint32_t count = left < kNameReadSize ? static_cast<uint32_t>(left) : kNameReadSize;
  uint8_t bytes[kNameReadSize];
  if (!ReadAll(source, *position, bytes, count)) return false;
  int32_t length = CabParseNameLength(bytes, count);
  if (length < 0) return false;
  memcpy(name, bytes, static_cast<size_t>(length) + 1);
  *position += static_cast<uint64_t>(length) + 1;
  return true;
}

CabProbeSource SpanSource(CabProbeSpan* span) {
  return CabProbeSource{CabProbeReadSpan, span, 0, span->size};
}

}  // namespace

int64_t CabProbeReadSpan(void* context, uint64_t offset, void* buffer, uint32_t count) {
  const CabProbeSpan* span = static_cast<const CabProbeSpan*>(context);
  if (offset >= span->size) return 0;
  uint64_t left = span->size - offset;
  uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  memcpy(buffer, span->data + offset, n);
  return n;
}

int32_t CabParseFixedHeader(const uint8_t* bytes, CabFixedHeader* header) {
  if (memcmp(bytes + kHeaderSignatureOffset, kSignature, sizeof(kSignature)) != 0) return 0;
  header->cbCabinet = GetU32(bytes + kHeaderCbCabinetOffset);
  header->coffFiles = GetU32(bytes + kHeaderCoffFilesOffset);
  header->version = GetU16(bytes + kHeaderVersionOffset);
  header->cFolders = GetU16(bytes + kHeaderCFoldersOffset);
  header->cFiles = GetU16(bytes + kHeaderCFilesOffset);
  header->flags = GetU16(bytes + kHeaderFlagsOffset);
  header->setID = GetU16(bytes + kHeaderSetIdOffset);
  header->iCabinet = GetU16(bytes + kHeaderICabinetOffset);
  return 1;
}

void CabParseReserveSizes(const uint8_t* bytes, CabReserveSizes* sizes) {
  sizes->cbCFHeader = GetU16(bytes);
  sizes->cbCFFolder = bytes[2];
  sizes->cbCFData = bytes[3];
}

void CabParseFolder(const uint8_t* bytes, CabFolderFields* folder) {
  folder->coffCabStart = GetU32(bytes + kFolderCoffCabStartOffset);
  folder->cCFData = GetU16(bytes + kFolderCCFDataOffset);
  folder->typeCompress = GetU16(bytes + kFolderTypeCompressOffset);
}

int32_t CabParseNameLength(const uint8_t* bytes, uint32_t count) {
  const void* end = memchr(bytes, 0, count);
  if (end == nullptr) return -1;
  return static_cast<int32_t>(static_cast<const uint8_t*>(end) - bytes);
}

int64_t CabFindSignature(const uint8_t* bytes, uint64_t count) {
  if (count < sizeof(kSignature)) return -1;
  const uint64_t last = count - sizeof(kSignature);
  for (uint64_t i = 0; i <= last; ++i) {
    // memchr finds the candidates' first byte at the library's speed.
    const void* hit = memchr(bytes + i, kSignature[0], static_cast<size_t>(last - i + 1));
    if (hit == nullptr) return -1;
    i = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (memcmp(bytes + i, kSignature, sizeof(kSignature)) == 0) return static_cast<int64_t>(i);
  }
  return -1;
}

int32_t CabProbeReadHeader(const CabProbeSource& source, CabProbeHeader* header) {
  uint8_t bytes[kHeaderSize];
  if (source.available < kHeaderSize || !ReadAll(source, 0, bytes, kHeaderSize))
    return kCabProbeNoSignature;
  if (!CabParseFixedHeader(bytes, &header->fixed)) return kCabProbeNoSignature;
  header->reserve = CabReserveSizes{0, 0, 0};
  header->prevCabinet[0] = header->prevDisk[0] = '\0';
  header->nextCabinet[0] = header->nextDisk[0] = '\0';
  uint64_t position = kHeaderSize;
  const uint64_t end = source.available;
  if (CabHasReserve(header->fixed)) {
    uint8_t sizes[kReserveFieldSize];
    if (end - position < kReserveFieldSize || !ReadAll(source, position, sizes, kReserveFieldSize))
      return kCabProbeCut;
    CabParseReserveSizes(sizes, &header->reserve);
    // The header reserve is passed over unread: its size is checked
    // against the bytes by the names after it, or by CabProbeCheck.
    position += kReserveFieldSize + header->reserve.cbCFHeader;
  }
  if (CabHasPrev(header->fixed) && (!ReadName(source, &position, end, header->prevCabinet) ||
                                    !ReadName(source, &position, end, header->prevDisk)))
    return kCabProbeCut;
  if (CabHasNext(header->fixed) && (!ReadName(source, &position, end, header->nextCabinet) ||
                                    !ReadName(source, &position, end, header->nextDisk)))
    return kCabProbeCut;
  header->folderTableOffset = position;
  return kCabProbeRead;
}

int32_t CabProbeCheck(const CabProbeSource& source, const CabProbeHeader& header,
                      uint32_t* folder) {
  const CabFixedHeader& h = header.fixed;
  if (!CabIsVersion13(h)) return kCabHeaderBadVersion;
  if (h.cbCabinet < kHeaderSize) return kCabHeaderTooSmall;
  if (h.cbCabinet > source.available) return kCabHeaderTooLarge;
  // A cabinet without files may have no folder either.
  if (h.cFolders == 0 && h.cFiles != 0) return kCabHeaderFilesWithoutFolder;
  // The header's items end at most 4 names and a 65535-byte reserve past
  // the fixed header, so none of these sums can wrap.
  const uint32_t folderSize = kFolderSize + header.reserve.cbCFFolder;
  const uint64_t tableEnd =
      header.folderTableOffset + static_cast<uint64_t>(h.cFolders) * folderSize;
  if (tableEnd > h.cbCabinet) return kCabHeaderFolderTableOutside;
  if (h.coffFiles < tableEnd ||
      static_cast<uint64_t>(h.coffFiles) + h.cFiles * kLeastFileEntry > h.cbCabinet)
    return kCabHeaderFilesOutside;
  // The whole table is read before a folder's data is judged, so that a
  // table that cannot be read is said to be so whatever it holds.
  const uint32_t perPiece = kTablePiece / folderSize;
  uint8_t piece[kTablePiece];
  bool outside = false;
  uint32_t first = 0;
  for (uint32_t i = 0; i < h.cFolders; i += perPiece) {
    const uint32_t count = h.cFolders - i < perPiece ? h.cFolders - i : perPiece;
    if (!ReadAll(source, header.folderTableOffset + static_cast<uint64_t>(i) * folderSize, piece,
                 count * folderSize))
      return kCabHeaderFolderTableUnread;
    for (uint32_t k = 0; k < count && !outside; ++k) {
      CabFolderFields entry;
      CabParseFolder(piece + k * folderSize, &entry);
      if (entry.cCFData != 0 &&
          (entry.coffCabStart < tableEnd ||
           static_cast<uint64_t>(entry.coffCabStart) + kDataSize + header.reserve.cbCFData >
               h.cbCabinet)) {
        outside = true;
        first = i + k;
      }
    }
  }
  if (outside) {
    if (folder != nullptr) *folder = first;
    return kCabHeaderFolderDataOutside;
  }
  return kCabHeaderHoldsUp;
}

int32_t CabProbeReadFolder(const CabProbeSource& source, const CabProbeHeader& header,
                           uint32_t index, CabFolderFields* folder) {
  if (index >= header.fixed.cFolders) return 0;
  const uint64_t folderSize = kFolderSize + header.reserve.cbCFFolder;
  uint8_t bytes[kFolderSize];
  if (!ReadAll(source, header.folderTableOffset + index * folderSize, bytes, kFolderSize)) return 0;
  CabParseFolder(bytes, folder);
  return 1;
}

int32_t CabProbeReadHeader(const uint8_t* data, uint64_t size, CabProbeHeader* header) {
  CabProbeSpan span{data, size};
  return CabProbeReadHeader(SpanSource(&span), header);
}

int32_t CabProbeCheck(const uint8_t* data, uint64_t size, const CabProbeHeader& header,
                      uint32_t* folder) {
  CabProbeSpan span{data, size};
  return CabProbeCheck(SpanSource(&span), header, folder);
}

int32_t CabProbeReadFolder(const uint8_t* data, uint64_t size, const CabProbeHeader& header,
                           uint32_t index, CabFolderFields* folder) {
  CabProbeSpan span{data, size};
  return CabProbeReadFolder(SpanSource(&span), header, index, folder);
}
