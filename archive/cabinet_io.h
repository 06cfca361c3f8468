// cabinet_io.h: orbicab's file callbacks for the decoder.
//
// The decoder reaches files only through plain callbacks without a context,
// so this unit keeps one process-wide table (guarded: with -j several
// decoders use it at once, each through its own handles):
//  - cabinet sources: a file, or a range inside a file (a cabinet embedded
//    in a setup program), presented to the decoder as a file starting at
//    offset 0.  The decoder opens them by the names SourceName() gives;
//  - directories where the next cabinets of a set are looked for.  A name
//    DirectoryPrefix() + "part2.cab" opens the file of that name in the
//    directory, matched without regard to case;
//  - output sinks: the handles the notification callback hands the decoder
//    for a file's bytes (a file on disk, standard output, or nothing);
//  - the Quantum spill request, answered with a scratch file.
// Every handle opened through the table is closed through it; OpenHandles()
// tells how many are still open.
#ifndef ORBIVANE_ARCHIVE_CABINET_IO_H_
#define ORBIVANE_ARCHIVE_CABINET_IO_H_

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cab/cab.h"

namespace orbicab {

struct CabinetSource {
  std::filesystem::path file;  // the file that holds the cabinet
  int64_t offset = 0;          // where the cabinet starts in it
  int64_t length = 0;          // bytes presented as the cabinet
  bool embedded = false;       // found inside another file, or one of several

  // How messages name the cabinet: the path, and for a cabinet inside a
  // file (or one of several in it) " @ 0x1c400", its offset, after it.
  std::string Display() const;
};

// The file that stands for standard input ("-" as a cabinet), as the tool
// made it (empty: none): messages and listings name it "-", and no other
// member of its set is looked for beside it.  Any thread.
void NameStandardInput(const std::filesystem::path& file);
// Whether `file` is the one named by NameStandardInput.
bool IsStandardInput(const std::filesystem::path& file);
// How listings and messages name `file`: "-" for standard input, else its
// path.
std::string FileText(const std::filesystem::path& file);

// Receives the bytes of one extracted file.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  // The file is complete: make it final (flush, stamp, close).  False when
  // that failed; `message` then says why.
  virtual bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) = 0;
  // The file will not be completed: undo what can be undone.
  virtual void Abandon() = 0;
};

// Told of the bytes that pass through a sink (for the progress bar).
class ByteObserver {
 public:
  virtual ~ByteObserver() = default;
  virtual void Advance(uint64_t bytes) = 0;
};

// Registers a cabinet source and returns the name the decoder opens it by.
// Names stay valid to the end of the process: an archive of the library and
// a run of the tool in one process may hold them at the same time.
std::string RegisterSource(const CabinetSource& source);
// Registers a directory and returns the prefix for names in it (it carries
// its own trailing separator, as the decoder's cabinet path must).
std::string DirectoryPrefix(const std::filesystem::path& directory);
// Forgets every source and directory (handles still open stay valid): for a
// process that holds no name given out before.
void ForgetSources();

// Registers a sink and returns its handle (never 0 or -1).  `observer`, when
// given, is told of every byte written to it (on the writing thread), and
// must outlive the handle.
int32_t AddSink(std::unique_ptr<Sink> sink, ByteObserver* observer = nullptr);
// Completes the sink behind `handle` and closes the handle.  False (with
// `message`) when completing failed.
bool FinishSink(int32_t handle, uint16_t date, uint16_t time, uint16_t attribs,
                std::string& message);
// Closes the handle and gives its sink to the caller, unfinished; null when
// `handle` is no sink.
std::unique_ptr<Sink> TakeSink(int32_t handle);

// Handles open now (cabinets, sinks, scratch files).
size_t OpenHandles();

// The decoder's callbacks over this table.
void* IoAlloc(uint32_t size);
void IoFree(void* memory);
int32_t IoOpen(const char* path, int32_t flags, int32_t permission);
int32_t IoRead(int32_t handle, void* buffer, uint32_t count);
int32_t IoWrite(int32_t handle, const void* buffer, uint32_t count);
int32_t IoClose(int32_t handle);
int32_t IoSeek(int32_t handle, int32_t offset, int32_t origin);

// Where a decoder's seek to `offset` from `origin` (0 the start, 1
// `position`, 2 the end, `length`) lands: its place in the decoder's 32-bit
// range, or -1 when it falls outside it or the origin is unknown.
int64_t SeekTarget(int64_t position, int64_t length, int32_t offset, int32_t origin);

// A decoder over these callbacks; null when out of memory.
CabDecoder* CreateDecoder(CabError* error);

// The file named `name` (8-bit, as a cabinet header stores it) in
// `directory`: the exact name if it exists, else the first entry whose name
// matches without regard to case.  Names with separators, colons, "." or
// ".." are never looked for.
std::optional<std::filesystem::path> FindInDirectory(const std::filesystem::path& directory,
                                                     const std::string& name);

// Positional reads of a file searched for cabinets: up to `count` bytes at
// `at` into `buffer`; the count read (fewer only at the end of the file), or
// -1 on failure.
class SearchedBytes {
 public:
  virtual ~SearchedBytes() = default;
  virtual int64_t ReadAt(int64_t at, void* buffer, size_t count) = 0;
};

struct FoundCabinet {
  int64_t offset = 0;
  int64_t length = 0;  // its cbCabinet
};

// Every "MSCF" header in the `size` bytes of `bytes` that holds up (see
// HeaderProblem), from the first byte on; a cabinet's own bytes are not
// searched again.  Each byte is read at most once, in the file's order: a
// candidate header is checked from the bytes already read (the search holds
// what it has read from the candidate on, at most a folder table more than
// it reads at a time), so that the search is linear in the file's size
// however many stray signatures the file holds.  A read that fails ends the
// search with what was found before it.
std::vector<FoundCabinet> SearchForCabinets(SearchedBytes& bytes, int64_t size);

// The cabinets in `file`: every "MSCF" header in it that holds up (see
// HeaderProblem), from the first byte on; a cabinet's own bytes are not
// searched again.  A file that is one cabinet alone is a plain source.  When
// none holds up, a file that starts with a version 1.3 header is still taken
// as a plain cabinet, with what is wrong with it in `message`.  On failure
// returns none and says why in `message`.
std::vector<CabinetSource> FindCabinets(const std::filesystem::path& file, std::string& message);

// The cabinet header of a source (CabDecoderIsCabinet through the
// callbacks); false when it is not a cabinet of version 1.3.
bool ReadCabinetInfo(const CabinetSource& source, CabinetInfo& info);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_CABINET_IO_H_
