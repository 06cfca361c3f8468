// stamped_entry.h: writer file entries carrying one fixed DOS date and time,
// the local time zone the tests read that stamp in, and the UTC time the
// stamp must become.
//
// For the tests that extract to real files and check their times.  On posix
// the zone is set by the test program (StampZoneEnvironment: two hours ahead
// of UTC, no daylight saving time); on Windows it is the system's, and the
// expected time is computed with the bias in force now.
#ifndef ORBIVANE_TESTS_SUPPORT_STAMPED_ENTRY_H_
#define ORBIVANE_TESTS_SUPPORT_STAMPED_ENTRY_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "writer/cab_writer.h"

namespace stamped {

constexpr uint16_t kDate = (26 << 9) | (9 << 5) | 1;     // 1 September 2006
constexpr uint16_t kTime = (22 << 11) | (38 << 5) | 18;  // 22:38:36

// A file entry stamped kDate/kTime.
cabwriter::FileEntry Entry(const std::string& name, std::vector<uint8_t> data,
                           uint16_t attribs = 0x20);

// The UTC time of a file stamped kDate/kTime, in seconds since 1970.
int64_t ExpectedUtcSeconds();

#ifndef _WIN32
// Register once per test program (::testing::AddGlobalTestEnvironment).
class StampZoneEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};
#endif

}  // namespace stamped

#endif  // ORBIVANE_TESTS_SUPPORT_STAMPED_ENTRY_H_
