// cabinet_probe.h: reading a cabinet header without a decoder.
//
// The one reader of the header's records.  The engine's own header reading
// (cab/header.cpp) parses the fixed header, the reserve sizes, the names
// and the folder entries with the Parse procedures below; the layers above
// the engine (sets walked back to their first cabinet, cabinets looked for
// inside other files, the folder layout handed to parallel MSZIP decoding)
// use the probe, which reads through a caller-supplied positional read
// function or from bytes already in memory.  Nothing here allocates or
// calls the operating system; every count and offset read from the bytes is
// checked before it is used.
//
// Internal to the decoder's own programs: not part of cab/cab.h.
#ifndef ORBIVANE_CAB_CABINET_PROBE_H_
#define ORBIVANE_CAB_CABINET_PROBE_H_

#include <stddef.h>
#include <stdint.h>

#include "cab/format.h"

// Reads up to `count` bytes at `offset` into `buffer`.  Returns the count
// read (fewer only at the end of the bytes), or -1 on failure.
typedef int64_t (*CabProbeReadFn)(void* context, uint64_t offset, void* buffer, uint32_t count);

// Where a cabinet's bytes are: `available` bytes from `at` on, through
// `read`.  The probe reads nothing before `at` nor past `at + available`.
struct CabProbeSource {
  CabProbeReadFn read;
  void* context;
  uint64_t at;
  uint64_t available;
};

// Bytes in memory, served by CabProbeReadSpan (its context is a CabProbeSpan).
struct CabProbeSpan {
  const uint8_t* data;
  uint64_t size;
};
int64_t CabProbeReadSpan(void* context, uint64_t offset, void* buffer, uint32_t count);

// The 36 fixed bytes of CFHEADER.
struct CabFixedHeader {
  uint32_t cbCabinet;
  uint32_t coffFiles;
  uint16_t version;
  uint16_t cFolders;
  uint16_t cFiles;
  uint16_t flags;
  uint16_t setID;
  uint16_t iCabinet;
};

// The reserve sizes after the fixed header; all 0 without the reserve flag.
struct CabReserveSizes {
  uint16_t cbCFHeader;
  uint8_t cbCFFolder;
  uint8_t cbCFData;
};

struct CabFolderFields {
  uint32_t coffCabStart;  // the first data block, from the cabinet's start
  uint16_t cCFData;
  uint16_t typeCompress;
};

// A header as far as its items go: the fixed fields, the reserve sizes, the
// four names (as stored, 8-bit, empty when absent) and where the header's
// items end, that is where the folder table starts.
struct CabProbeHeader {
  CabFixedHeader fixed;
  CabReserveSizes reserve;
  char prevCabinet[cabfmt::kNameBufferSize];
  char prevDisk[cabfmt::kNameBufferSize];
  char nextCabinet[cabfmt::kNameBufferSize];
  char nextDisk[cabfmt::kNameBufferSize];
  uint64_t folderTableOffset;  // from the cabinet's start
};

// ---- Parsing of records already read (shared with cab/header.cpp) ----

// `bytes` holds kHeaderSize bytes.  Returns 1 and fills `header` when they
// start with the signature, else 0 (leaving `header` as it was).
int32_t CabParseFixedHeader(const uint8_t* bytes, CabFixedHeader* header);
inline bool CabHasPrev(const CabFixedHeader& h) {
  return (h.flags & cabfmt::kFlagPrevCabinet) != 0;
}
inline bool CabHasNext(const CabFixedHeader& h) {
  return (h.flags & cabfmt::kFlagNextCabinet) != 0;
}
inline bool CabHasReserve(const CabFixedHeader& h) {
  return (h.flags & cabfmt::kFlagReservePresent) != 0;
}
inline bool CabIsVersion13(const CabFixedHeader& h) {
  return h.version == cabfmt::kVersion;
}
// `bytes` holds kReserveFieldSize bytes.
void CabParseReserveSizes(const uint8_t* bytes, CabReserveSizes* sizes);
// `bytes` holds at least kFolderSize bytes.
void CabParseFolder(const uint8_t* bytes, CabFolderFields* folder);
// The length of the name at the start of `bytes[0..count)`, whose NUL lies
// within them; -1 when none does.  `count` is at most kMaxNameLength + 1
// for a name the format allows.
int32_t CabParseNameLength(const uint8_t* bytes, uint32_t count);
// The offset of the first signature in `bytes[0..count)`, or -1.
int64_t CabFindSignature(const uint8_t* bytes, uint64_t count);

// ---- The probe ----

enum CabProbeResult {
  kCabProbeRead = 1,         // the header and its names were read
  kCabProbeNoSignature = 0,  // fewer than kHeaderSize bytes, or no signature there
  kCabProbeCut = -1,         // the reserve sizes or a name run past the bytes or cannot be read
};

// Reads the header at the source's start: the fixed fields, the reserve
// sizes, the names and where they end.  Reads at most the fixed header, the
// reserve field and 4 names of up to 256 bytes each; the header reserve is
// passed over, not read.  On kCabProbeRead `header` is filled; otherwise
// its contents are unspecified.
int32_t CabProbeReadHeader(const CabProbeSource& source, CabProbeHeader* header);
int32_t CabProbeReadHeader(const uint8_t* data, uint64_t size, CabProbeHeader* header);

// Why a header read by CabProbeReadHeader does not describe a cabinet of
// version 1.3 that fits in the source's bytes, in the order checked.
enum CabProbeVerdict {
  kCabHeaderHoldsUp = 0,
  kCabHeaderBadVersion,          // version is not 1.3
  kCabHeaderTooSmall,            // cbCabinet below the fixed header's size
  kCabHeaderTooLarge,            // cbCabinet beyond the available bytes
  kCabHeaderFilesWithoutFolder,  // cFiles but no folder
  kCabHeaderFolderTableOutside,  // the folder entries run past cbCabinet
  kCabHeaderFilesOutside,        // the file entries, 18 bytes each at least, outside cbCabinet
  kCabHeaderFolderTableUnread,   // the folder entries cannot be read
  kCabHeaderFolderDataOutside,   // a folder's first data block outside cbCabinet
};

// Checks `header` against the source's bytes.  Reads the folder table only
// once the header's sizes hold up, and then all of it, in order, a piece
// at a time.  With kCabHeaderFolderDataOutside, *folder (when not null) is
// the first folder whose data lies outside.
int32_t CabProbeCheck(const CabProbeSource& source, const CabProbeHeader& header, uint32_t* folder);
int32_t CabProbeCheck(const uint8_t* data, uint64_t size, const CabProbeHeader& header,
                      uint32_t* folder);

// Reads folder `index`'s entry.  Returns 1, or 0 when `index` is not below
// cFolders or the entry does not lie within, or cannot be read from, the
// source's bytes.
int32_t CabProbeReadFolder(const CabProbeSource& source, const CabProbeHeader& header,
                           uint32_t index, CabFolderFields* folder);
int32_t CabProbeReadFolder(const uint8_t* data, uint64_t size, const CabProbeHeader& header,
                           uint32_t index, CabFolderFields* folder);

#endif  // ORBIVANE_CAB_CABINET_PROBE_H_
