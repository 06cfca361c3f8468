// cabinet_header.h: a cabinet header as orbicab sees it: the fixed fields,
// the previous and next cabinet names, and whether the header holds up
// against the bytes that follow it.
//
// The decoder accepts any "MSCF" of version 1.3 as a cabinet; orbicab needs
// more when it looks for cabinets inside other files (a stray "MSCF" in a
// setup program is not one) and when it walks a set back to its first
// cabinet (the previous names, which the decoder only hands out with files).
// The records are read by the engine's probe (cab/cabinet_probe.h); these
// are its adapters to orbicab's files and messages.
#ifndef ORBIVANE_ARCHIVE_CABINET_HEADER_H_
#define ORBIVANE_ARCHIVE_CABINET_HEADER_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "archive/cabinet_io.h"
#include "cab/cabinet_probe.h"

namespace orbicab {

struct CabinetHeader {
  CabProbeHeader probe{};  // the header as the probe read it: fields, reserve sizes, names
  const CabFixedHeader& Fixed() const { return probe.fixed; }
  bool HasPrev() const { return CabHasPrev(probe.fixed); }
  bool HasNext() const { return CabHasNext(probe.fixed); }
  bool IsVersion13() const { return CabIsVersion13(probe.fixed); }
};

// Where a header's bytes come from: all `count` bytes at `at` into
// `buffer`, or false.
using ReadBytesAt = std::function<bool(int64_t at, void* buffer, size_t count)>;

// Reads the header at `at`, where `available` bytes remain.  False when
// there is no "MSCF" there or the header and its names cannot be read from
// those bytes.  Reads nothing before `at` nor past `at` + `available`.
bool ReadCabinetHeader(const ReadBytesAt& read, int64_t at, int64_t available,
                       CabinetHeader& header);
// The same from the open file `descriptor`.
bool ReadCabinetHeader(int descriptor, int64_t at, int64_t available, CabinetHeader& header);

// Why the header read at `at` does not describe a cabinet of version 1.3
// that fits in the `available` bytes (its folder table, its first data
// blocks and its file entries within cbCabinet, and a folder for its files);
// empty when it holds up.  Reads at most its folder table, only once the
// header's sizes hold up.
std::string HeaderProblem(const ReadBytesAt& read, int64_t at, int64_t available,
                          const CabinetHeader& header);
std::string HeaderProblem(int descriptor, int64_t at, int64_t available,
                          const CabinetHeader& header);

struct FolderEntry {
  uint32_t coffCabStart = 0;  // the first data block, from the cabinet's start
  uint16_t cCFData = 0, typeCompress = 0;
};

// Reads folder `index`'s entry of the cabinet at `at` in the open file
// whose header is `header`.  False when it cannot be read.
bool ReadFolderEntry(int descriptor, int64_t at, const CabinetHeader& header, uint16_t index,
                     FolderEntry& entry);

// The header of a source; false when it cannot be read.
bool ReadSourceHeader(const CabinetSource& source, CabinetHeader& header);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_CABINET_HEADER_H_
