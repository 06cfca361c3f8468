// front_end.h: what the two writer front ends (mkcab, and orbicab create)
// share around the cabinet writer: number and date parsing, DOS dates, the
// names of a set's cabinets, reading input files (whole, or in pieces as
// the writer asks for them) and writing the cabinets safely.
//
// Host code: the standard library freely.  File problems throw FileError
// (with the path and the system's reason); nothing else here touches a file
// but the ones it is given and the temporary files it makes beside them.
#ifndef ORBIVANE_WRITER_FRONT_END_H_
#define ORBIVANE_WRITER_FRONT_END_H_

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

namespace cabwriter {

// A file that cannot be read or written; what() names it and says why.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Digits only (base 10 or 16, no sign, no prefix), at most `max`; false on
// anything else.
bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t& value);

// The MS-DOS date (bits 15-9 years since 1980, 8-5 month, 4-0 day) and time
// (bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2, odd seconds rounded
// down).  The fields must already be in range.
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

// `seconds` since 1970-01-01 00:00:00 of a wall clock (no time zone applied
// here) as a DOS date and time.  Moments the format cannot hold clamp to
// 1980-01-01 00:00:00 or 2107-12-31 23:59:58; returns false when it clamped.
bool DosStampFromSeconds(int64_t seconds, uint16_t& date, uint16_t& time);

// The local wall clock at `utcSeconds` (seconds since 1970, UTC) as seconds
// since 1970-01-01 00:00:00 of that wall clock, by the time zone's rules for
// that moment (daylight saving time when it was in force then): a DOS stamp
// is the local time of its own date, and orbicab extract reads it back so.
// The zone is read once per process; the UTC time itself when it cannot be
// converted.
int64_t LocalWallClockAt(int64_t utcSeconds);

// Where the cabinets of a set written for OUT go: OUT's directory, and the
// cabinet name pattern (for CabinetOptions::cabinetNamePattern) that numbers
// OUT's stem from 1: "dir/OUT.cab" gives "dir/" and "OUT%d.cab".
struct SetNaming {
  std::string directory;  // with its trailing '/', or empty
  std::string pattern;
};
SetNaming SetNamingFor(const std::string& output);

// The whole file, read in one pass.  When `expectedSize` is not -1 the file
// must have exactly that many bytes, at the start and at the end of the
// read: a file that grows or shrinks meanwhile is a FileError.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, int64_t expectedSize = -1);

// A host file read in pieces while its folder is encoded: every read opens
// it, checks that it still has `size` bytes, and reads; a file that cannot
// be read, or that changed size, is a FileError naming it.
std::shared_ptr<const FileSource> HostFileSource(const std::filesystem::path& path, uint64_t size);

// Cabinets written as the writer makes them: each to a new temporary file
// beside its path (`pathOf` the cabinet's name), all renamed into place by
// Commit.  A symbolic link at a path is replaced, never written through.
// Failures throw FileError; destroyed before Commit has placed them all,
// it removes every temporary file and every cabinet already placed, so no
// partial output stays.
class OutputFiles final : public CabinetSink {
 public:
  explicit OutputFiles(std::function<std::filesystem::path(const std::string&)> pathOf = {});
  ~OutputFiles() override;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  void Begin(const std::string& name) override { BeginPath(pathOf_(name)); }
  void BeginPath(const std::filesystem::path& path);
  void Write(const uint8_t* data, size_t size) override;
  void Patch(uint64_t offset, const uint8_t* data, size_t size) override;
  void End() override;
  void Commit();

 private:
  struct Output {
    std::filesystem::path path, temporary;
  };
  [[noreturn]] void Failed(int error);
  std::function<std::filesystem::path(const std::string&)> pathOf_;
  std::vector<Output> outputs_;
  std::vector<std::filesystem::path> placed_;
  int descriptor_ = -1;
  uint64_t size_ = 0;
  bool committed_ = false;
};

// Writes each image to a new temporary file beside its path, then renames
// them all into place.  A symbolic link at a path is replaced, never written
// through.  On any failure every temporary file and every image already
// renamed into place is removed before the FileError is thrown, so no
// partial output stays.
struct OutputFile {
  std::filesystem::path path;
  const std::vector<uint8_t>* bytes = nullptr;
};
void WriteOutputFiles(const std::vector<OutputFile>& outputs);

}  // namespace cabwriter

#endif  // ORBIVANE_WRITER_FRONT_END_H_
