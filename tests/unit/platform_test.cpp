// platform_test.cpp: the platform layer (environment values, the open-flag
// encoding, attributes, DOS dates and times as local time, scratch files).
//
// Runs natively against platform/posix and, cross-built, under Wine against
// platform/win32; the expectations are the Windows services' behaviour.
// Local-time conversions are tested with an explicit TZ where the platform
// lets a test set one (posix); on Windows the expected bias is read from the
// system.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using tempdir::ReadText;
using tempdir::WriteText;

// An environment variable set for the length of one test.
class ScopedEnv {
 public:
  // Construction records the current state of the variable before changing it, and destruction
  // puts that state back, also when a failed ASSERT leaves the test early.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  // had_ keeps an unset variable apart from one set to an empty string; saved_ is empty in both
  // cases, so it can't tell them apart alone.
  std::string name_, saved_;
  bool had_ = false;
};

// A null value removes the variable in both branches, which is how the tests and ScopedEnv clean
// up after themselves.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Reports presence through had, because the returned string is empty for a missing variable as
// well as for an empty one.
std::string GetEnv(const char* name, bool& had) {
  const char* value = getenv(name);
  had = value != nullptr;
  return value ? value : "";
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value has to be read before SetEnv overwrites it. GetEnv returns a copy, so the saved
  // text does not depend on the environment's own storage.
  saved_ = GetEnv(name, had_);
  SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
  SetEnv(name_.c_str(), had_ ? saved_.c_str() : nullptr);
}

// Fixture that gives the tests a scratch directory: SetUp creates it before each test body and
// TearDown removes it afterwards. Files left behind by a test therefore need no cleanup of their
// own.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tempdir::ForCurrentTest("platform");
    fs::create_directories(dir_);
  }
  void TearDown() override { tempdir::Remove(dir_); }

  // Only builds the path and creates nothing. The string is returned by value, so P("x").c_str()
  // is valid just until the end of the full expression it appears in; tests that need the path for
  // longer keep a named string.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Joins the two 32-bit halves into one number so that times can be compared and calculated with.
// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
int64_t Ticks(const PlatformFileTime& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.highDateTime) << 32) | t.lowDateTime);
}

// The Windows file time of a UTC civil time, computed with std::chrono.
int64_t ExpectedTicks(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  // The hour is added as a duration, so it may lie outside 0 to 23 and carries into the
  // neighbouring day. The zone test relies on this: 1 September with hour 27 becomes 03:00 on 2
  // September.
  sys_seconds when =
      sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
      hours{hour} + minutes{minute} + seconds{second};
  // File times count 100-nanosecond ticks from 1601, while sys_seconds counts seconds from 1970.
  // 11644473600 is the number of seconds between the two, and each second has 10000000 ticks, so 1
  // January 1970 gives 116444736000000000.
  return (when.time_since_epoch().count() + 11644473600LL) * 10000000LL;
}

// Packs years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4. 1
// September 2006 is (26 << 9) | (9 << 5) | 1 = 0x3521. Nothing is range checked, so 31 April can
// be built on purpose; the last year that fits is 2107 (127 << 9).
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs the hour from bit 11, the minute from bit 5 and half the seconds in the low five bits:
// 22:38:36 is 0xB4D2. An odd second would be rounded down, so tests that compare times use even
// seconds.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// ---- Environment ------------------------------------------------------------------

TEST_F(PlatformTest, EnvironmentValueFollowsTheCapacityRule) {
  char buffer[PLATFORM_PATH_BUFFER_SIZE];
  // The limit lies between 510 and 511 characters: with its terminator a value may take 511 bytes.
  // 511 is tested as the first length that fails, and 700 as one well past it.
  struct Case {
    size_t length;
    bool present;
  } cases[] = {{1, true}, {510, true}, {511, false}, {700, false}};
  for (const Case& c : cases) {
    std::string value(c.length, 'v');
    SetEnv("ORBIVANE_TEST_VALUE", value.c_str());
    // Filling the buffer first makes the check for an empty result meaningful: the terminator at
    // buffer[0] can then only come from the call.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(PlatformReadEnvironmentValue("ORBIVANE_TEST_VALUE", buffer), c.present ? 1 : 0)
        << c.length;
    if (c.present) {
      EXPECT_EQ(std::string(buffer), value);
    } else {
      EXPECT_EQ(buffer[0], '\0') << c.length;
    }
  }
  SetEnv("ORBIVANE_TEST_VALUE", nullptr);
  EXPECT_EQ(PlatformReadEnvironmentValue("ORBIVANE_TEST_VALUE", buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(PlatformTest, EnvironmentValueThatDoesNotFitReportsTheSizeNeeded) {
  std::string value(600, 'w');
  SetEnv("ORBIVANE_TEST_LONG", value.c_str());
  char buffer[PLATFORM_PATH_BUFFER_SIZE];
  // The two return values count differently. When the value does not fit, the result includes the
  // terminator (600 + 1 = 601); when it fits, it is the length without it (600). A caller can thus
  // detect failure by a result larger than the capacity it passed.
  EXPECT_EQ(PlatformGetEnvironmentVariable("ORBIVANE_TEST_LONG", buffer, 511), 601u);
  char big[700];
  EXPECT_EQ(PlatformGetEnvironmentVariable("ORBIVANE_TEST_LONG", big, sizeof big), 600u);
  EXPECT_EQ(std::string(big), value);
  SetEnv("ORBIVANE_TEST_LONG", nullptr);
}

TEST_F(PlatformTest, EnvironmentNamesIgnoreCase) {
  // Set in upper case and read in lower case. POSIX environment names are case-sensitive, so there
  // the platform layer has to do the matching itself.
  SetEnv("ORBIVANE_TEST_MIXED", "C:\\Windows");
  char buffer[PLATFORM_PATH_BUFFER_SIZE];
  ASSERT_EQ(PlatformReadEnvironmentValue("orbivane_test_mixed", buffer), 1);
  EXPECT_STREQ(buffer, "C:\\Windows");
  SetEnv("ORBIVANE_TEST_MIXED", nullptr);
}

// ---- Descriptor-based files -------------------------------------------------------

TEST_F(PlatformTest, OpenFlagsOfTheInstaller) {
  const std::string path = P("file.bin");
  // Binary, create, sequential, write only (0x8121): an existing file is not
  // emptied.
  WriteText(path, "0123456789");
  // The write starts at offset 0 and replaces two bytes; the other eight surviving shows that
  // opening with create did not shorten the file.
  int32_t fd = PlatformOpen(path.c_str(), 0x8121, 0x180);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(PlatformWrite(fd, "ab", 2), 2);
  EXPECT_EQ(PlatformClose(fd), 0);
  EXPECT_EQ(ReadText(path), "ab23456789");

  // With the truncate bit (0x0200) it is emptied.
  fd = PlatformOpen(path.c_str(), 0x8321, 0x180);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(PlatformWrite(fd, "xy", 2), 2);
  EXPECT_EQ(PlatformClose(fd), 0);
  EXPECT_EQ(ReadText(path), "xy");

  // Read only (0x8000 and 0x8020): reads work, writes do not.
  for (int32_t flags : {0x8000, 0x8020}) {
    fd = PlatformOpen(path.c_str(), flags, 0);
    ASSERT_NE(fd, -1) << flags;
    char bytes[4] = {};
    // The buffer holds four bytes but the file only two, so a short count is a normal result and
    // not an error. The next read returns 0, which keeps end of file distinct from the -1 of a
    // failure.
    EXPECT_EQ(PlatformRead(fd, bytes, sizeof bytes), 2);
    EXPECT_EQ(std::string(bytes, 2), "xy");
    EXPECT_EQ(PlatformRead(fd, bytes, sizeof bytes), 0);  // end of file
    EXPECT_EQ(PlatformWrite(fd, "z", 1), -1);
    EXPECT_EQ(PlatformClose(fd), 0);
  }

  // Without create, a missing file fails.
  EXPECT_EQ(PlatformOpen(P("missing").c_str(), 0x8000, 0x180), -1);
  // Opening for writing without the create bit must fail too, and must not leave a new file
  // behind, which the next line checks.
  EXPECT_EQ(PlatformOpen(P("missing").c_str(), 0x8001, 0x180), -1);
  EXPECT_FALSE(fs::exists(P("missing")));

  // Binary, create, read and write (0x8102, the spill request's flags).
  fd = PlatformOpen(P("rw.bin").c_str(), 0x8102, 0x180);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(PlatformWrite(fd, "hello", 5), 5);
  // Moves back to offset 1 after the write; without the seek the read would start at the end of
  // the file. Four bytes remain from there, although eight are asked for.
  EXPECT_EQ(PlatformSeek(fd, 1, 0), 1);
  char bytes[8] = {};
  EXPECT_EQ(PlatformRead(fd, bytes, 8), 4);
  EXPECT_EQ(std::string(bytes, 4), "ello");
  EXPECT_EQ(PlatformClose(fd), 0);
}

TEST_F(PlatformTest, PermissionWithoutWriteCreatesAReadOnlyFile) {
  // The permission argument is 0x100 here and 0x180 for the second file. The 0x80 bit is the only
  // difference, and without it the new file ends up read-only.
  int32_t fd = PlatformOpen(P("ro.bin").c_str(), 0x8101, 0x100);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(PlatformWrite(fd, "a", 1), 1);  // the creating descriptor may still write
  EXPECT_EQ(PlatformClose(fd), 0);
  uint32_t attributes = PlatformGetFileAttributes(P("ro.bin").c_str());
  ASSERT_NE(attributes, PLATFORM_INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & PLATFORM_ATTRIBUTE_READONLY, 0u);

  fd = PlatformOpen(P("rw.bin").c_str(), 0x8101, 0x180);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(PlatformClose(fd), 0);
  EXPECT_EQ(PlatformGetFileAttributes(P("rw.bin").c_str()) & PLATFORM_ATTRIBUTE_READONLY, 0u);
}

TEST_F(PlatformTest, SeekOrigins) {
  WriteText(P("seek.bin"), "0123456789");
  int32_t fd = PlatformOpen(P("seek.bin").c_str(), 0x8000, 0);
  ASSERT_NE(fd, -1);
  // Origin 2 counts from the end, 1 from the current position and 0 from the start. The steps
  // build on each other: 10, then 10 - 3 = 7, still 7, then 7 - 2 = 5, where the byte read is '5'.
  EXPECT_EQ(PlatformSeek(fd, 0, 2), 10);
  EXPECT_EQ(PlatformSeek(fd, -3, 2), 7);
  EXPECT_EQ(PlatformSeek(fd, 0, 1), 7);
  EXPECT_EQ(PlatformSeek(fd, -2, 1), 5);
  char c = 0;
  EXPECT_EQ(PlatformRead(fd, &c, 1), 1);
  EXPECT_EQ(c, '5');
  // A target before the start of the file is refused with -1.
  EXPECT_EQ(PlatformSeek(fd, -1, 0), -1);
  EXPECT_EQ(PlatformClose(fd), 0);
  EXPECT_EQ(PlatformClose(fd), -1);  // already closed
}

TEST_F(PlatformTest, BackslashSeparatesDirectories) {
  fs::create_directories(dir_ / "sub");
  // The path mixes the native form of the directory with backslashes, so on POSIX the layer has to
  // treat them as separators and not as part of a file name.
  std::string path = dir_.string() + "\\sub\\back.txt";
  int32_t fd = PlatformOpen(path.c_str(), 0x8121, 0x180);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(PlatformWrite(fd, "ok", 2), 2);
  EXPECT_EQ(PlatformClose(fd), 0);
  EXPECT_EQ(ReadText((dir_ / "sub" / "back.txt").string()), "ok");
  // A trailing backslash must not stop a directory from being recognised.
  EXPECT_EQ(PlatformIsDirectory((dir_.string() + "\\sub\\").c_str()), 1);
}

#ifndef _WIN32
TEST_F(PlatformTest, FlagsTheRuntimeWouldRefuseFail) {
  // The file exists, so a result of -1 can only come from the flags and not from a missing file.
  WriteText(P("f"), "x");
  for (int32_t flags : {0x8003, 0x8040, 0x9000, 0x10000}) {
    EXPECT_EQ(PlatformOpen(P("f").c_str(), flags, 0x180), -1) << std::hex << flags;
  }
}

TEST_F(PlatformTest, CreatedFilesGetTheTranslatedModeAndAreNotInherited) {
  // The umask is fixed so that the expected 0644 does not depend on the environment the tests run
  // in. It belongs to the whole process, so it is restored right after the open, before an ASSERT
  // can leave the test.
  mode_t old = umask(022);
  int32_t fd = PlatformOpen(P("mode").c_str(), 0x8121, 0x180);
  umask(old);
  ASSERT_NE(fd, -1);
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // With close-on-exec set, a program started through exec does not keep the file open.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  PlatformClose(fd);
}
#endif

// ---- Attributes ----------------------------------------------------------------------

TEST_F(PlatformTest, AttributesOfMissingFilesAndDirectories) {
  EXPECT_EQ(PlatformGetFileAttributes(P("nothing").c_str()), PLATFORM_INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(PlatformPathExists(P("nothing").c_str()), 0);
  EXPECT_EQ(PlatformSetFileAttributes(P("nothing").c_str(), 0x20), 0);
  // Tests the single bit, because a directory may carry other attributes as well.
  EXPECT_NE(PlatformGetFileAttributes(dir_.string().c_str()) & PLATFORM_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(PlatformIsDirectory(dir_.string().c_str()), 1);
  WriteText(P("plain"), "x");
  EXPECT_EQ(PlatformPathExists(P("plain").c_str()), 1);
  EXPECT_EQ(PlatformIsDirectory(P("plain").c_str()), 0);
}

// Whether this file system keeps hidden and system (always on Windows).
bool KeepsDosAttributes(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  // Finds out by trying: a file system without user extended attributes refuses the call. The file
  // must exist and be writable at this point, so callers probe before they make it read-only.
  if (setxattr(path.c_str(), "user.orbivane-probe", "1", 1, 0) != 0) return false;
  removexattr(path.c_str(), "user.orbivane-probe");
  return true;
#endif
}

TEST_F(PlatformTest, SetFileAttributesKeepsReadOnlyHiddenAndSystem) {
  const std::string path = P("attr");
  WriteText(path, "x");
  // The mask 0x07 covers read-only (0x01), hidden (0x02) and system (0x04), and leaves out bits
  // such as archive that may differ between systems. Each call replaces the earlier set: 0x20
  // after 0x01 leaves none of the three.
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x01), 1);
  EXPECT_EQ(PlatformGetFileAttributes(path.c_str()) & 0x07u, 0x01u);
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x20), 1);
  EXPECT_EQ(PlatformGetFileAttributes(path.c_str()) & 0x07u, 0x00u);
  // Writable again after read-only is cleared.
  {
    std::ofstream again(path, std::ios::app);
    EXPECT_TRUE(again.good());
  }
  // The skip comes after the read-only checks, so those still run on file systems that cannot
  // store hidden and system.
  if (!KeepsDosAttributes(path)) GTEST_SKIP() << "no extended attributes on this file system";
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x02), 1);
  EXPECT_EQ(PlatformGetFileAttributes(path.c_str()) & 0x07u, 0x02u);
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x07), 1);
  EXPECT_EQ(PlatformGetFileAttributes(path.c_str()) & 0x07u, 0x07u);
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), PLATFORM_ATTRIBUTE_NORMAL), 1);
  EXPECT_EQ(PlatformGetFileAttributes(path.c_str()) & 0x07u, 0x00u);
}

// ---- Moving and removing files -------------------------------------------------

TEST_F(PlatformTest, MoveReplacesFilesOfEveryAttributeButNotDirectories) {
  for (uint32_t attributes : {0x20u, 0x01u, 0x02u, 0x04u, 0x07u}) {
    const std::string from = P("new"), to = P("old");
    WriteText(from, "new bytes");
    WriteText(to, "old");
    // The attributes go on the file about to be replaced, not on the one being moved; a read-only,
    // hidden or system target must not block the move.
    ASSERT_EQ(PlatformSetFileAttributes(to.c_str(), attributes), 1);
    EXPECT_EQ(PlatformMoveFileReplace(from.c_str(), to.c_str()), 1) << attributes;
    EXPECT_EQ(ReadText(to), "new bytes") << attributes;
    EXPECT_FALSE(fs::exists(from));
    // Clears special attributes first, so that the deletion is tested by itself and the next round
    // starts without a target.
    PlatformSetFileAttributes(to.c_str(), 0x20);
    EXPECT_EQ(PlatformDeleteFile(to.c_str()), 1);
    EXPECT_FALSE(fs::exists(to));
  }
  // A directory of that name stays, and so does the file that was to move.
  const std::string from = P("file"), to = P("folder");
  WriteText(from, "x");
  // The inner directory makes the target non-empty, and its survival shows that the contents were
  // not touched either.
  fs::create_directories(dir_ / "folder" / "inside");
  EXPECT_EQ(PlatformMoveFileReplace(from.c_str(), to.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder" / "inside"));
  EXPECT_EQ(ReadText(from), "x");
  EXPECT_EQ(PlatformDeleteFile(P("missing").c_str()), 0);
}

#ifndef _WIN32
TEST_F(PlatformTest, LinksAreReportedAsReparsePoints) {
  WriteText(P("file"), "x");
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(dir_ / "file", dir_ / "to-file");
  fs::create_symlink(dir_ / "folder", dir_ / "to-folder");
  fs::create_symlink(dir_ / "nothing", dir_ / "dangling");
  EXPECT_EQ(PlatformGetFileAttributes(P("file").c_str()) & PLATFORM_ATTRIBUTE_REPARSE_POINT, 0u);
  // Compares the whole value, not one bit: a link carries the reparse bit together with the kind
  // of its target, archive for a file and directory for a folder.
  EXPECT_EQ(PlatformGetFileAttributes(P("to-file").c_str()),
            PLATFORM_ATTRIBUTE_REPARSE_POINT | PLATFORM_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(PlatformGetFileAttributes(P("to-folder").c_str()),
            PLATFORM_ATTRIBUTE_REPARSE_POINT | PLATFORM_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(PlatformIsDirectory(P("to-folder").c_str()), 1);
  // The link's target was never created, so existence is judged by the link itself.
  EXPECT_EQ(PlatformPathExists(P("dangling").c_str()), 1);
}
#endif

TEST(PlatformNames, ReservedDeviceNames) {
  // Case does not matter, and neither does anything from the first dot on or spaces before it:
  // "CON .x" and "aux.tar.gz" both count as device names.
  const char* reserved[] = {"CON",  "con",      "Prn",     "AUX",  "nul",    "NUL.txt",
                            "COM1", "com9.log", "LPT1",    "lpt9", "CON .x", "aux.tar.gz",
                            "nul ", "CONIN$",   "conout$", "COM5."};
  // Near misses: COM and LPT need exactly one digit from 1 to 9, so COM0 and COM10 are ordinary,
  // and ".con" has nothing before its dot.
  const char* ordinary[] = {"CONSOLE", "COM0", "COM10", "LPT", "lpt0.txt", "xnul", "nul_",
                            "con_x",   ".con", "",      "CO",  "COMA",     "PRN1"};
  for (const char* name : reserved)
    EXPECT_EQ(PlatformIsReservedDeviceName(name, static_cast<uint32_t>(strlen(name))), 1) << name;
  for (const char* name : ordinary)
    EXPECT_EQ(PlatformIsReservedDeviceName(name, static_cast<uint32_t>(strlen(name))), 0) << name;
  // Only the bytes given count: the component of a longer path.
  EXPECT_EQ(PlatformIsReservedDeviceName("NUL\\file", 3), 1);
  // The length decides in both directions: three bytes of "NULL" are the device NUL, while three
  // bytes of "COM1" are just COM.
  EXPECT_EQ(PlatformIsReservedDeviceName("NULL", 3), 1);
  EXPECT_EQ(PlatformIsReservedDeviceName("COM1", 3), 0);
}

#ifndef _WIN32
TEST_F(PlatformTest, HiddenAndSystemAreStoredAsWineAndSambaReadThem) {
  const std::string path = P("dosattrib");
  WriteText(path, "x");
  if (!KeepsDosAttributes(path)) GTEST_SKIP() << "no extended attributes on this file system";
  // Hidden plus archive is requested, but the stored text is only "0x2": the archive bit is not
  // recorded.
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x22), 1);
  char value[32] = {};
  // The attribute comes back without a terminator, so the returned length is what delimits the
  // text.
  ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(value, static_cast<size_t>(length)), "0x2");
  // Neither bit set: the record goes away.
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x20), 1);
  EXPECT_LT(getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value), 0);
  // A value written by Wine or Samba is read.
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x6", 3, 0), 0);
  EXPECT_EQ(PlatformGetFileAttributes(path.c_str()) & 0x07u, 0x06u);
  // Read-only lives in the permission bits.
  ASSERT_EQ(PlatformSetFileAttributes(path.c_str(), 0x21), 1);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // 0222 covers the write bits of owner, group and others; all of them must be gone.
  EXPECT_EQ(info.st_mode & 0222, 0u);
}
#endif

// ---- DOS dates and times ----------------------------------------------------------------

TEST_F(PlatformTest, DosDateTimeToFileTime) {
  // Covers both ends of the range, 1980 and 2107, and two leap days, including the one in 2000, a
  // century year that is a leap year because it divides by 400. The expected ticks take the fields
  // as they stand, so this conversion applies no time zone.
  struct Case {
    int year, month, day, hour, minute, second;
  } cases[] = {{1980, 1, 1, 0, 0, 0},     {2006, 9, 1, 22, 38, 36}, {2005, 3, 18, 16, 19, 58},
               {2004, 2, 29, 23, 59, 58}, {2000, 2, 29, 12, 0, 0},  {2107, 12, 31, 23, 59, 58}};
  for (const Case& c : cases) {
    PlatformFileTime t{};
    ASSERT_EQ(PlatformDosDateTimeToFileTime(DosDate(c.year, c.month, c.day),
                                            DosTime(c.hour, c.minute, c.second), &t),
              1)
        << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(Ticks(t), ExpectedTicks(c.year, c.month, c.day, c.hour, c.minute, c.second))
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(PlatformTest, DosDateTimeOutOfRangeFails) {
  // Each bad value still fits its bit field: month 13 in four bits, hour 24 in five, minute 60 in
  // six, and a stored 30 meaning 60 seconds. The conversion therefore has to check the values
  // themselves.
  struct Case {
    uint16_t date, time;
    const char* what;
  } cases[] = {
      {static_cast<uint16_t>((26 << 9) | (0 << 5) | 1), 0, "month 0"},
      {static_cast<uint16_t>((26 << 9) | (13 << 5) | 1), 0, "month 13"},
      {static_cast<uint16_t>((26 << 9) | (1 << 5) | 0), 0, "day 0"},
#ifndef _WIN32
      // Wine accepts this one (its February always has 29 days).
      {DosDate(2005, 2, 29), 0, "29 February of a common year"},
#endif
      {DosDate(2006, 4, 31), 0, "31 April"},
      {DosDate(2006, 1, 1), static_cast<uint16_t>(24 << 11), "hour 24"},
      {DosDate(2006, 1, 1), static_cast<uint16_t>(60 << 5), "minute 60"},
      {DosDate(2006, 1, 1), static_cast<uint16_t>(30), "second 60"},
  };
  for (const Case& c : cases) {
    PlatformFileTime t{};
    EXPECT_EQ(PlatformDosDateTimeToFileTime(c.date, c.time, &t), 0) << c.what;
  }
}

#ifndef _WIN32
// Sets TZ for one scope and puts the old state back. The variable and the C library's zone data
// are shared by the process, so tzset follows each change to make the library read it again.
struct ZoneGuard {
  explicit ZoneGuard(const char* zone) {
    const char* old = getenv("TZ");
    // Copies the text, since the pointer from getenv may no longer be valid after setenv.
    if (old) saved = old, hadZone = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (hadZone)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved;
  bool hadZone = false;
};

TEST_F(PlatformTest, LocalFileTimeUsesTheZoneBias) {
  struct Case {
    const char* zone;
    // POSIX zone strings have the opposite sign: "XXX-2" is two hours ahead of UTC and "YYY5" five
    // hours behind. 22:38:36 local is thus 20:38:36 UTC in the first and 03:38:36 on the next day
    // in the second.
    int offsetHours;  // local minus UTC
  } cases[] = {{"UTC0", 0}, {"XXX-2", 2}, {"YYY5", -5}};
  PlatformFileTime local{};
  // Converted once, outside any guard, because a DOS date yields the same local ticks in every
  // zone.
  ASSERT_EQ(PlatformDosDateTimeToFileTime(DosDate(2006, 9, 1), DosTime(22, 38, 36), &local), 1);
  for (const Case& c : cases) {
    ZoneGuard zone(c.zone);
    PlatformFileTime utc{};
    ASSERT_EQ(PlatformLocalFileTimeToFileTime(&local, &utc), 1) << c.zone;
    EXPECT_EQ(Ticks(utc), ExpectedTicks(2006, 9, 1, 22 - c.offsetHours, 38, 36)) << c.zone;
  }
}

TEST_F(PlatformTest, LocalFileTimeUsesTheBiasInForceNowNotAtTheDate) {
  // Daylight saving time (two hours ahead) all year except the first hour of
  // 1 January, when standard time (one hour ahead) applies.
  ZoneGuard zone("STD-1DST-2,J1/1,J365/24");
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  // The expected value below assumes that daylight saving time is in force while the test runs.
  if (!parts.tm_isdst) GTEST_SKIP() << "run in the one standard-time hour of the year";
  PlatformFileTime local{}, utc{};
  // 1 January 2006 00:30 is standard time by its date; the bias of now counts.
  ASSERT_EQ(PlatformDosDateTimeToFileTime(DosDate(2006, 1, 1), DosTime(0, 30, 0), &local), 1);
  ASSERT_EQ(PlatformLocalFileTimeToFileTime(&local, &utc), 1);
  // 00:30 less the current two hours is 22:30 on the day before; the bias belonging to the date
  // itself would give 23:30.
  EXPECT_EQ(Ticks(utc), ExpectedTicks(2005, 12, 31, 22, 30, 0));
}
#else
TEST_F(PlatformTest, LocalFileTimeUsesTheZoneBias) {
  TIME_ZONE_INFORMATION zone;
  DWORD kind = GetTimeZoneInformation(&zone);
  // Windows defines UTC as local time plus the bias in minutes, and the daylight or standard part
  // is added to the base according to the state now. A base of -60 with a daylight part of -60
  // gives -120, so UTC is two hours earlier.
  LONG bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias
                           : kind == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                           : 0);
  PlatformFileTime local{}, utc{};
  ASSERT_EQ(PlatformDosDateTimeToFileTime(DosDate(2006, 9, 1), DosTime(22, 38, 36), &local), 1);
  ASSERT_EQ(PlatformLocalFileTimeToFileTime(&local, &utc), 1);
  // Turns minutes into ticks: -120 * 60 * 10000000 is -72000000000.
  EXPECT_EQ(Ticks(utc), Ticks(local) + static_cast<int64_t>(bias) * 60 * 10000000LL);
}
#endif

TEST_F(PlatformTest, StampSetsCreationAndLastWriteTime) {
  const std::string path = P("stamped");
  WriteText(path, "data");
  const uint16_t date = DosDate(2006, 9, 1), time = DosTime(22, 38, 36);
  ASSERT_EQ(PlatformStampDosDateTime(path.c_str(), date, time), 1);
  PlatformFileTime local{}, expected{};
  // The expected stamp is worked out with the same two steps the other tests check separately: DOS
  // fields to local ticks, then local ticks to UTC.
  ASSERT_EQ(PlatformDosDateTimeToFileTime(date, time, &local), 1);
  ASSERT_EQ(PlatformLocalFileTimeToFileTime(&local, &expected), 1);

  PlatformFileHandle handle = PlatformOpenExistingFile(path.c_str());
  ASSERT_NE(handle, PLATFORM_INVALID_HANDLE);
  PlatformFileTime creation{}, access{}, write{};
  ASSERT_EQ(PlatformGetFileTime(handle, &creation, &access, &write), 1);
  EXPECT_EQ(PlatformCloseHandle(handle), 1);
  EXPECT_EQ(Ticks(write), Ticks(expected));
  EXPECT_EQ(Ticks(creation), Ticks(write));
  // The last-write time the file system reports, independently.
  auto written = fs::last_write_time(path);
  // Reduced to whole seconds because the file clock can count finer units; a DOS time never has a
  // fraction of a second.
  auto sinceEpoch = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ((sinceEpoch.count() + 11644473600LL) * 10000000LL, Ticks(expected));

  // A date that does not convert leaves the times alone.
  EXPECT_EQ(PlatformStampDosDateTime(path.c_str(), 0, 0), 0);
  EXPECT_EQ(fs::last_write_time(path), written);
  EXPECT_EQ(PlatformStampDosDateTime(P("missing").c_str(), date, time), 0);
}

TEST_F(PlatformTest, SetFileTimeThroughADescriptor) {
  int32_t fd = PlatformOpen(P("by-descriptor").c_str(), 0x8121, 0x180);
  ASSERT_NE(fd, -1);
  // The handle stands for the open descriptor and is not closed separately; PlatformClose ends the
  // use of both.
  PlatformFileHandle handle = PlatformDescriptorHandle(fd);
  ASSERT_NE(handle, PLATFORM_INVALID_HANDLE);
  PlatformFileTime when{};
  ASSERT_EQ(PlatformDosDateTimeToFileTime(DosDate(1999, 12, 31), DosTime(23, 59, 58), &when), 1);
  // Null for the access time supplies only creation and last-write times. The ticks are passed on
  // without a zone conversion, so the same value is expected back.
  EXPECT_EQ(PlatformSetFileTime(handle, &when, nullptr, &when), 1);
  PlatformFileTime write{};
  EXPECT_EQ(PlatformGetFileTime(handle, nullptr, nullptr, &write), 1);
  EXPECT_EQ(Ticks(write), Ticks(when));
  EXPECT_EQ(PlatformClose(fd), 0);
  // Once the descriptor is closed, asking for its handle must fail and not return the earlier one.
  EXPECT_EQ(PlatformDescriptorHandle(fd), PLATFORM_INVALID_HANDLE);
}

// ---- Scratch files -----------------------------------------------------------------------

TEST_F(PlatformTest, ScratchFileIsPrivateAndDisappearsWhenClosed) {
  fs::path scratchDir = dir_ / "tmp";
  fs::create_directories(scratchDir);
#ifdef _WIN32
  std::string withSeparator = scratchDir.string() + "\\";
  // Both variables point to the test's own directory, so the result does not depend on which one
  // is consulted first. The guards restore them at the end of the test.
  ScopedEnv tmp("TMP", withSeparator.c_str());
  ScopedEnv temp("TEMP", withSeparator.c_str());
#else
  ScopedEnv tmpdir("TMPDIR", scratchDir.string().c_str());
#endif
  int32_t fd = PlatformOpenScratchFile();
  ASSERT_NE(fd, -1);
  std::vector<uint8_t> bytes(100000);
  // The cast keeps the low eight bits, so index 37 gives 259 and is stored as 3.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(PlatformWrite(fd, bytes.data(), static_cast<uint32_t>(bytes.size())), 100000);
  EXPECT_EQ(PlatformSeek(fd, 4096, 0), 4096);
  std::vector<uint8_t> back(1000);
  EXPECT_EQ(PlatformRead(fd, back.data(), 1000), 1000);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 4096));
  // While it is open, no other opener can reach it.
  for (auto& entry : fs::directory_iterator(scratchDir)) {
    std::ifstream other(entry.path(), std::ios::binary);
    EXPECT_FALSE(other.is_open()) << entry.path();
  }
  EXPECT_EQ(PlatformClose(fd), 0);
  // Closing is the only cleanup, so an empty directory shows that no name was left behind.
  EXPECT_TRUE(fs::is_empty(scratchDir));
}

}  // namespace
