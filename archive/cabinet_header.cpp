// cabinet_header.cpp: orbicab's adapters over the engine's header probe
// (see cabinet_header.h): reads through the caller's functions or the files
// it is given (host_file), and the words orbicab says about a header that
// does not hold up.  Writes nothing.
#include "archive/cabinet_header.h"

#include <stdint.h>

#include "archive/host_file.h"

namespace orbicab {
namespace {

// Adapts the caller's function to the probe's read callback. The probe counts offsets unsigned and
// the caller's function takes them signed, so one past INT64_MAX is refused before the cast could
// make it negative. A read is whole or failed: the result is count or -1, never a part of count.
int64_t ReadThrough(void* context, uint64_t offset, void* buffer, uint32_t count) {
  const ReadBytesAt& read = *static_cast<const ReadBytesAt*>(context);
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  return read(static_cast<int64_t>(offset), buffer, count) ? count : -1;
}

// Here the context is the address of an int holding the descriptor, so that int must outlive the
// probe call.
int64_t ReadFile(void* context, uint64_t offset, void* buffer, uint32_t count) {
  const int descriptor = *static_cast<const int*>(context);
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  return HostReadAt(descriptor, static_cast<int64_t>(offset), buffer, count) ? count : -1;
}

// Negative values become 0 before the cast to unsigned; an available of -1 would otherwise turn
// into 2^64 - 1 and lift the bound. The context is borrowed, and both read callbacks cast it back
// to const.
CabProbeSource Source(CabProbeReadFn read, const void* context, int64_t at, int64_t available) {
  return CabProbeSource{read, const_cast<void*>(context), static_cast<uint64_t>(at < 0 ? 0 : at),
                        static_cast<uint64_t>(available < 0 ? 0 : available)};
}

bool ReadHeader(const CabProbeSource& source, CabinetHeader& h) {
  // Cleared first, so a failed read leaves nothing of an earlier header behind.
  h = CabinetHeader{};
  return source.at <= static_cast<uint64_t>(INT64_MAX) &&
         CabProbeReadHeader(source, &h.probe) == kCabProbeRead;
}

// An empty result means the header holds up. The other texts have "it" or "its" as subject, for
// the caller to put a name before.
std::string Problem(const CabProbeSource& source, const CabinetHeader& h) {
  uint32_t folder = 0;
  switch (CabProbeCheck(source, h.probe, &folder)) {
    case kCabHeaderHoldsUp:
      return std::string();
    case kCabHeaderBadVersion:
      return "its version is not 1.3";
    case kCabHeaderTooSmall:
      return "its size (" + std::to_string(h.Fixed().cbCabinet) + ") is too small";
    case kCabHeaderTooLarge:
      // With cbCabinet 1500 and 1000 bytes available: "its size, 1500 bytes, is more than the file
      // holds (1000): truncated?".
      return "its size, " + std::to_string(h.Fixed().cbCabinet) +
             " bytes, is more than the file holds (" + std::to_string(source.available) +
             "): truncated?";
    case kCabHeaderFilesWithoutFolder:
      return "it has files but no folders";
    case kCabHeaderFolderTableOutside:
      return "its folder entries run past its end";
    case kCabHeaderFilesOutside:
      return "its file entries lie outside it";
    case kCabHeaderFolderTableUnread:
      return "its folder entries cannot be read";
    case kCabHeaderFolderDataOutside:
      return "the data of folder " + std::to_string(folder) + " lies outside it";
    default:
      return "it cannot be read";
  }
}

}  // namespace

bool ReadCabinetHeader(const ReadBytesAt& read, int64_t at, int64_t available,
                       CabinetHeader& header) {
  return ReadHeader(Source(ReadThrough, &read, at, available), header);
}

bool ReadCabinetHeader(int descriptor, int64_t at, int64_t available, CabinetHeader& header) {
  return ReadHeader(Source(ReadFile, &descriptor, at, available), header);
}

std::string HeaderProblem(const ReadBytesAt& read, int64_t at, int64_t available,
                          const CabinetHeader& header) {
  return Problem(Source(ReadThrough, &read, at, available), header);
}

std::string HeaderProblem(int descriptor, int64_t at, int64_t available,
                          const CabinetHeader& header) {
  return Problem(Source(ReadFile, &descriptor, at, available), header);
}

bool ReadFolderEntry(int descriptor, int64_t at, const CabinetHeader& header, uint16_t index,
                     FolderEntry& entry) {
  // Bounded by the file alone, as the header read before it was.
  if (at < 0) return false;
  CabFolderFields fields;
  // A negative position had to be refused before this, since Source would read it as 0 and
  // INT64_MAX - at would overflow. For at 100 the bound is INT64_MAX - 100, so the end stays
  // within INT64_MAX.
  if (!CabProbeReadFolder(Source(ReadFile, &descriptor, at, INT64_MAX - at), header.probe, index,
                          &fields))
    return false;
  // Filled only after a successful read; on failure the caller's entry is unchanged.
  entry.coffCabStart = fields.coffCabStart;
  entry.cCFData = fields.cCFData;
  entry.typeCompress = fields.typeCompress;
  return true;
}

// False covers both a file that does not open, which leaves header as it was, and a header that
// cannot be read, which leaves it reset.
bool ReadSourceHeader(const CabinetSource& source, CabinetHeader& header) {
  int descriptor = HostOpenForReading(source.file);
  if (descriptor < 0) return false;
  bool ok = ReadCabinetHeader(descriptor, source.offset, source.length, header);
  HostClose(descriptor);
  return ok;
}

}  // namespace orbicab
