// header.cpp: testing for a cabinet header and opening a cabinet for
// extraction: the fixed header, the reserve areas, the four names and the
// file-list position, plus the folder query used by listings.
//
// Reads go through the caller's callbacks only.  Two handles are opened on
// every cabinet: `listHandle` for the header, names and file entries,
// `dataHandle` for folder entries and data blocks.  The records are parsed
// by cab/cabinet_probe.h's procedures, the same that the probe uses.
#include <string.h>

#include "cab/cabinet_probe.h"
#include "cab/decoder_internal.h"

using namespace cabfmt;

namespace {

constexpr int32_t kCabinetOpenFlags = CAB_OPEN_BINARY;
constexpr int32_t kCabinetPermission = CAB_PERMISSION_READ | CAB_PERMISSION_WRITE;
constexpr uint32_t kStringReadSize = 256;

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
  int32_t length =
      CabParseNameLength(reinterpret_cast<const uint8_t*>(buffer), static_cast<uint32_t>(got));
  if (length < 0) {
    buffer[0] = '\0';  // never leave an unterminated name behind
    return SetError(d, CabErrorDamaged);
  }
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
  CabFixedHeader fixed;
  if (!CabParseFixedHeader(header, &fixed)) return 0;
  if (!CabIsVersion13(fixed)) return SetError(d, CabErrorBadVersion, fixed.version);
  info->cbCabinet = fixed.cbCabinet;
  info->cFolders = fixed.cFolders;
  info->cFiles = fixed.cFiles;
  info->setID = fixed.setID;
  info->iCabinet = fixed.iCabinet;
  info->hasReserve = CabHasReserve(fixed) ? 1 : 0;
  info->hasPrev = CabHasPrev(fixed) ? 1 : 0;
  info->hasNext = fixed.flags & kFlagNextCabinet;  // the flag's own value, as ever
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
  CabFixedHeader fixed;
  if (d->read(d->listHandle, header, kHeaderSize) != static_cast<int32_t>(kHeaderSize) ||
      !CabParseFixedHeader(header, &fixed))
    return SetError(d, CabErrorNotCabinet);
  if (!CabIsVersion13(fixed)) return SetError(d, CabErrorBadVersion, fixed.version);
  if (inSet && (fixed.setID != expectedSetId || fixed.iCabinet != expectedCabinetIndex))
    return SetError(d, CabErrorNotInSet);
  memcpy(d->header, header, kHeaderSize);

  CabReserveSizes reserve{0, 0, 0};
  if (CabHasReserve(fixed)) {
    uint8_t sizes[kReserveFieldSize];
    if (d->read(d->listHandle, sizes, kReserveFieldSize) != static_cast<int32_t>(kReserveFieldSize))
      return SetError(d, CabErrorNotCabinet);
    CabParseReserveSizes(sizes, &reserve);
    // Every cabinet's header reserve is read by its own count, which may
    // differ from cabinet to cabinet of a set; the buffer only ever grows,
    // so a set of equal reserves allocates it once.
    uint32_t size = reserve.cbCFHeader;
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
  if (!TakeEntrySize(d, &d->folderEntry, &d->folderEntrySize, kFolderSize + reserve.cbCFFolder))
    return 0;
  if (!TakeEntrySize(d, &d->dataHeader, &d->dataHeaderSize, kDataSize + reserve.cbCFData)) return 0;

  if (CabHasPrev(fixed)) {
    if (!ReadCabString(d, d->prevCabinet) || !ReadCabString(d, d->prevDisk)) return 0;
  } else {
    d->prevCabinet[0] = '\0';
    d->prevDisk[0] = '\0';
  }
  if (CabHasNext(fixed)) {
    if (!ReadCabString(d, d->nextCabinet) || !ReadCabString(d, d->nextDisk)) return 0;
  } else {
    d->nextCabinet[0] = '\0';
    d->nextDisk[0] = '\0';
  }

  d->folderTableOffset = d->seek(d->listHandle, 0, 1);
  if (d->folderTableOffset == -1) return SetError(d, CabErrorDamaged);
  if (!FitsOffset(fixed.coffFiles) ||
      d->seek(d->listHandle, static_cast<int32_t>(fixed.coffFiles), 0) == -1)
    return SetError(d, CabErrorDamaged);
  d->filesLeft = fixed.cFiles;
  return AnnounceCabinet(d);
}

extern "C" int32_t CabDecoderReadFolders(CabDecoder* d, int32_t handle, CabFolderInfo* folders,
                                         uint32_t maxFolders, uint32_t* folderCount) {
  uint8_t header[kHeaderSize];
  CabFixedHeader fixed;
  if (d->read(handle, header, kHeaderSize) != static_cast<int32_t>(kHeaderSize) ||
      !CabParseFixedHeader(header, &fixed))
    return SetError(d, CabErrorNotCabinet);
  if (!CabIsVersion13(fixed)) return SetError(d, CabErrorBadVersion, fixed.version);
  CabReserveSizes reserve{0, 0, 0};
  if (CabHasReserve(fixed)) {
    uint8_t sizes[kReserveFieldSize];
    if (d->read(handle, sizes, kReserveFieldSize) != static_cast<int32_t>(kReserveFieldSize))
      return SetError(d, CabErrorNotCabinet);
    CabParseReserveSizes(sizes, &reserve);
    int32_t position = d->seek(handle, 0, 1);
    int64_t after = static_cast<int64_t>(position) + reserve.cbCFHeader;
    if (position == -1 || !FitsOffset(static_cast<uint64_t>(after)) ||
        d->seek(handle, static_cast<int32_t>(after), 0) == -1)
      return SetError(d, CabErrorDamaged);
  }
  char name[kNameBufferSize];
  int strings = (CabHasPrev(fixed) ? 2 : 0) + (CabHasNext(fixed) ? 2 : 0);
  for (int i = 0; i < strings; ++i)
    if (!ReadStringAt(d, handle, name)) return 0;

  *folderCount = fixed.cFolders;
  uint8_t entry[kFolderSize + 255];
  uint32_t entrySize = kFolderSize + reserve.cbCFFolder;
  for (uint32_t i = 0; i < fixed.cFolders && i < maxFolders; ++i) {
    if (d->read(handle, entry, entrySize) != static_cast<int32_t>(entrySize))
      return SetError(d, CabErrorDamaged);
    CabFolderFields fields;
    CabParseFolder(entry, &fields);
    folders[i].coffCabStart = fields.coffCabStart;
    folders[i].cCFData = fields.cCFData;
    folders[i].typeCompress = fields.typeCompress;
  }
  return 1;
}
