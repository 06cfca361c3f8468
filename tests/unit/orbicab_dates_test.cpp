// orbicab_dates_test.cpp: a DOS date and time is the local time of that
// date.  Run in Berlin (one hour ahead of UTC in winter, two in summer), a
// file of 2020-07-01 12:00 UTC is stored and listed as 14:00 and one of
// 2020-01-15 12:00 UTC as 13:00, whatever the season of the run, and
// extraction gives back the moments themselves; the two conversions are
// also checked at the edges of summer time.
//
// The zone comes from tzdata (Europe/Berlin); without it the zone reads as
// UTC and these tests fail.  posix only: the Windows build takes the zone
// from the system, not from TZ.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/temp_dir.h"
#include "writer/front_end.h"

namespace fs = std::filesystem;

namespace {

class BerlinEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};
[[maybe_unused]] const auto* const kZone =
    ::testing::AddGlobalTestEnvironment(new BerlinEnvironment);

int64_t Utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
  using namespace std::chrono;
  sys_seconds t = sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
                  seconds{second};
  return t.time_since_epoch().count();
}

// A UTC moment as text, so that a failure says which moments differ.
std::string Stamp(int64_t utcSeconds) {
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm parts;
  char text[32] = "?";
  if (gmtime_r(&t, &parts) != nullptr) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts);
  return text;
}

// A file's mtime in whole seconds, and setting it: the two ends the
// conversions must join.
int64_t ModifiedSeconds(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtime;
}

void SetModified(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(OrbicabDates, TheZoneDataIsThere) {
  // Everything below means something only if the zone is Berlin's.
  time_t summer = static_cast<time_t>(Utc(2020, 7, 1, 12, 0));
  struct tm parts;
  ASSERT_NE(localtime_r(&summer, &parts), nullptr);
  EXPECT_EQ(parts.tm_gmtoff, 7200) << "is tzdata (Europe/Berlin) installed?";
}

TEST(OrbicabDates, CreateStoresAndExtractGivesBackTheLocalTimeOfEachDate) {
  fs::path root = tempdir::ForCurrentTest("dates");
  fs::create_directories(root / "tree");
  struct File {
    const char* name;
    int64_t modified;
    const char* listed;
  } files[] = {
      {"summer.txt", Utc(2020, 7, 1, 12, 0), "2020-07-01 14:00:00"},
      {"winter.txt", Utc(2020, 1, 15, 12, 0), "2020-01-15 13:00:00"},
      // The last second before the clocks went forward, and the first after.
      {"spring-before.txt", Utc(2020, 3, 29, 0, 59, 58), "2020-03-29 01:59:58"},
      {"spring-after.txt", Utc(2020, 3, 29, 1, 0), "2020-03-29 03:00:00"},
      // After the clocks went back (the hour before reads back as its first
      // pass, summer time, which a DOS stamp cannot tell apart).
      {"autumn-after.txt", Utc(2020, 10, 25, 2, 0), "2020-10-25 03:00:00"},
  };
  for (const File& f : files) {
    tempdir::WriteText(root / "tree" / f.name, f.name);
    SetModified(root / "tree" / f.name, f.modified);
  }
  fs::path cab = root / "dates.cab";
  auto made = orbicabrun::Run({"create", cab.string(), (root / "tree").string()});
  ASSERT_EQ(made.status, 0) << made.err;

  auto listed = orbicabrun::Run({"list", cab.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  size_t found = 0;
  for (std::string line; std::getline(lines, line);) {
    for (const File& f : files) {
      if (line.size() < strlen(f.name) ||
          line.compare(line.size() - strlen(f.name), std::string::npos, f.name) != 0)
        continue;
      ++found;
      EXPECT_TRUE(orbicabrun::Contains(line, f.listed)) << f.name << ": " << line;
    }
  }
  EXPECT_EQ(found, std::size(files)) << listed.out;

  for (const char* jobs : {"1", "4"}) {
    fs::path out = root / (std::string("out-") + jobs);
    auto extracted = orbicabrun::Run({"extract", "-j", jobs, "-d", out.string(), cab.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    for (const File& f : files) {
      fs::path path;
      for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.path().filename() == f.name) path = entry.path();
      ASSERT_FALSE(path.empty()) << f.name << " not extracted";
      EXPECT_EQ(Stamp(ModifiedSeconds(path)), Stamp(f.modified)) << f.name << " with -j " << jobs;
    }
  }
  tempdir::Remove(root);
}

TEST(OrbicabDates, StampsReadAsTheLocalTimeOfTheirDate) {
  struct Case {
    int year, month, day, hour, minute, second;
    int64_t utc;
    const char* what;
  } cases[] = {
      {2020, 7, 1, 14, 0, 0, Utc(2020, 7, 1, 12, 0), "summer"},
      {2020, 1, 15, 13, 0, 0, Utc(2020, 1, 15, 12, 0), "winter"},
      {2020, 3, 29, 1, 59, 58, Utc(2020, 3, 29, 0, 59, 58), "before the clocks go forward"},
      {2020, 3, 29, 3, 0, 0, Utc(2020, 3, 29, 1, 0), "after the clocks go forward"},
      {2020, 3, 29, 2, 30, 0, Utc(2020, 3, 29, 1, 30), "skipped: read with the winter offset"},
      {2020, 10, 25, 2, 30, 0, Utc(2020, 10, 25, 0, 30), "passed twice: the first"},
      {2020, 10, 25, 3, 0, 0, Utc(2020, 10, 25, 2, 0), "after the clocks go back"},
      {2020, 3, 28, 23, 0, 0, Utc(2020, 3, 28, 22, 0), "the evening before the change"},
      {2020, 3, 29, 23, 0, 0, Utc(2020, 3, 29, 21, 0), "the evening after the change"},
      {1980, 1, 1, 0, 0, 0, Utc(1979, 12, 31, 23, 0), "the first DOS date"},
      {2107, 12, 31, 23, 59, 58, Utc(2107, 12, 31, 22, 59, 58), "the last DOS date"},
  };
  for (const Case& c : cases) {
    PlatformFileTime t{};
    ASSERT_EQ(PlatformDosDateTimeToUtcFileTime(DosDate(c.year, c.month, c.day),
                                               DosTime(c.hour, c.minute, c.second), &t),
              1)
        << c.what;
    int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(t.highDateTime) << 32) | t.lowDateTime);
    EXPECT_EQ(Stamp(ticks / 10000000 - 11644473600), Stamp(c.utc)) << c.what;
  }
  PlatformFileTime t{};
  EXPECT_EQ(PlatformDosDateTimeToUtcFileTime(DosDate(2020, 2, 30), 0, &t), 0) << "30 February";
}

TEST(OrbicabDates, MomentsBecomeTheWallClockOfTheirDate) {
  struct Case {
    int64_t utc;
    int hoursAhead;
  } cases[] = {
      {Utc(2020, 7, 1, 12, 0), 2},        {Utc(2020, 1, 15, 12, 0), 1},
      {Utc(2020, 3, 29, 0, 59, 59), 1},   {Utc(2020, 3, 29, 1, 0), 2},
      {Utc(2020, 10, 25, 0, 59, 59), 2},  {Utc(2020, 10, 25, 1, 0), 1},
      {Utc(2107, 12, 31, 22, 59, 58), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Stamp(cabwriter::LocalWallClockAt(c.utc)), Stamp(c.utc + c.hoursAhead * 3600))
        << Stamp(c.utc);
}

}  // namespace
#endif  // _WIN32
