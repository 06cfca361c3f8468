// stamped_entry.cpp: the fixed-stamp file entries, the tests' time zone and
// the UTC time the stamp must become.
#include "tests/support/stamped_entry.h"

#include <stdlib.h>

#include <chrono>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace stamped {

cabwriter::FileEntry Entry(const std::string& name, std::vector<uint8_t> data, uint16_t attribs) {
  cabwriter::FileEntry e;
  e.name = name;
  e.data = std::move(data);
  e.date = kDate;
  e.time = kTime;
  e.attribs = attribs;
  return e;
}

int64_t ExpectedUtcSeconds() {
  using namespace std::chrono;
  sys_seconds local = sys_days{year{2006} / 9 / 1} + hours{22} + minutes{38} + seconds{36};
#ifdef _WIN32
  // The bias in force now, read from the system.
  TIME_ZONE_INFORMATION zone;
  DWORD kind = GetTimeZoneInformation(&zone);
  LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                           : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                           : 0);
  return local.time_since_epoch().count() + static_cast<int64_t>(bias) * 60;
#else
  return local.time_since_epoch().count() - 2 * 3600;
#endif
}

#ifndef _WIN32
void StampZoneEnvironment::SetUp() {
  setenv("TZ", "XXX-2", 1);
  tzset();
}
#endif

}  // namespace stamped
