// header.cpp: testing for a cabinet header and opening a cabinet for
// extraction: the fixed header, the reserve areas, the four names and the
// file-list position, plus the folder query used by listings.
//
// Reads go through the caller's callbacks only.  Two handles are opened on
// every cabinet: `listHandle` for the header, names and file entries,
// `dataHandle` for folder entries and data blocks.
#include <string.h>

#include "cab/decoder_internal.h"

using namespace cabfmt;

namespace {

constexpr int32_t kCabinetOpenFlags = CAB_OPEN_BINARY;
constexpr int32_t kCabinetPermission = CAB_PERMISSION_READ | CAB_PERMISSION_WRITE;
constexpr uint32_t kStringReadSize = 256;

bool HasSignature(const uint8_t* header) {
  return memcmp(header + kHeaderSignatureOffset, kSignature, sizeof(kSignature)) == 0;
}

uint16_t HeaderVersion(const uint8_t* header) {
  return GetU16(header + kHeaderVersionOffset);
}

// True when a signed file offset can carry `value`.
bool FitsOffset(uint64_t value) {
  return value <= 0x7FFFFFFFu;
}

// Reads a NUL-terminated string of at most 255 characters at `handle`'s
// position into `buffer` (257 bytes) and leaves the handle just past the
// NUL.  The read may return fewer bytes than asked near the end of the file.
int32_t ReadStringAt(CabDecoder* d, int32_t handle, char* buffer) {
  int32_t position = d->seek(handle, 0, 1);
  if (position == -1) return SetError(d, CabErrorDamaged);
  int32_t got = d->read(handle, buffer, kStringReadSize);
  if (got <= 0 || got > static_cast<int32_t>(kStringReadSize)) return SetError(d, CabErrorDamaged);
  const void* end = memchr(buffer, 0, static_cast<size_t>(got));
  if (!end) {
    buffer[0] = '\0';  // never leave an unterminated name behind
    return SetError(d, CabErrorDamaged);
  }
  int64_t length = static_cast<const char*>(end) - buffer;
  int64_t after = static_cast<int64_t>(position) + length + 1;
  if (!FitsOffset(static_cast<uint64_t>(after)) ||
      d->seek(handle, static_cast<int32_t>(after), 0) == -1)
    return SetError(d, CabErrorDamaged);
  return 1;
}

// Allocates a reserve-derived buffer or checks a later cabinet's size
// against the first one's.
int32_t TakeEntrySize(CabDecoder* d, uint8_t** buffer, uint32_t* storedSize, uint32_t size) {
  if (!*buffer) {
    *storedSize = size;
    *buffer = static_cast<uint8_t*>(d->alloc(size));
    if (!*buffer) return SetError(d, CabErrorNoMemory);
    memset(*buffer, 0, size);
    return 1;
  }
  if (size != *storedSize) return SetError(d, CabErrorReserveChanged);
  return 1;
}

}  // namespace

int32_t ReadCabString(CabDecoder* d, char* buffer) {
  return ReadStringAt(d, d->listHandle, buffer);
}

extern "C" int32_t CabDecoderIsCabinet(CabDecoder* d, int32_t handle, CabinetInfo* info) {
  uint8_t header[kHeaderSize];
  if (d->read(handle, header, kHeaderSize) != static_cast<int32_t>(kHeaderSize)) return 0;
  if (!HasSignature(header)) return 0;
  uint16_t version = HeaderVersion(header);
  if (version != kVersion) return SetError(d, CabErrorBadVersion, version);
  uint16_t flags = GetU16(header + kHeaderFlagsOffset);
  info->cbCabinet = GetU32(header + kHeaderCbCabinetOffset);
  info->cFolders = GetU16(header + kHeaderCFoldersOffset);
  info->cFiles = GetU16(header + kHeaderCFilesOffset);
  info->setID = GetU16(header + kHeaderSetIdOffset);
  info->iCabinet = GetU16(header + kHeaderICabinetOffset);
  info->hasReserve = (flags & kFlagReservePresent) ? 1 : 0;
  info->hasPrev = (flags & kFlagPrevCabinet) ? 1 : 0;
  info->hasNext = flags & kFlagNextCabinet;
  return 1;
}

int32_t OpenCabinet(CabDecoder* d, const char* name, bool inSet, uint16_t expectedSetId,
                    uint16_t expectedCabinetIndex) {
  // cabinetPath may have been rewritten by the caller (CabNotifyNeedCabinet
  // hands it over writable), so neither part is trusted to be terminated.
  size_t pathLength = strnlen(d->cabinetPath, kNameBufferSize);
  size_t nameLength = strnlen(name, kNameBufferSize);
  if (pathLength + nameLength >= kNameBufferSize) return SetError(d, CabErrorOpenFailed);
  // `name` may be nextCabinet, which this function overwrites later: the
  // joined copy is taken first.
  memcpy(d->cabinetFile, d->cabinetPath, pathLength);
  memcpy(d->cabinetFile + pathLength, name, nameLength);
  d->cabinetFile[pathLength + nameLength] = '\0';

  d->listHandle = d->open(d->cabinetFile, kCabinetOpenFlags, kCabinetPermission);
  if (d->listHandle == kNoHandle) return SetError(d, CabErrorOpenFailed);
  d->dataHandle = d->open(d->cabinetFile, kCabinetOpenFlags, kCabinetPermission);
  if (d->dataHandle == kNoHandle) return SetError(d, CabErrorOpenFailed);

  uint8_t header[kHeaderSize];
  if (d->read(d->listHandle, header, kHeaderSize) != static_cast<int32_t>(kHeaderSize) ||
      !HasSignature(header))
    return SetError(d, CabErrorNotCabinet);
  uint16_t version = HeaderVersion(header);
  if (version != kVersion) return SetError(d, CabErrorBadVersion, version);
  if (inSet && (GetU16(header + kHeaderSetIdOffset) != expectedSetId ||
                GetU16(header + kHeaderICabinetOffset) != expectedCabinetIndex))
    return SetError(d, CabErrorNotInSet);
  memcpy(d->header, header, kHeaderSize);

  uint16_t flags = HeaderFlags(d);
  uint32_t cbCFFolder = 0;
  uint32_t cbCFData = 0;
  if (flags & kFlagReservePresent) {
    uint8_t sizes[kReserveFieldSize];
    if (d->read(d->listHandle, sizes, kReserveFieldSize) != static_cast<int32_t>(kReserveFieldSize))
      return SetError(d, CabErrorNotCabinet);
    cbCFFolder = sizes[2];
    cbCFData = sizes[3];
    // Every cabinet's header reserve is read by its own count, which may
    // differ from cabinet to cabinet of a set; the buffer only ever grows,
    // so a set of equal reserves allocates it once.
    uint32_t size = GetU16(sizes);
    if (size > d->headerReserveCapacity) {
      uint8_t* grown = static_cast<uint8_t*>(d->alloc(size));
      if (!grown) return SetError(d, CabErrorNoMemory);
      if (d->headerReserve) d->free(d->headerReserve);
      d->headerReserve = grown;
      d->headerReserveCapacity = size;
    }
    d->headerReserveSize = size;
    if (size != 0 && d->read(d->listHandle, d->headerReserve, size) != static_cast<int32_t>(size))
      return SetError(d, CabErrorNotCabinet);
  } else if (d->headerReserveSize != kSizeUnknown || d->headerReserveCapacity != 0) {
    // The hook must not be shown an earlier cabinet's reserve as this one's.
    d->headerReserveSize = 0;
  }
  if (!TakeEntrySize(d, &d->folderEntry, &d->folderEntrySize, kFolderSize + cbCFFolder)) return 0;
  if (!TakeEntrySize(d, &d->dataHeader, &d->dataHeaderSize, kDataSize + cbCFData)) return 0;

  if (flags & kFlagPrevCabinet) {
    if (!ReadCabString(d, d->prevCabinet) || !ReadCabString(d, d->prevDisk)) return 0;
  } else {
    d->prevCabinet[0] = '\0';
    d->prevDisk[0] = '\0';
  }
  if (flags & kFlagNextCabinet) {
    if (!ReadCabString(d, d->nextCabinet) || !ReadCabString(d, d->nextDisk)) return 0;
  } else {
    d->nextCabinet[0] = '\0';
    d->nextDisk[0] = '\0';
  }

  d->folderTableOffset = d->seek(d->listHandle, 0, 1);
  if (d->folderTableOffset == -1) return SetError(d, CabErrorDamaged);
  uint32_t coffFiles = GetU32(d->header + kHeaderCoffFilesOffset);
  if (!FitsOffset(coffFiles) || d->seek(d->listHandle, static_cast<int32_t>(coffFiles), 0) == -1)
    return SetError(d, CabErrorDamaged);
  d->filesLeft = GetU16(d->header + kHeaderCFilesOffset);
  return AnnounceCabinet(d);
}

extern "C" int32_t CabDecoderReadFolders(CabDecoder* d, int32_t handle, CabFolderInfo* folders,
                                         uint32_t maxFolders, uint32_t* folderCount) {
  uint8_t header[kHeaderSize];
  if (d->read(handle, header, kHeaderSize) != static_cast<int32_t>(kHeaderSize) ||
      !HasSignature(header))
    return SetError(d, CabErrorNotCabinet);
  uint16_t version = HeaderVersion(header);
  if (version != kVersion) return SetError(d, CabErrorBadVersion, version);
  uint16_t flags = GetU16(header + kHeaderFlagsOffset);
  uint32_t cbCFFolder = 0;
  if (flags & kFlagReservePresent) {
    uint8_t sizes[kReserveFieldSize];
    if (d->read(handle, sizes, kReserveFieldSize) != static_cast<int32_t>(kReserveFieldSize))
      return SetError(d, CabErrorNotCabinet);
    cbCFFolder = sizes[2];
    int32_t position = d->seek(handle, 0, 1);
    int64_t after = static_cast<int64_t>(position) + GetU16(sizes);
    if (position == -1 || !FitsOffset(static_cast<uint64_t>(after)) ||
        d->seek(handle, static_cast<int32_t>(after), 0) == -1)
      return SetError(d, CabErrorDamaged);
  }
  char name[kNameBufferSize];
  int strings = ((flags & kFlagPrevCabinet) ? 2 : 0) + ((flags & kFlagNextCabinet) ? 2 : 0);
  for (int i = 0; i < strings; ++i)
    if (!ReadStringAt(d, handle, name)) return 0;

  uint16_t cFolders = GetU16(header + kHeaderCFoldersOffset);
  *folderCount = cFolders;
  uint8_t entry[kFolderSize + 255];
  uint32_t entrySize = kFolderSize + cbCFFolder;
  for (uint32_t i = 0; i < cFolders && i < maxFolders; ++i) {
    if (d->read(handle, entry, entrySize) != static_cast<int32_t>(entrySize))
      return SetError(d, CabErrorDamaged);
    folders[i].coffCabStart = GetU32(entry + kFolderCoffCabStartOffset);
    folders[i].cCFData = GetU16(entry + kFolderCCFDataOffset);
    folders[i].typeCompress = GetU16(entry + kFolderTypeCompressOffset);
  }
  return 1;
}
