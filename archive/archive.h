// archive.h: what an open archive (orbicab.h's OrbicabArchive) holds, shared
// by the units of the archive library: opening (archive.cpp, sets from
// archive_sets.cpp, memory and the caller's functions from stream_source.cpp),
// reading one entry (entry_reader.cpp) and extraction (extract.cpp).
//
// Everything below is C++ with exceptions; the C functions of orbicab.h catch
// whatever is thrown (see Guard) so that nothing crosses into a C caller.
#ifndef ORBIVANE_ARCHIVE_ARCHIVE_H_
#define ORBIVANE_ARCHIVE_ARCHIVE_H_

#include <stdint.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/name_charset.h"
#include "archive/orbicab.h"
#include "archive/walk.h"
#include "cab/cab.h"

namespace orbicab::archive {

class EntryReader;

// The owned form of an OrbicabErrorDetail.
struct Detail {
  int32_t code = ORBICAB_OK;
  int32_t systemError = 0;
  int32_t entry = -1;
  int32_t cabinet = -1;
  std::string file, cabinetName, message;
  void Fill(OrbicabErrorDetail* out) const;
};

// One cabinet of the archive.
struct Cabinet {
  CabinetSource source;     // where it lies on disk; no file for memory and the caller's sources
  std::string display;      // "PATH", "PATH @ 0x1c400", "memory @ 0x0"
  std::string decoderName;  // what the archive's decoder opens it by
  CabinetInfo info{};
  Listing listing;
  bool listed = false;   // its file list was read to the end
  CabError listError{};  // why not
  std::vector<CabFolderInfo> folders;
  std::string folderProblem;  // why the folder table could not be read; "" when it was
  std::string identity;       // SourceKey of its source (OrbicabCabinetIdentity)
  // What OrbicabGetCabinet gives: the names of the set as shown, and the
  // list's failure.
  std::string file, previousCabinet, previousDisk, nextCabinet, nextDisk, listProblem;
  uint32_t set = 0;
  bool first = false, last = false;  // in its set
  // Where the next cabinets of its set are looked for; none for memory and
  // the caller's functions.
  bool hasDirectory = false;
  std::filesystem::path directory;
  // Per file of the listing: the entry it belongs to (-1: none, for a file
  // begun in an earlier cabinet that is not present).
  std::vector<int32_t> entryOf;
};

// The record OrbicabGetListedFile gives for file `index` of `cabinet`.
OrbicabListedFile ListedFileOf(const Cabinet& cabinet, size_t index);

struct Entry {
  uint32_t cabinet = 0;
  uint32_t listIndex = 0;  // in that cabinet's listing
  std::string name, missing;
  OrbicabEntry shown{};  // its strings point into the cabinet's listing and `name`, `missing`
  bool continuesToNext = false;
};

}  // namespace orbicab::archive

struct OrbicabArchive {
  bool salvage = false;
  bool followLinks = false;
  std::shared_ptr<orbicab::NameCharset> charset;
  std::vector<orbicab::archive::Cabinet> cabinets;
  std::vector<orbicab::archive::Entry> entries;
  std::vector<orbicab::archive::Detail> problems;
  // What orbicab says about the sets (OrbicabGetRemark), in its order.
  struct Remark {
    int32_t code = ORBICAB_OK;
    uint32_t set = 0;
    int32_t when = ORBICAB_REMARK_BEFORE;
    int32_t cabinet = -1;
    std::string text, about, identity, message;
  };
  std::vector<Remark> remarks;
  bool standardInput = false;
  OrbicabSkipFn skip = nullptr;
  void* skipContext = nullptr;
  uint32_t sets = 0;
  bool complete = true;
  // Names of memory or caller sources to forget when closed.
  std::vector<std::string> streams;
  std::atomic<bool> cancel{false};
  orbicab::archive::Detail last;
  std::unique_ptr<orbicab::archive::EntryReader> reader;
  ~OrbicabArchive();
};

namespace orbicab::archive {

// The decoder every walk of the archive uses: cabinets on disk through
// archive/cabinet_io.h's table, memory and the caller's sources through
// stream_source.cpp's.  Null when out of memory.
CabDecoder* CreateArchiveDecoder(CabError* error);
struct DecoderRelease {
  void operator()(CabDecoder* decoder) const { CabDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<CabDecoder, DecoderRelease>;
// CreateArchiveDecoder, destroyed with its holder; throws std::bad_alloc
// when out of memory.  Its failures are stored in `error`.
Decoder MakeDecoder(CabError* error);

// The decoder's notification callback for a walk whose user context is a
// `Walker` with OnNotify(kind, n): nothing may be thrown through the
// decoder, so anything thrown ends the walk as an abort.
template <typename Walker>
int32_t NotifyWalker(int32_t kind, CabNotification* n) {
  try {
    return static_cast<Walker*>(n->userContext)->OnNotify(kind, n);
  } catch (...) {
    return -1;
  }
}

// Reads a cabinet's folder table through `decoder`, whose failures go to
// `error`; empty when it cannot, with why in the cabinet's folderProblem.
std::vector<CabFolderInfo> ReadFolders(CabDecoder* decoder, CabError& error, Cabinet& cabinet);

// archive_sets.cpp: the cabinets of `path` and of the sets they belong to,
// appended to `archive` (its sets counted, problems noted).  The result of
// the open: ORBICAB_OK when one cabinet at least was found, else the failure
// in `detail`.
int32_t OpenSets(OrbicabArchive& archive, const std::string& path, Detail& detail);

// stream_source.cpp: the cabinets in memory or behind the caller's functions,
// each a set of its own, appended to `archive`.
int32_t OpenStream(OrbicabArchive& archive, const void* data, uint64_t size, OrbicabReadFn read,
                   OrbicabSeekFn seek, void* context, Detail& detail);
// Forgets a source registered by OpenStream.
void ForgetStream(const std::string& name);

// archive.cpp: the entries of the cabinets read, each file once.
void BuildEntries(OrbicabArchive& archive);

// entry_reader.cpp: OrbicabReadEntry's walk, kept between calls.
class EntryReader {
 public:
  explicit EntryReader(OrbicabArchive& archive);
  ~EntryReader();  // ends the walk
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  // Hands entry `index`'s bytes to `write`; the failure in `detail`.
  int32_t Read(uint32_t index, OrbicabWriteFn write, void* context, Detail& detail);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// extract.cpp: OrbicabExtract; the first failure in `detail`.
// `directory` is null when testing or streaming.
int32_t Extract(OrbicabArchive& archive, const std::string* directory,
                const OrbicabExtractOptions& options, Detail& detail);

// A decoder's failure as a result code.
int32_t ResultOf(const CabError& error);
// The message of a decoder's error, with its detail.
std::string DecoderText(const CabError& error);

// Runs `body` (returning a result) so that no exception leaves it: a
// std::bad_alloc becomes ORBICAB_ERROR_NO_MEMORY, anything else stored in
// `detail` as ORBICAB_ERROR_OUTPUT with its text.
template <typename Body>
int32_t Guard(Detail* detail, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    if (detail != nullptr) {
      *detail = Detail{};
      detail->code = ORBICAB_ERROR_NO_MEMORY;
    }
    return ORBICAB_ERROR_NO_MEMORY;
  } catch (const std::exception& e) {
    if (detail != nullptr) {
      try {
        *detail = Detail{};
        detail->code = ORBICAB_ERROR_OUTPUT;
        detail->message = e.what();
      } catch (...) {
      }
    }
    return ORBICAB_ERROR_OUTPUT;
  } catch (...) {
    return ORBICAB_ERROR_OUTPUT;
  }
}

}  // namespace orbicab::archive

#endif  // ORBIVANE_ARCHIVE_ARCHIVE_H_
