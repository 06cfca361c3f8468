// archive.cpp: the C functions of orbicab.h: versions, results, opening and
// closing, the entries of an archive and what went wrong.  Reading and
// extracting are entry_reader.cpp's and extract.cpp's.
//
// Every function here is the boundary to C: whatever the C++ beneath throws
// is caught here (Guard) and becomes a result code.
#include "archive/orbicab.h"

#include <stddef.h>
#include <string.h>
#include <time.h>

#include "archive/archive.h"
#include "archive/names.h"

namespace orbicab::archive {

void Detail::Fill(OrbicabErrorDetail* out) const {
  out->code = code;
  out->systemError = systemError;
  out->entry = entry;
  out->cabinet = cabinet;
  out->file = file.c_str();
  out->cabinetName = cabinetName.c_str();
  out->message = message.c_str();
}

int32_t ResultOf(const CabError& error) {
  switch (error.code) {
    case CabErrorNone:
      return ORBICAB_OK;
    case CabErrorOpenFailed:
      return ORBICAB_ERROR_OPEN;
    case CabErrorNotCabinet:
      return ORBICAB_ERROR_NOT_CABINET;
    case CabErrorBadVersion:
      return ORBICAB_ERROR_BAD_VERSION;
    case CabErrorNoMemory:
      return ORBICAB_ERROR_NO_MEMORY;
    case CabErrorUnknownCompression:
      return ORBICAB_ERROR_UNSUPPORTED;
    case CabErrorOutputFile:
      return ORBICAB_ERROR_OUTPUT;
    case CabErrorNotInSet:
      return ORBICAB_ERROR_MISSING_CABINET;
    case CabErrorAborted:
      return ORBICAB_ERROR_CANCELLED;
    default:
      return ORBICAB_ERROR_DAMAGED;
  }
}

std::string DecoderText(const CabError& error) {
  return ErrorText(error);
}

namespace {

// Local time of a cabinet's DOS date and time; -1 for a date that is none.
int64_t LocalTime(uint16_t date, uint16_t time) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 59)
    return -1;
  time_t seconds = mktime(&t);
  return seconds == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(seconds);
}

// The index in `cabinet`'s listing of the file continued there that is
// `stored`, after `from`; -1 when there is none.
int FindContinued(const Cabinet& cabinet, const std::string& stored) {
  const std::vector<ListedFile>& files = cabinet.listing.files;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].continuedFromPrevious && files[i].stored == stored) return static_cast<int>(i);
  return -1;
}

}  // namespace

OrbicabListedFile ListedFileOf(const Cabinet& cabinet, size_t index) {
  const ListedFile& f = cabinet.listing.files[index];
  OrbicabListedFile out;
  memset(&out, 0, sizeof out);
  out.name = f.name.c_str();
  out.storedName = f.stored.c_str();
  out.storedNameSize = static_cast<uint32_t>(f.stored.size());
  out.nameProblem = f.nameProblem.c_str();
  out.size = f.size;
  out.dosDate = f.date;
  out.dosTime = f.time;
  out.attributes = f.attribs;
  out.folderField = f.iFolder;
  // The continuation marks stand for the first folder (continued from the
  // previous cabinet) or the last (going on in the next).
  out.folder = f.iFolder == kContinuedFromPrevious ? 0u
               : ContinuesToNext(f.iFolder) && cabinet.info.cFolders > 0
                   ? static_cast<uint32_t>(cabinet.info.cFolders - 1u)
                   : f.iFolder;
  out.continuedFromPrevious = f.continuedFromPrevious ? 1 : 0;
  out.continuesInNext = ContinuesToNext(f.iFolder) ? 1 : 0;
  out.entry = index < cabinet.entryOf.size() ? cabinet.entryOf[index] : -1;
  return out;
}

void BuildEntries(OrbicabArchive& archive) {
  std::vector<Cabinet>& cabinets = archive.cabinets;
  for (size_t c = 0; c < cabinets.size(); ++c) {
    Cabinet& cabinet = cabinets[c];
    NameCharset* charset = archive.charset.get();
    cabinet.previousCabinet = SetNameText(cabinet.listing.prevCabinet, charset);
    cabinet.previousDisk = SetNameText(cabinet.listing.prevDisk, charset);
    cabinet.nextCabinet = SetNameText(cabinet.listing.nextCabinet, charset);
    cabinet.nextDisk = SetNameText(cabinet.listing.nextDisk, charset);
    cabinet.listProblem = cabinet.listed ? std::string() : ErrorText(cabinet.listError);
    const std::vector<ListedFile>& files = cabinet.listing.files;
    cabinet.entryOf.assign(files.size(), -1);
    for (size_t i = 0; i < files.size(); ++i) {
      const ListedFile& file = files[i];
      if (file.continuedFromPrevious && !cabinet.first) {
        // Listed where it begins; here it is the same entry.
        int at = -1;
        const Cabinet& before = cabinets[c - 1];
        for (size_t j = 0; j < before.listing.files.size() && at < 0; ++j)
          if (before.entryOf[j] >= 0 && ContinuesToNext(before.listing.files[j].iFolder) &&
              before.listing.files[j].stored == file.stored)
            at = before.entryOf[j];
        cabinet.entryOf[i] = at;
        if (at >= 0) continue;
      }
      Entry entry;
      entry.cabinet = static_cast<uint32_t>(c);
      entry.listIndex = static_cast<uint32_t>(i);
      entry.name = file.name;
      for (char& ch : entry.name)
        if (ch == '\\') ch = '/';
      entry.continuesToNext = ContinuesToNext(file.iFolder);
      OrbicabEntry& shown = entry.shown;
      shown.size = file.size;
      shown.time = LocalTime(file.date, file.time);
      shown.dosDate = file.date;
      shown.dosTime = file.time;
      shown.attributes = file.attribs;
      uint32_t folder = file.iFolder;
      if (file.continuedFromPrevious)
        folder = 0;
      else if (file.iFolder >= kContinuedFromPrevious)
        folder = cabinet.info.cFolders > 0 ? cabinet.info.cFolders - 1u : 0;
      shown.folder = folder;
      shown.method = folder < cabinet.folders.size() ? cabinet.folders[folder].typeCompress : 0;
      shown.cabinet = static_cast<uint32_t>(c);
      shown.readable = 1;
      if (file.continuedFromPrevious) {
        // It begins in the cabinet before the first one present.
        shown.readable = 0;
        entry.missing = SetNameText(cabinet.listing.prevCabinet, archive.charset.get());
      } else if (entry.continuesToNext) {
        // Every cabinet it goes on in must be present.
        size_t k = c;
        for (;;) {
          if (cabinets[k].last) {
            shown.readable = 0;
            entry.missing = SetNameText(cabinets[k].listing.nextCabinet, archive.charset.get());
            break;
          }
          int there = FindContinued(cabinets[k + 1], file.stored);
          if (there < 0 ||
              cabinets[k + 1].listing.files[static_cast<size_t>(there)].iFolder != kContinuedBoth)
            break;
          ++k;
        }
      }
      cabinet.entryOf[i] = static_cast<int32_t>(archive.entries.size());
      archive.entries.push_back(std::move(entry));
    }
  }
  // The strings are set once the vectors no longer move.
  for (Entry& entry : archive.entries) {
    const ListedFile& file = cabinets[entry.cabinet].listing.files[entry.listIndex];
    entry.shown.name = entry.name.c_str();
    entry.shown.storedName = file.stored.c_str();
    entry.shown.storedNameSize = static_cast<uint32_t>(file.stored.size());
    entry.shown.nameProblem = file.nameProblem.c_str();
    entry.shown.missingCabinet = entry.missing.c_str();
  }
}

}  // namespace orbicab::archive

using orbicab::archive::Detail;
using orbicab::archive::Guard;

OrbicabArchive::~OrbicabArchive() {
  reader.reset();  // its walk reads the sources forgotten below
  for (const std::string& name : streams) orbicab::archive::ForgetStream(name);
}

namespace {

thread_local Detail openError;

int32_t Open(const OrbicabOptions* options, OrbicabArchive** archive,
             int32_t (*body)(OrbicabArchive&, Detail&, const void*), const void* what) {
  openError = Detail{};
  if (archive == nullptr) {
    openError.code = ORBICAB_ERROR_ARGUMENT;
    openError.message = "no place for the archive";
    return openError.code;
  }
  *archive = nullptr;
  int32_t result = Guard(&openError, [&]() -> int32_t {
    auto opened = std::make_unique<OrbicabArchive>();
    if (options != nullptr) {
      opened->salvage = (options->flags & ORBICAB_OPEN_SALVAGE) != 0;
      opened->followLinks = (options->flags & ORBICAB_OPEN_FOLLOW_LINKS) != 0;
      opened->standardInput = (options->flags & ORBICAB_OPEN_STANDARD_INPUT) != 0;
      // Fields past the size of an older header's structure are their
      // defaults.
      if (options->size >= offsetof(OrbicabOptions, skipContext) + sizeof(void*)) {
        opened->skip = options->skip;
        opened->skipContext = options->skipContext;
      }
      if (options->charset != nullptr) {
        opened->charset = orbicab::NameCharset::Open(options->charset);
        if (opened->charset == nullptr) {
          openError.code = ORBICAB_ERROR_CHARSET;
          openError.message = std::string("unknown character set '") + options->charset + "'";
          return openError.code;
        }
      }
    }
    int32_t code = body(*opened, openError, what);
    if (code != ORBICAB_OK) return code;
    orbicab::archive::BuildEntries(*opened);
    *archive = opened.release();
    return ORBICAB_OK;
  });
  if (result != ORBICAB_OK && openError.code == ORBICAB_OK) openError.code = result;
  return result;
}

struct Callbacks {
  OrbicabReadFn read;
  OrbicabSeekFn seek;
  void* context;
};
struct Memory {
  const void* data;
  uint64_t size;
};

}  // namespace

extern "C" {

uint32_t OrbicabVersion(void) {
  return ORBICAB_VERSION_NUMBER;
}

const char* OrbicabVersionString(void) {
  return ORBICAB_VERSION_STRING;
}

const char* OrbicabResultMessage(int32_t code) {
  switch (code) {
    case ORBICAB_OK:
      return "success";
    case ORBICAB_KEPT:
      return "the file exists and was kept";
    case ORBICAB_ERROR_ARGUMENT:
      return "invalid argument";
    case ORBICAB_ERROR_NO_MEMORY:
      return "out of memory";
    case ORBICAB_ERROR_OPEN:
      return "cannot open or read the file";
    case ORBICAB_ERROR_NOT_CABINET:
      return "not a cabinet";
    case ORBICAB_ERROR_BAD_VERSION:
      return "unsupported cabinet version";
    case ORBICAB_ERROR_CHARSET:
      return "unknown character set";
    case ORBICAB_ERROR_DAMAGED:
      return "damaged data";
    case ORBICAB_ERROR_SALVAGED:
      return "damaged data; what could be decoded was kept";
    case ORBICAB_ERROR_UNSUPPORTED:
      return "unsupported compression";
    case ORBICAB_ERROR_MISSING_CABINET:
      return "a cabinet of the set is missing";
    case ORBICAB_ERROR_REFUSED_NAME:
      return "refused name";
    case ORBICAB_ERROR_OUTPUT:
      return "cannot write the output";
    case ORBICAB_ERROR_DISK_FULL:
      return "the disk is full";
    case ORBICAB_ERROR_CANCELLED:
      return "cancelled";
    case ORBICAB_ERROR_BUFFER_TOO_SMALL:
      return "the buffer is too small";
    case ORBICAB_ERROR_INCOMPLETE:
      return "not every file could be extracted";
    default:
      return "unknown result";
  }
}

void OrbicabOptionsInit(OrbicabOptions* options) {
  if (options == nullptr) return;
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

int32_t OrbicabOpenPath(const char* path, const OrbicabOptions* options, OrbicabArchive** archive) {
  if (path == nullptr) {
    if (archive != nullptr) *archive = nullptr;
    openError = Detail{};
    openError.code = ORBICAB_ERROR_ARGUMENT;
    openError.message = "no path";
    return openError.code;
  }
  return Open(
      options, archive,
      [](OrbicabArchive& a, Detail& d, const void* what) {
        return orbicab::archive::OpenSets(a, static_cast<const char*>(what), d);
      },
      path);
}

int32_t OrbicabOpenMemory(const void* data, uint64_t size, const OrbicabOptions* options,
                          OrbicabArchive** archive) {
  if (data == nullptr && size != 0) {
    if (archive != nullptr) *archive = nullptr;
    openError = Detail{};
    openError.code = ORBICAB_ERROR_ARGUMENT;
    openError.message = "no memory given";
    return openError.code;
  }
  Memory memory{data, size};
  return Open(
      options, archive,
      [](OrbicabArchive& a, Detail& d, const void* what) {
        const Memory* m = static_cast<const Memory*>(what);
        return orbicab::archive::OpenStream(a, m->data, m->size, nullptr, nullptr, nullptr, d);
      },
      &memory);
}

int32_t OrbicabOpenCallbacks(OrbicabReadFn read, OrbicabSeekFn seek, void* context,
                             const OrbicabOptions* options, OrbicabArchive** archive) {
  if (read == nullptr || seek == nullptr) {
    if (archive != nullptr) *archive = nullptr;
    openError = Detail{};
    openError.code = ORBICAB_ERROR_ARGUMENT;
    openError.message = "no read or seek function";
    return openError.code;
  }
  Callbacks callbacks{read, seek, context};
  return Open(
      options, archive,
      [](OrbicabArchive& a, Detail& d, const void* what) {
        const Callbacks* c = static_cast<const Callbacks*>(what);
        return orbicab::archive::OpenStream(a, nullptr, 0, c->read, c->seek, c->context, d);
      },
      &callbacks);
}

void OrbicabOpenError(OrbicabErrorDetail* detail) {
  if (detail != nullptr) openError.Fill(detail);
}

void OrbicabClose(OrbicabArchive* archive) {
  delete archive;
}

int32_t OrbicabGetInfo(const OrbicabArchive* archive, OrbicabInfo* info) {
  if (archive == nullptr || info == nullptr) return ORBICAB_ERROR_ARGUMENT;
  info->entryCount = static_cast<uint32_t>(archive->entries.size());
  info->cabinetCount = static_cast<uint32_t>(archive->cabinets.size());
  info->setCount = archive->sets;
  info->complete = archive->complete ? 1 : 0;
  return ORBICAB_OK;
}

const char* OrbicabCabinetName(const OrbicabArchive* archive, uint32_t index) {
  if (archive == nullptr || index >= archive->cabinets.size()) return nullptr;
  return archive->cabinets[index].display.c_str();
}

uint32_t OrbicabRemarkCount(const OrbicabArchive* archive) {
  return archive == nullptr ? 0 : static_cast<uint32_t>(archive->remarks.size());
}

int32_t OrbicabGetRemark(const OrbicabArchive* archive, uint32_t index, OrbicabRemark* remark) {
  if (archive == nullptr || remark == nullptr || index >= archive->remarks.size())
    return ORBICAB_ERROR_ARGUMENT;
  const OrbicabArchive::Remark& r = archive->remarks[index];
  remark->code = r.code;
  remark->set = r.set;
  remark->when = r.when;
  remark->cabinet = r.cabinet;
  remark->text = r.text.c_str();
  remark->about = r.about.c_str();
  remark->identity = r.identity.c_str();
  remark->message = r.message.c_str();
  return ORBICAB_OK;
}

const char* OrbicabCabinetIdentity(const OrbicabArchive* archive, uint32_t index) {
  if (archive == nullptr || index >= archive->cabinets.size()) return nullptr;
  return archive->cabinets[index].identity.c_str();
}

int32_t OrbicabMatchPattern(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return 0;
  return orbicab::archive::Guard(
             nullptr,
             [&]() -> int32_t {
               return orbicab::MatchPattern(pattern, name) ? ORBICAB_OK : ORBICAB_ERROR_ARGUMENT;
             }) == ORBICAB_OK
             ? 1
             : 0;
}

uint32_t OrbicabProblemCount(const OrbicabArchive* archive) {
  return archive == nullptr ? 0 : static_cast<uint32_t>(archive->problems.size());
}

int32_t OrbicabGetProblem(const OrbicabArchive* archive, uint32_t index,
                          OrbicabErrorDetail* detail) {
  if (archive == nullptr || detail == nullptr || index >= archive->problems.size())
    return ORBICAB_ERROR_ARGUMENT;
  archive->problems[index].Fill(detail);
  return ORBICAB_OK;
}

int32_t OrbicabGetCabinet(const OrbicabArchive* archive, uint32_t index, OrbicabCabinet* cabinet) {
  if (archive == nullptr || cabinet == nullptr || index >= archive->cabinets.size())
    return ORBICAB_ERROR_ARGUMENT;
  const orbicab::archive::Cabinet& c = archive->cabinets[index];
  OrbicabCabinet out;
  memset(&out, 0, sizeof out);
  out.name = c.display.c_str();
  out.file = c.file.c_str();
  out.offset = static_cast<uint64_t>(c.source.offset);
  out.size = c.info.cbCabinet;
  out.set = c.set;
  out.setID = c.info.setID;
  out.iCabinet = c.info.iCabinet;
  out.folderCount = c.info.cFolders;
  out.fileCount = c.info.cFiles;
  out.flags = (c.info.hasPrev ? ORBICAB_CABINET_HAS_PREVIOUS : 0u) |
              (c.info.hasNext ? ORBICAB_CABINET_HAS_NEXT : 0u) |
              (c.info.hasReserve ? ORBICAB_CABINET_HAS_RESERVE : 0u) |
              (c.source.embedded ? ORBICAB_CABINET_EMBEDDED : 0u) |
              (c.listed ? ORBICAB_CABINET_LISTED : 0u) |
              (c.folderProblem.empty() ? ORBICAB_CABINET_FOLDERS_READ : 0u);
  out.previousCabinet = c.previousCabinet.c_str();
  out.previousDisk = c.previousDisk.c_str();
  out.nextCabinet = c.nextCabinet.c_str();
  out.nextDisk = c.nextDisk.c_str();
  out.folderTableCount = static_cast<uint32_t>(c.folders.size());
  out.listedCount = static_cast<uint32_t>(c.listing.files.size());
  out.listProblem = c.listProblem.c_str();
  out.folderProblem = c.folderProblem.c_str();
  *cabinet = out;
  return ORBICAB_OK;
}

int32_t OrbicabGetFolder(const OrbicabArchive* archive, uint32_t cabinet, uint32_t index,
                         OrbicabFolder* folder) {
  if (archive == nullptr || folder == nullptr || cabinet >= archive->cabinets.size() ||
      index >= archive->cabinets[cabinet].folders.size())
    return ORBICAB_ERROR_ARGUMENT;
  const CabFolderInfo& f = archive->cabinets[cabinet].folders[index];
  folder->method = f.typeCompress;
  folder->blocks = f.cCFData;
  return ORBICAB_OK;
}

int32_t OrbicabGetListedFile(const OrbicabArchive* archive, uint32_t cabinet, uint32_t index,
                             OrbicabListedFile* file) {
  if (archive == nullptr || file == nullptr || cabinet >= archive->cabinets.size() ||
      index >= archive->cabinets[cabinet].listing.files.size())
    return ORBICAB_ERROR_ARGUMENT;
  *file = orbicab::archive::ListedFileOf(archive->cabinets[cabinet], index);
  return ORBICAB_OK;
}

int32_t OrbicabGetEntry(const OrbicabArchive* archive, uint32_t index, OrbicabEntry* entry) {
  if (archive == nullptr || entry == nullptr || index >= archive->entries.size())
    return ORBICAB_ERROR_ARGUMENT;
  *entry = archive->entries[index].shown;
  return ORBICAB_OK;
}

int32_t OrbicabReadEntry(OrbicabArchive* archive, uint32_t index, OrbicabWriteFn write,
                         void* context) {
  if (archive == nullptr) return ORBICAB_ERROR_ARGUMENT;
  archive->last = Detail{};
  int32_t result = Guard(&archive->last, [&]() -> int32_t {
    if (write == nullptr || index >= archive->entries.size()) {
      archive->last.code = ORBICAB_ERROR_ARGUMENT;
      archive->last.message = write == nullptr ? "no write function" : "no such entry";
      return archive->last.code;
    }
    if (archive->reader == nullptr)
      archive->reader = std::make_unique<orbicab::archive::EntryReader>(*archive);
    return archive->reader->Read(index, write, context, archive->last);
  });
  archive->cancel.store(false);
  if (result != ORBICAB_OK && archive->last.code == ORBICAB_OK) archive->last.code = result;
  return result;
}

int32_t OrbicabReadEntryToBuffer(OrbicabArchive* archive, uint32_t index, void* buffer,
                                 uint64_t capacity, uint64_t* size) {
  if (archive == nullptr || size == nullptr || (buffer == nullptr && capacity != 0))
    return ORBICAB_ERROR_ARGUMENT;
  *size = 0;
  if (index < archive->entries.size() && archive->entries[index].shown.size > capacity) {
    archive->last = Detail{};
    archive->last.code = ORBICAB_ERROR_BUFFER_TOO_SMALL;
    archive->last.entry = static_cast<int32_t>(index);
    archive->last.file = archive->entries[index].name;
    archive->last.message = "'" + archive->entries[index].name + "' needs " +
                            std::to_string(archive->entries[index].shown.size) + " bytes";
    *size = archive->entries[index].shown.size;
    return ORBICAB_ERROR_BUFFER_TOO_SMALL;
  }
  struct Into {
    uint8_t* at;
    uint64_t room;
    uint64_t* size;
  } into{static_cast<uint8_t*>(buffer), capacity, size};
  return OrbicabReadEntry(
      archive, index,
      [](void* context, const void* data, uint32_t count) -> int32_t {
        Into* i = static_cast<Into*>(context);
        if (count > i->room - *i->size) return 1;  // more than the entry's size: damaged
        memcpy(i->at + *i->size, data, count);
        *i->size += count;
        return 0;
      },
      &into);
}

void OrbicabExtractOptionsInit(OrbicabExtractOptions* options) {
  if (options == nullptr) return;
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

int32_t OrbicabExtract(OrbicabArchive* archive, const char* directory,
                       const OrbicabExtractOptions* options) {
  if (archive == nullptr) return ORBICAB_ERROR_ARGUMENT;
  archive->last = Detail{};
  int32_t result = Guard(&archive->last, [&]() -> int32_t {
    // Fields past the caller's `size` (an older header) keep their defaults.
    OrbicabExtractOptions given;
    OrbicabExtractOptionsInit(&given);
    if (options != nullptr)
      memcpy(&given, options,
             options->size == 0 || options->size > sizeof given ? sizeof given : options->size);
    given.size = sizeof given;
    const bool writesFiles = given.stream == nullptr && !(given.flags & ORBICAB_EXTRACT_TEST);
    if (directory == nullptr && writesFiles) {
      archive->last.code = ORBICAB_ERROR_ARGUMENT;
      archive->last.message = "no directory";
      return archive->last.code;
    }
    const std::string destination = directory != nullptr ? directory : "";
    return orbicab::archive::Extract(*archive, writesFiles ? &destination : nullptr, given,
                                     archive->last);
  });
  archive->cancel.store(false);
  if (result != ORBICAB_OK && archive->last.code == ORBICAB_OK) archive->last.code = result;
  return result;
}

void OrbicabCancel(OrbicabArchive* archive) {
  if (archive != nullptr) archive->cancel.store(true);
}

void OrbicabLastError(const OrbicabArchive* archive, OrbicabErrorDetail* detail) {
  if (archive != nullptr && detail != nullptr) archive->last.Fill(detail);
}

}  // extern "C"
