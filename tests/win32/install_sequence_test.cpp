// install_sequence_test: the Install command with "windir", "temp" and "tmp"
// pointing at scratch folders: what it writes where, what it tells the user
// (the message box is caught by a recorder), the Run button afterwards, and
// the path helpers' 512-byte rule.
//
// The payloads are the real ones embedded in the program; the installed
// files are compared byte for byte with the programs the build made.
#include <windows.h>

#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/application_shell.h"
#include "app/setup_front_end.h"
#include "app/setup_panel.h"
#include "install/install_sequence.h"
#include "tests/win32/setup_test_support.h"

namespace {

using setuptest::EnvironmentOverride;
using setuptest::Exists;
using setuptest::messageBoxes;
using setuptest::ReadFile;
using setuptest::RecordMessageBox;
using setuptest::ScratchFolder;

// The running test's name, usable as a folder name.
std::string TestName() {
  // For a parameterised test the name holds a slash, as in
  // "EndsSilentlyWithoutWritingAnything/NoWindir", which would otherwise split the folder name in
  // two.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    // isalnum is undefined for negative values, hence the cast from a possibly signed char.
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Gives each test its own Windows and temporary folders, a live setup panel and a recorder in
// place of the message box. root_ is declared before env_, so it is destroyed after it.
class InstallTest : public ::testing::Test {
 protected:
  // TestName() can be called this early because GoogleTest sets the current test before it
  // constructs the fixture.
  InstallTest() : root_("install-" + TestName()) {}

  void SetUp() override {
    windows_ = root_.MakeFolder("windows");
    // Ends in a backslash, so tests append file names directly; windows_, temp_ and tmp_ need a
    // separator first.
    system32_ = windows_ + "\\system32\\";
    CreateDirectoryA(system32_.c_str(), nullptr);
    temp_ = root_.MakeFolder("temp");
    tmp_ = root_.MakeFolder("tmp");
    env_.Set("windir", windows_);
    env_.Set("temp", temp_);
    env_.Set("tmp", tmp_);
    messageBoxes.clear();
    // Must be in place before any call to InstallPayloads(): the real MessageBoxA would wait for a
    // user and hang the run.
    InstallMessageBox = RecordMessageBox;
    panel_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kSetupPanelTemplate),
                                nullptr, SetupPanelProc, 0);
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_NE(nullptr, panel_);
    // The installer's message box is expected to have this window as its owner; ExpectOneMessage
    // compares the two.
    SetupPanel = panel_;
  }
  void TearDown() override {
    // These are globals shared by the tests in the program, so they are put back before the next
    // fixture sets its own.
    InstallMessageBox = MessageBoxA;
    DestroyWindow(panel_);
    SetupPanel = nullptr;
    setuptest::DrainMessages();
  }

  bool RunEnabled() { return IsWindowEnabled(GetDlgItem(panel_, kRunButton)) != FALSE; }
  void SetRunEnabled(bool on) { EnableWindow(GetDlgItem(panel_, kRunButton), on); }

  // The count is an ASSERT because the lines below index the first entry. It leaves only this
  // helper: the calling test carries on after a failure. Tests that install more than once must
  // clear messageBoxes in between or look at the entries themselves.
  void ExpectOneMessage(const char* text, UINT type) {
    ASSERT_EQ(1u, messageBoxes.size());
    EXPECT_EQ(panel_, messageBoxes[0].owner);
    EXPECT_EQ(text, messageBoxes[0].text);
    EXPECT_EQ("Setup - Orbivane", messageBoxes[0].caption);
    EXPECT_EQ(type, messageBoxes[0].type);
  }

  static std::vector<uint8_t> Image(const EmbeddedCabinet& payload) {
    return std::vector<uint8_t>(payload.image, payload.image + payload.length);
  }
  // A function that returns a value cannot use ASSERT, so an unreadable file is recorded as a
  // failure and an empty vector stands in for its bytes.
  static std::vector<uint8_t> Built(const char* relative) {
    auto bytes = ReadFile(setuptest::BuiltFile(relative));
    EXPECT_TRUE(bytes.has_value()) << relative;
    return bytes.value_or(std::vector<uint8_t>{});
  }

  ScratchFolder root_;
  EnvironmentOverride env_;
  std::string windows_, system32_, temp_, tmp_;
  HWND panel_ = nullptr;
};

// The UTC file time Install must give a file whose cabinet entry holds this
// DOS date and time: the local time converted with the bias in force now.
FILETIME ExpectedUtc(uint16_t date, uint16_t time) {
  FILETIME local = {};
  EXPECT_TRUE(DosDateTimeToFileTime(date, time, &local));
  TIME_ZONE_INFORMATION zone;
  DWORD which = GetTimeZoneInformation(&zone);
  // Windows defines UTC = local time + bias, in minutes. The seasonal part is added separately:
  // with Bias 300 and DaylightBias -60, the sum in summer is 240.
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  // The two halves are joined so that a carry from the low one reaches the high one.
  ULARGE_INTEGER t;
  t.LowPart = local.dwLowDateTime;
  t.HighPart = local.dwHighDateTime;
  // File times count 100-nanosecond units, 10,000,000 to the second. A bias of 300 gives 300 * 60
  // * 10,000,000 = 180,000,000,000, too large for 32 bits, so the cast must come before the
  // multiplication. A negative bias, east of UTC, moves the time back.
  t.QuadPart += static_cast<LONGLONG>(bias) * 60 * 10000000LL;
  return FILETIME{t.LowPart, t.HighPart};
}

// Compares an installed file with two sources: its contents with the program the build made, its
// size and time stamp with the entry in the embedded cabinet.
void ExpectInstalledFile(const std::string& path, const std::vector<uint8_t>& built,
                         const EmbeddedCabinet& payload) {
  auto installed = ReadFile(path);
  ASSERT_TRUE(installed.has_value()) << path;
  EXPECT_EQ(built.size(), installed->size()) << path;
  EXPECT_TRUE(built == *installed) << path << " differs from the built program";

  setuptest::CabinetSummary entry = setuptest::SummariseCabinet(payload.image, payload.length);
  ASSERT_TRUE(entry.valid);
  EXPECT_EQ(entry.cbFile, installed->size());

  DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing file would pass the
  // archive test below.
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(0u, attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY));

  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  FILETIME created, accessed, written;
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
  CloseHandle(file);
  FILETIME expected = ExpectedUtc(entry.date, entry.time);
  EXPECT_EQ(expected.dwLowDateTime, written.dwLowDateTime) << path;
  EXPECT_EQ(expected.dwHighDateTime, written.dwHighDateTime) << path;
  // Wine keeps no creation time of its own: it reads back as the last write.
  EXPECT_EQ(written.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(written.dwHighDateTime, created.dwHighDateTime);
  // And the same result as the system's own conversion.
  FILETIME local, utc;
  ASSERT_TRUE(DosDateTimeToFileTime(entry.date, entry.time, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(utc.dwLowDateTime, written.dwLowDateTime);
}

TEST_F(InstallTest, InstallsBothPayloadsAndSaysSo) {
  // Nothing is installed yet, so this turns the Run button off. Finding it on at the end then
  // shows that InstallPayloads() refreshed it.
  UpdateRunButton();
  ASSERT_FALSE(RunEnabled());
  InstallPayloads();
  ExpectOneMessage("Installation Completed.", MB_OK);
  ExpectInstalledFile(system32_ + "Orbivane.scr", Built("payloads/Orbivane.scr"),
                      ScreenSaverPayload);
  ExpectInstalledFile(system32_ + "d3dx9_25.dll", Built("payloads/d3dx9_25.dll"),
                      RuntimeLibraryPayload);
  // Both temporary cabinets stay, whole, in the temporary folder.
  EXPECT_EQ(Image(ScreenSaverPayload), ReadFile(temp_ + "\\tovra-ss.cab"));
  EXPECT_EQ(Image(RuntimeLibraryPayload), ReadFile(temp_ + "\\d3dx9_25.cab"));
  EXPECT_FALSE(Exists(tmp_ + "\\tovra-ss.cab"));
  // Refreshed after the message: the screen saver is there now.
  EXPECT_TRUE(RunEnabled());
}

TEST_F(InstallTest, PackedDatesAreTheFixedOnes) {
  struct Expect {
    const EmbeddedCabinet* payload;
    WORD year, month, day, hour, minute, second;
  };
  // DOS times count seconds in twos, so only even seconds can be packed. 2006-09-01 is (26 << 9) |
  // (9 << 5) | 1 = 0x3521, with years counted from 1980, and 22:38:36 is (22 << 11) | (38 << 5) |
  // 18 = 0xB4D2.
  const Expect expected[] = {{&ScreenSaverPayload, 2006, 9, 1, 22, 38, 36},
                             {&RuntimeLibraryPayload, 2005, 3, 18, 16, 19, 58}};
  for (const Expect& e : expected) {
    setuptest::CabinetSummary s = setuptest::SummariseCabinet(e.payload->image, e.payload->length);
    ASSERT_TRUE(s.valid);
    FILETIME local;
    SYSTEMTIME t;
    ASSERT_TRUE(DosDateTimeToFileTime(s.date, s.time, &local));
    // Converts without any time zone, so the fields are those packed in the cabinet wherever the
    // test runs.
    ASSERT_TRUE(FileTimeToSystemTime(&local, &t));
    EXPECT_EQ(e.year, t.wYear);
    EXPECT_EQ(e.month, t.wMonth);
    EXPECT_EQ(e.day, t.wDay);
    EXPECT_EQ(e.hour, t.wHour);
    EXPECT_EQ(e.minute, t.wMinute);
    EXPECT_EQ(e.second, t.wSecond);
  }
}

TEST_F(InstallTest, TmpIsUsedWhenTempIsUnset) {
  env_.Unset("temp");
  InstallPayloads();
  ExpectOneMessage("Installation Completed.", MB_OK);
  EXPECT_EQ(Image(ScreenSaverPayload), ReadFile(tmp_ + "\\tovra-ss.cab"));
  EXPECT_EQ(Image(RuntimeLibraryPayload), ReadFile(tmp_ + "\\d3dx9_25.cab"));
  EXPECT_FALSE(Exists(temp_ + "\\tovra-ss.cab"));
  EXPECT_TRUE(Exists(system32_ + "Orbivane.scr"));
}

TEST_F(InstallTest, TempTooLongForTheFileNameCountsAsAbsent) {
  // 499 characters + "\tovra-ss.cab" would need 513 bytes.
  env_.Set("temp", "C:\\" + std::string(496, 't'));
  InstallPayloads();
  ExpectOneMessage("Installation Completed.", MB_OK);
  EXPECT_TRUE(Exists(tmp_ + "\\tovra-ss.cab"));
  EXPECT_TRUE(Exists(tmp_ + "\\d3dx9_25.cab"));
}

// One parameter of InstallNothing: the variables to remove, and a name that becomes the test's
// suffix and so must be letters, digits or underscores.
struct Missing {
  const char* name;
  std::vector<const char*> unset;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Missing& m, std::ostream* os) {
  *os << m.name;
}

class InstallNothing : public InstallTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(InstallNothing, EndsSilentlyWithoutWritingAnything) {
  for (const char* name : GetParam().unset) env_.Unset(name);
  // Starting from both states shows that the button is left as it was: a refresh would have to
  // give the same answer for both.
  for (bool runState : {true, false}) {
    SetRunEnabled(runState);
    InstallPayloads();
    EXPECT_TRUE(messageBoxes.empty());
    EXPECT_EQ(runState, RunEnabled());  // not refreshed
  }
  EXPECT_FALSE(Exists(system32_ + "Orbivane.scr"));
  EXPECT_FALSE(Exists(system32_ + "d3dx9_25.dll"));
  for (const std::string& dir : {temp_, tmp_}) {
    EXPECT_FALSE(Exists(dir + "\\tovra-ss.cab"));
    EXPECT_FALSE(Exists(dir + "\\d3dx9_25.cab"));
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, InstallNothing,
                         ::testing::Values(Missing{"NoTemporaryDirectory", {"temp", "tmp"}},
                                           Missing{"NoWindir", {"windir"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, EndsSilentlyWhenTheTemporaryFileCannotBeCreated) {
  // The path fits the buffer, so it is chosen although the folder does not exist, and tmp is not
  // tried in its place. Failing at this first cabinet ends the run without a message, unlike a
  // failure at the second one, which is reported.
  env_.Set("temp", root_ / "no-such-folder");
  InstallPayloads();
  EXPECT_TRUE(messageBoxes.empty());
  EXPECT_FALSE(Exists(system32_ + "Orbivane.scr"));
  EXPECT_FALSE(Exists(system32_ + "d3dx9_25.dll"));
}

class InstallWithRuntimePresent : public InstallTest,
                                  public ::testing::WithParamInterface<bool /*directory*/> {};

// Anything with the library's name counts as present, even a directory. The whole library step is
// then skipped, so its cabinet is not written to temp either, and the result is still a success.
TEST_P(InstallWithRuntimePresent, LeavesTheLibraryAloneAndStillInstallsTheScreenSaver) {
  const std::string library = system32_ + "d3dx9_25.dll";
  if (GetParam()) {
    ASSERT_TRUE(CreateDirectoryA(library.c_str(), nullptr));
  } else {
    ASSERT_TRUE(setuptest::WriteFile(library, "some other d3dx9_25"));
  }
  InstallPayloads();
  ExpectOneMessage("Installation Completed.", MB_OK);
  if (GetParam()) {
    EXPECT_TRUE(setuptest::IsDirectory(library));
  } else {
    auto kept = ReadFile(library);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ("some other d3dx9_25", std::string(kept->begin(), kept->end()));
  }
  EXPECT_FALSE(Exists(temp_ + "\\d3dx9_25.cab"));
  ExpectInstalledFile(system32_ + "Orbivane.scr", Built("payloads/Orbivane.scr"),
                      ScreenSaverPayload);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InstallWithRuntimePresent, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Directory" : "File"; });

TEST_F(InstallTest, UnwritableSystemFolderIsReportedAsAFailure) {
  // Tests run as root, so a file where the folder should be is what stops
  // the writes.
  ASSERT_TRUE(RemoveDirectoryA(system32_.c_str()));
  ASSERT_TRUE(setuptest::WriteFile(windows_ + "\\system32", "not a folder"));
  // Switched on by hand so that the refresh at the end has something to change.
  SetRunEnabled(true);
  InstallPayloads();
  ExpectOneMessage("Installation Failed.", MB_OK | MB_ICONERROR);
  // The runtime step still had its turn.
  EXPECT_TRUE(Exists(temp_ + "\\tovra-ss.cab"));
  EXPECT_TRUE(Exists(temp_ + "\\d3dx9_25.cab"));
  // Refreshed after the message: nothing is installed.
  EXPECT_FALSE(RunEnabled());
}

TEST_F(InstallTest, RuntimeLibraryThatCouldNotBeInstalledIsReportedAsAFailure) {
  // Its temporary file cannot be created: a folder has that name.
  ASSERT_TRUE(CreateDirectoryA((temp_ + "\\d3dx9_25.cab").c_str(), nullptr));
  InstallPayloads();
  ExpectOneMessage("Installation Failed.", MB_OK | MB_ICONERROR);
  EXPECT_TRUE(Exists(system32_ + "Orbivane.scr"));
  EXPECT_FALSE(Exists(system32_ + "d3dx9_25.dll"));
  EXPECT_TRUE(RunEnabled());
}

TEST_F(InstallTest, WindirTooLongForTheInstalledFilesIsReportedAsAFailure) {
  // "\system32\" fits after 495 characters, "\system32\Orbivane.scr" does not.
  env_.Set("windir", "C:\\" + std::string(492, 'w'));
  InstallPayloads();
  ExpectOneMessage("Installation Failed.", MB_OK | MB_ICONERROR);
}

TEST_F(InstallTest, InstallingTwiceExtractsTheScreenSaverAgainAndSkipsTheLibrary) {
  InstallPayloads();
  ASSERT_TRUE(Exists(system32_ + "d3dx9_25.dll"));
  auto dll = ReadFile(system32_ + "d3dx9_25.dll");
  // A longer file in the screen saver's place must end up as exactly the
  // packed bytes again.
  std::vector<uint8_t> built = Built("payloads/Orbivane.scr");
  ASSERT_TRUE(
      setuptest::WriteFile(system32_ + "Orbivane.scr", std::string(built.size() + 5000, 'j')));
  // Removed so that its absence after the second run proves the library step was skipped.
  ASSERT_TRUE(DeleteFileA((temp_ + "\\d3dx9_25.cab").c_str()));
  InstallPayloads();
  // The list is not cleared between the runs, so the second run's message is entry 1.
  ASSERT_EQ(2u, messageBoxes.size());
  EXPECT_EQ("Installation Completed.", messageBoxes[1].text);
  ExpectInstalledFile(system32_ + "Orbivane.scr", built, ScreenSaverPayload);
  EXPECT_FALSE(Exists(temp_ + "\\d3dx9_25.cab"));
  EXPECT_EQ(dll, ReadFile(system32_ + "d3dx9_25.dll"));
}

// The names of the extraction driver's temporary files left in `folder`.
std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  // `folder` must end in a backslash, as system32_ does, because the pattern is appended directly.
  // No match gives an empty list.
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "~ov*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already delivered the first name, so it is stored before the next is asked
  // for.
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

TEST_F(InstallTest, ReinstallingReplacesAReadOnlyHiddenOrSystemScreenSaver) {
  std::vector<uint8_t> built = Built("payloads/Orbivane.scr");
  const std::string installed = system32_ + "Orbivane.scr";
  for (DWORD attributes :
       {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}) {
    messageBoxes.clear();
    // Lets WriteFile replace a file that an earlier pass left read-only, hidden or system. The
    // result is not checked because in the first pass there is no file yet.
    SetFileAttributesA(installed.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(setuptest::WriteFile(installed, "an older screen saver"));
    ASSERT_TRUE(SetFileAttributesA(installed.c_str(), attributes));
    InstallPayloads();
    ExpectOneMessage("Installation Completed.", MB_OK);
    // Also checks that the old file's read-only, hidden and system attributes are not carried over
    // to the new one.
    ExpectInstalledFile(installed, built, ScreenSaverPayload);
    EXPECT_EQ(std::vector<std::string>{}, TemporaryFilesIn(system32_)) << attributes;
  }
}

TEST_F(InstallTest, AFailedReinstallLeavesTheWorkingScreenSaver) {
  const std::string installed = system32_ + "Orbivane.scr";
  ASSERT_TRUE(setuptest::WriteFile(installed, "the working screen saver"));
  // Held open without sharing, as a running screen saver holds its file:
  // it cannot be replaced, and must not be lost either.
  HANDLE held = CreateFileA(installed.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  InstallPayloads();
  // Closed before the contents are read: while this handle denies sharing, no other open of the
  // file succeeds.
  CloseHandle(held);
  ExpectOneMessage("Installation Failed.", MB_OK | MB_ICONERROR);
  auto bytes = ReadFile(installed);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ("the working screen saver", std::string(bytes->begin(), bytes->end()));
  EXPECT_EQ(std::vector<std::string>{}, TemporaryFilesIn(system32_));
  // The old screen saver is still there, so the refreshed button stays usable after the failure.
  EXPECT_TRUE(RunEnabled());
}

// ---- The path helpers -------------------------------------------------------------

class InstallPaths : public ::testing::Test {
 protected:
  // Fills the buffer with non-NUL bytes, so a terminator or an emptied string found afterwards
  // must have been written by the helper under test.
  void Fill() { memset(buffer_, 'Q', sizeof(buffer_)); }
  EnvironmentOverride env_;
  char buffer_[INSTALL_PATH_BUFFER_SIZE];
};

TEST_F(InstallPaths, SystemDirectoryAndFilesFitOrAreRefused) {
  struct Case {
    size_t windirLength;
    bool directoryFits, fileFits;
  };
  // windir + "\system32\" (10) + "Orbivane.scr" (12) + NUL within 512.
  const Case cases[] = {{1, true, true},     {489, true, true},   {490, true, false},
                        {501, true, false},  {502, false, false}, {510, false, false},
                        {511, false, false}, {600, false, false}};
  for (const Case& c : cases) {
    // The folder need not exist: the helpers are checked only for the string they build.
    const std::string windir(c.windirLength, 'w');
    env_.Set("windir", windir);
    Fill();
    EXPECT_EQ(c.directoryFits ? 1 : 0, InstallSystemDirectory(buffer_)) << c.windirLength;
    if (c.directoryFits) {
      EXPECT_EQ(windir + "\\system32\\", std::string(buffer_));
    } else {
      EXPECT_EQ('\0', buffer_[0]);
    }
    // Filled again so that the directory left by the first helper cannot pass for output of the
    // second.
    Fill();
    EXPECT_EQ(c.fileFits ? 1 : 0, InstallSystemFile("Orbivane.scr", buffer_)) << c.windirLength;
    if (c.fileFits) {
      EXPECT_EQ(windir + "\\system32\\Orbivane.scr", std::string(buffer_));
    } else {
      EXPECT_EQ('\0', buffer_[0]);
    }
  }
}

TEST_F(InstallPaths, TemporaryFileFallsBackFromTempToTmp) {
  env_.Set("tmp", "T:\\tmp");
  struct Case {
    std::string temp;
    bool unset;
    std::string expected;
  };
  // With the 13 characters of "\tovra-ss.cab" and the NUL, 498 makes exactly 512 bytes and is
  // used; 499 makes 513 and falls back to tmp.
  const Case cases[] = {
      {"C:\\temp", false, "C:\\temp\\tovra-ss.cab"},
      {std::string(498, 'x'), false, std::string(498, 'x') + "\\tovra-ss.cab"},  // 511 exactly
      {std::string(499, 'x'), false, "T:\\tmp\\tovra-ss.cab"},
      {"", false, "T:\\tmp\\tovra-ss.cab"},
      {"", true, "T:\\tmp\\tovra-ss.cab"},
  };
  for (const Case& c : cases) {
    // When `unset` is true, the case's temp value is ignored and the variable is removed.
    if (c.unset) {
      env_.Unset("temp");
    } else {
      env_.Set("temp", c.temp);
    }
    Fill();
    EXPECT_EQ(1, InstallTemporaryFile("\\tovra-ss.cab", buffer_)) << c.temp.size();
    EXPECT_EQ(c.expected, std::string(buffer_));
  }
  env_.Unset("temp");
  // 505 + 13 + 1 = 519 bytes, so tmp does not fit either. With no candidate left, the helper must
  // return 0 and leave an empty string.
  env_.Set("tmp", std::string(505, 'y'));
  Fill();
  EXPECT_EQ(0, InstallTemporaryFile("\\tovra-ss.cab", buffer_));
  EXPECT_EQ('\0', buffer_[0]);
}

}  // namespace
