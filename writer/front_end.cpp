// front_end.cpp: the pieces shared by mkcab and orbicab create (see
// front_end.h).  Touches only the files it is asked to read or write and the
// temporary files it makes beside the outputs.
#include "writer/front_end.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cabwriter {
namespace {

// The text comes back as UTF-8 bytes. u8string() yields char8_t, which std::string does not take,
// so the bytes are copied through a cast.
std::string PathString(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The error number is a parameter because closing a descriptor may change errno; callers that
// clean up first save it beforehand.
[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int error) {
  throw FileError(std::string(what) + " '" + PathString(path) + "': " + strerror(error));
}

// A literal for a set-name pattern: '%' doubled.
std::string PatternLiteral(const std::string& text) {
  // "50%" becomes "50%%", which the set-name pattern turns back into one '%'.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Days since 1970-01-01 to a civil date and back, proleptic Gregorian.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last. 1980-01-01 is year 1979, day 306: era 4, day 138732 of the era, result 3652.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero; taking 399 off a negative year first rounds the era down,
  // which keeps yearOfEra within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // The leap days passed so far are taken out before dividing by 365. For day 138732 of the era:
  // (138732 - 95 + 3 - 0) / 365 = 379.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp is the month counted from March as 0. Day 306 gives 1532 / 153 = 10, which is January, so
  // the year goes up by one again below.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t OpenFileSize(int descriptor) {
#ifdef _WIN32
  struct _stati64 info;
  if (_fstati64(descriptor, &info) != 0) return -1;
#else
  struct stat info;
  if (fstat(descriptor, &info) != 0) return -1;
#endif
  return info.st_size;
}

// A new file that did not exist (so never a link), or -1 with errno.
int CreateNew(const std::filesystem::path& path) {
#ifdef _WIN32
  // Without _O_BINARY the runtime would write every 0x0A byte as 0x0D 0x0A.
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
#endif
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    // One call may write less than it was given, so the loop moves on by what was put. Pieces stop
    // at 1 GiB because _write takes an unsigned count and returns an int.
    size_t piece = size > (size_t{1} << 30) ? size_t{1} << 30 : size;
#ifdef _WIN32
    int put = _write(descriptor, bytes, static_cast<unsigned>(piece));
#else
    ssize_t put = ::write(descriptor, bytes, piece);
    if (put < 0 && errno == EINTR) continue;
#endif
    if (put <= 0) {
      // A write that puts nothing sets no errno; ENOSPC gives the caller something to report, and
      // returning keeps the loop from spinning.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

int CloseFile(int descriptor) {
#ifdef _WIN32
  return _close(descriptor);
#else
  return ::close(descriptor);
#endif
}

long ProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

bool SeekTo(int descriptor, uint64_t offset) {
#ifdef _WIN32
  return _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) >= 0;
#else
  return ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

int OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
#endif
}

// Reads exactly `size` bytes; false with errno on a failure, with errno 0
// when the file ends first.
bool ReadAll(int descriptor, uint8_t* out, size_t size) {
  while (size > 0) {
    size_t piece = size > (size_t{1} << 30) ? size_t{1} << 30 : size;
#ifdef _WIN32
    int got = _read(descriptor, out, static_cast<unsigned>(piece));
#else
    ssize_t got = ::read(descriptor, out, piece);
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

class HostFile final : public FileSource {
 public:
  // Only the path's text is kept: a path object of many components takes
  // several times its memory, once for every file packed.
  HostFile(const std::filesystem::path& path, uint64_t size) : name_(path.native()), size_(size) {}

  // Each call opens its own descriptor, so reads on several threads share no file position and no
  // file stays open between calls. The price is one open and one size check per piece.
  void Read(uint64_t offset, uint8_t* out, size_t size) const override {
    const std::filesystem::path path_(name_);
    const int descriptor = OpenForReading(path_);
    if (descriptor < 0) Fail("cannot open", path_, errno);
    // Comparing with the size given at construction catches a file that grew or shrank since then,
    // even where the requested range could still be read.
    const bool sized = OpenFileSize(descriptor) == static_cast<int64_t>(size_);
    const bool read = sized && SeekTo(descriptor, offset) && ReadAll(descriptor, out, size);
    // Saved before CloseFile, which may overwrite it. When ReadAll met the end of the file this is
    // 0, and the test below then reports a changed size instead of a system error.
    const int error = errno;
    CloseFile(descriptor);
    if (!sized || (!read && error == 0)) {
      throw FileError("'" + PathString(path_) + "' changed size while it was read");
    }
    if (!read) Fail("cannot read", path_, error);
  }

 private:
  std::filesystem::path::string_type name_;
  uint64_t size_;
};

}  // namespace

// Takes digits only: no sign, space or "0x" prefix. On false, `value` may already hold the digits
// read so far, so callers use it only after true.
bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tested before multiplying, so the product cannot wrap. With max 65535 in base 10, "65535"
    // passes its last digit (6553 against 65530 / 10 = 6553), while "65536" fails (6553 against
    // 65529 / 10 = 6552).
    if (value > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    value = value * base + d;
  }
  return true;
}

// Seven bits of years since 1980, four of month, five of day, so the year must lie in 1980 to
// 2107. 2025-01-01 gives 45 << 9 | 1 << 5 | 1 = 0x5A21.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored halved, so odd ones round down: 13:45:31 becomes 0x6DAF, which reads back as
// 13:45:30.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// `seconds` is split as it stands, with no zone applied, so local stamps need a wall-clock count
// such as LocalWallClockAt returns. Outside 1980 to 2107 the stamp is the nearest end of the range
// and the result false; date and time are set either way.
bool DosStampFromSeconds(int64_t seconds, uint16_t& date, uint16_t& time) {
  const int64_t first = DaysFromCivil(1980, 1, 1) * 86400;
  const int64_t last = DaysFromCivil(2107, 12, 31) * 86400 + 86399;
  bool inRange = seconds >= first && seconds <= last;
  if (seconds < first) seconds = first;
  if (seconds > last) seconds = last;
  int64_t days = seconds / 86400;  // not negative: 1980 is after 1970
  int64_t rest = seconds % 86400;
  int year, month, day;
  CivilFromDays(days, year, month, day);
  date = DosDate(year, month, day);
  time = DosTime(static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                 static_cast<int>(rest % 60));
  return inRange;
}

int64_t LocalWallClockAt(int64_t utcSeconds) {
#ifdef _WIN32
  // The system's zone with its rules for that date (the runtime's own
  // localtime reads TZ in a syntax of its own).
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  // FILETIME counts 100-nanosecond ticks from 1601, hence the shifted epoch and the factor of
  // 10000000.
  const uint64_t ticks = static_cast<uint64_t>((utcSeconds + kSecondsFrom1601To1970) * 10000000);
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local;
  SYSTEMTIME utcParts, localParts;
  if (!FileTimeToSystemTime(&utc, &utcParts) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) ||
      !SystemTimeToFileTime(&localParts, &local))
    return utcSeconds;
  const uint64_t localTicks =
      (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  return static_cast<int64_t>(localTicks / 10000000) - kSecondsFrom1601To1970;
#else
  // tzset once, under the guard of a static's initialisation: glibc's tzset
  // frees and copies its record of TZ on every call, which threads would
  // race on; localtime_r reads the zone without it.
  static const bool zoneLoaded = (tzset(), true);
  (void)zoneLoaded;
  const time_t moment = static_cast<time_t>(utcSeconds);
  struct tm local;
  if (localtime_r(&moment, &local) == nullptr) return utcSeconds;
  // tm_gmtoff is the offset in force at that moment, daylight saving included, so a summer and a
  // winter file may be shifted differently.
  return utcSeconds + static_cast<int64_t>(local.tm_gmtoff);
#endif
}

SetNaming SetNamingFor(const std::string& output) {
  SetNaming naming;
  size_t slash = output.find_last_of('/');
#ifdef _WIN32
  size_t backslash = output.find_last_of('\\');
  if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash))
    slash = backslash;
#endif
  // The slash stays with the directory, so directory plus formatted name is a path: "out/disk.cab"
  // gives "out/" and "disk%d.cab".
  naming.directory = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  std::string base = output.substr(naming.directory.size());
  size_t dot = base.find_last_of('.');
  // A dot in first place starts a name, not an extension: ".cab" gives ".cab%d". Otherwise the
  // last dot counts, so "a.b.cab" gives "a.b%d.cab".
  std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  std::string ext = stem.size() == base.size() ? "" : base.substr(stem.size());
  naming.pattern = PatternLiteral(stem) + "%d" + PatternLiteral(ext);
  return naming;
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, int64_t expectedSize) {
#ifdef _WIN32
  FILE* in = _wfopen(path.c_str(), L"rb");
#else
  FILE* in = fopen(path.c_str(), "rbe");
#endif
  if (!in) Fail("cannot open", path, errno);
  std::vector<uint8_t> bytes;
  int64_t sizeBefore = OpenFileSize(fileno(in));
  // Only a hint to save regrowth; the loop reads to the end whatever size was reported.
  if (sizeBefore > 0) bytes.reserve(static_cast<size_t>(sizeBefore));
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  int error = ferror(in) ? errno : 0;
  int64_t sizeAfter = OpenFileSize(fileno(in));
  fclose(in);
  if (error != 0) Fail("cannot read", path, error);
  // A negative expectedSize turns the check off. Otherwise the size before, the size after and the
  // bytes read must all agree, which also catches a file that changed during the loop.
  if (expectedSize >= 0 && (sizeBefore != expectedSize || sizeAfter != expectedSize ||
                            static_cast<int64_t>(bytes.size()) != expectedSize)) {
    throw FileError("'" + PathString(path) + "' changed size while it was read");
  }
  return bytes;
}

// Nothing is opened here; a missing file or a different size shows up as a FileError at the first
// Read.
std::shared_ptr<const FileSource> HostFileSource(const std::filesystem::path& path, uint64_t size) {
  return std::make_shared<HostFile>(path, size);
}

OutputFiles::OutputFiles(std::function<std::filesystem::path(const std::string&)> pathOf)
    : pathOf_(std::move(pathOf)) {}

// Unless Commit finished, everything made is removed: temporaries not yet renamed and outputs
// already placed. The descriptor is closed first, since Windows may refuse to remove an open file.
// Errors are ignored, as a destructor must not throw.
OutputFiles::~OutputFiles() {
  if (descriptor_ >= 0) CloseFile(descriptor_);
  if (committed_) return;
  std::error_code ignored;
  for (const Output& o : outputs_)
    if (!o.temporary.empty()) std::filesystem::remove(o.temporary, ignored);
  for (const auto& p : placed_) std::filesystem::remove(p, ignored);
}

void OutputFiles::BeginPath(const std::filesystem::path& path) {
  if (descriptor_ >= 0) throw std::logic_error("output begun before the last one ended");
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = path;
    // For disk1.cab in process 42 the first try is ".disk1.cab.42-0.tmp". It lies in the output's
    // own directory, so that Commit's rename stays within one file system.
    temp.replace_filename("." + PathString(path.filename()) + "." + std::to_string(ProcessId()) +
                          "-" + std::to_string(attempt) + ".tmp");
    descriptor_ = CreateNew(temp);
    if (descriptor_ < 0) {
      // A name already taken moves on to the next number; any other error, or a hundred and first
      // taken name, ends the attempt.
      if (errno == EEXIST && attempt < 100) continue;
      Fail("cannot create", path, errno);
    }
    outputs_.push_back({path, temp});
    size_ = 0;
    return;
  }
}

void OutputFiles::Failed(int error) {
  CloseFile(descriptor_);
  // Cleared so that the destructor does not close the same number again.
  descriptor_ = -1;
  Fail("cannot write", outputs_.back().path, error);
}

void OutputFiles::Write(const uint8_t* data, size_t size) {
  if (!WriteAll(descriptor_, data, size)) Failed(errno);
  size_ += size;
}

void OutputFiles::Patch(uint64_t offset, const uint8_t* data, size_t size) {
  // Written as a subtraction because offset + size could wrap. With 100 bytes written, 4 bytes at
  // 96 pass and 8 are refused, so a patch never lengthens the file.
  if (offset > size_ || size > size_ - offset) throw std::logic_error("patch past the end");
  // The last seek returns to the end; without it the next Write would overwrite the bytes after
  // the patch.
  if (!SeekTo(descriptor_, offset) || !WriteAll(descriptor_, data, size) ||
      !SeekTo(descriptor_, size_)) {
    Failed(errno);
  }
}

void OutputFiles::End() {
  const int descriptor = descriptor_;
  // Cleared before closing, so a failed close is not repeated by the destructor. The close result
  // matters because some file systems report a write error only then.
  descriptor_ = -1;
  if (CloseFile(descriptor) != 0) Fail("cannot write", outputs_.back().path, errno);
}

// Renaming starts only once every output is complete. If one rename fails, committed_ stays false
// and the destructor takes back those already placed.
void OutputFiles::Commit() {
  if (descriptor_ >= 0) throw std::logic_error("output committed before it ended");
  for (Output& o : outputs_) {
    std::error_code ec;
    std::filesystem::rename(o.temporary, o.path, ec);
    if (ec) throw FileError("cannot write '" + PathString(o.path) + "': " + ec.message());
    placed_.push_back(o.path);
    // An empty temporary tells the destructor that this one has been moved.
    o.temporary.clear();
  }
  committed_ = true;
}

// All outputs are written under temporary names before the first is renamed, so an error in a
// later one leaves none of them in place.
void WriteOutputFiles(const std::vector<OutputFile>& outputs) {
  OutputFiles files;
  for (const OutputFile& o : outputs) {
    files.BeginPath(o.path);
    files.Write(o.bytes->data(), o.bytes->size());
    files.End();
  }
  files.Commit();
}

}  // namespace cabwriter
