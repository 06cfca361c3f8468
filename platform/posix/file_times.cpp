// file_times.cpp: the Windows file-time services on posix (CreateFileA for
// stamping, DosDateTimeToFileTime, LocalFileTimeToFileTime, SetFileTime,
// GetFileTime, CloseHandle), and a DOS stamp read as the local time of its
// own date.
//
// File times are Windows file times (100 ns units since 1601, UTC once
// converted); they become the POSIX atime and mtime.  The time zone (TZ) is
// read once per process, before the first conversion: glibc's tzset frees
// and copies its record of TZ on every call, which threads converting at
// once would race on.  A program that changes TZ later calls tzset itself.  POSIX keeps no
// creation time that can be set (Linux's birth time is read-only), so a
// creation time passed to PlatformSetFileTime is ignored and the last-write
// time is reported in its place, which is also what Wine does.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;            // 100 ns ticks
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;  // 369 years, 89 of them leap

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}
static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1601, 1, 1) * 86400 == -kSecondsFrom1601To1970);

constexpr bool IsLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned DaysInMonth(unsigned year, unsigned month) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t ToTicks(const PlatformFileTime& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.highDateTime) << 32) | time.lowDateTime);
}

PlatformFileTime FromTicks(int64_t ticks) {
  uint64_t value = static_cast<uint64_t>(ticks);
  return PlatformFileTime{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

timespec ToTimespec(const PlatformFileTime& time) {
  int64_t ticks = ToTicks(time) - kSecondsFrom1601To1970 * kTicksPerSecond;
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {  // floor division for times before 1970
    rest += kTicksPerSecond;
    --seconds;
  }
  timespec result;
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}

// tzset once, under the guard of a static's initialisation, so that no two
// threads read the zone at once.
void LoadZoneOnce() {
  static const bool loaded = (tzset(), true);
  (void)loaded;
}

// Local time minus UTC, in seconds, at `moment` (seconds since 1970, UTC),
// by the zone's rules at that moment.
bool OffsetAt(int64_t moment, int64_t& offset) {
  const time_t t = static_cast<time_t>(moment);
  struct tm parts;
  if (localtime_r(&t, &parts) == nullptr) return false;
  offset = parts.tm_gmtoff;
  return true;
}

PlatformFileTime FromTimespec(const timespec& time) {
  int64_t ticks = (static_cast<int64_t>(time.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
                  time.tv_nsec / 100;
  return FromTicks(ticks);
}

}  // namespace

extern "C" {

PlatformFileHandle PlatformOpenExistingFile(const char* path) {
  char native[kPosixPathBufferSize];
  if (!PosixTranslatePath(path, native)) return PLATFORM_INVALID_HANDLE;
  int descriptor;
  do {
    descriptor = open(native, O_RDWR | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? PLATFORM_INVALID_HANDLE : static_cast<PlatformFileHandle>(descriptor);
}

int32_t PlatformCloseHandle(PlatformFileHandle handle) {
  if (handle < 0 || handle > INT32_MAX) return 0;
  return close(static_cast<int>(handle)) == 0 ? 1 : 0;
}

PlatformFileHandle PlatformDescriptorHandle(int32_t descriptor) {
  if (descriptor < 0 || fcntl(descriptor, F_GETFD) < 0) return PLATFORM_INVALID_HANDLE;
  return static_cast<PlatformFileHandle>(descriptor);
}

int32_t PlatformDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime,
                                      PlatformFileTime* fileTime) {
  const unsigned year = 1980u + (dosDate >> 9);
  const unsigned month = (dosDate >> 5) & 0x0F;
  const unsigned day = dosDate & 0x1F;
  const unsigned hour = dosTime >> 11;
  const unsigned minute = (dosTime >> 5) & 0x3F;
  const unsigned second = (dosTime & 0x1F) * 2u;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return 0;
  int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  *fileTime = FromTicks((seconds + kSecondsFrom1601To1970) * kTicksPerSecond);
  return 1;
}

int32_t PlatformLocalFileTimeToFileTime(const PlatformFileTime* localTime,
                                        PlatformFileTime* utcTime) {
  // The bias in force now, as Windows applies it: the offset of the present
  // moment.
  LoadZoneOnce();
  time_t now = time(nullptr);
  struct tm parts;
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &parts) == nullptr) return 0;
  int64_t offset = static_cast<int64_t>(parts.tm_gmtoff) * kTicksPerSecond;
  int64_t local = ToTicks(*localTime);
  if (local < 0 || local - offset < 0) return 0;
  *utcTime = FromTicks(local - offset);
  return 1;
}

int32_t PlatformDosDateTimeToUtcFileTime(uint16_t dosDate, uint16_t dosTime,
                                         PlatformFileTime* utcTime) {
  PlatformFileTime local;
  if (PlatformDosDateTimeToFileTime(dosDate, dosTime, &local) != 1) return 0;
  LoadZoneOnce();
  const int64_t wall = ToTicks(local) / kTicksPerSecond - kSecondsFrom1601To1970;
  // A wall clock is less than a day from the moment it names, and a zone
  // changes its offset at most once in two days: the offsets a day before
  // and a day after are the only candidates.  The one in force before a
  // change wins when both fit (a time the clocks passed twice is the first
  // of the two) and when neither does (a time the clocks skipped reads as
  // if the change had not yet been made, as mktime reads it).
  int64_t before, after, check;
  if (!OffsetAt(wall - 86400, before) || !OffsetAt(wall + 86400, after)) return 0;
  int64_t utc = wall - before;
  if (!OffsetAt(utc, check)) return 0;
  if (check != before && OffsetAt(wall - after, check) && check == after) utc = wall - after;
  *utcTime = FromTicks((utc + kSecondsFrom1601To1970) * kTicksPerSecond);
  return 1;
}

int32_t PlatformSetFileTime(PlatformFileHandle handle, const PlatformFileTime* creationTime,
                            const PlatformFileTime* lastAccessTime,
                            const PlatformFileTime* lastWriteTime) {
  (void)creationTime;  // no POSIX equivalent; see the top of this file
  if (handle < 0 || handle > INT32_MAX) return 0;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (lastAccessTime != nullptr) times[0] = ToTimespec(*lastAccessTime);
  if (lastWriteTime != nullptr) times[1] = ToTimespec(*lastWriteTime);
  return futimens(static_cast<int>(handle), times) == 0 ? 1 : 0;
}

int32_t PlatformGetFileTime(PlatformFileHandle handle, PlatformFileTime* creationTime,
                            PlatformFileTime* lastAccessTime, PlatformFileTime* lastWriteTime) {
  if (handle < 0 || handle > INT32_MAX) return 0;
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) != 0) return 0;
  if (creationTime != nullptr) *creationTime = FromTimespec(info.st_mtim);
  if (lastAccessTime != nullptr) *lastAccessTime = FromTimespec(info.st_atim);
  if (lastWriteTime != nullptr) *lastWriteTime = FromTimespec(info.st_mtim);
  return 1;
}

}  // extern "C"
