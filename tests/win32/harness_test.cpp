// harness_test: the Wine harness gives a program the Windows environment it
// was asked for, passes its arguments, output and exit code through.
//
// Run plainly (as ctest's discovered tests are), the program must see Wine's
// own environment: windir, TEMP and TMP set by Wine.  The ctest test
// wine_harness.requested_environment runs the same tests with requests
// (tests/wine.cmake): ORBIVANE_HARNESS_REQUESTED=1 says so, and then windir,
// TEMP and TMP must be exactly what was asked, and TZ must reach Windows.
//
// "harness_test --exit-with N ARGS..." is not a test run: it prints its
// arguments and a line on each output stream and exits with N, for
// tests/win32/harness_check.cmake, which checks them from the Unix side.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// The value of a Windows environment variable, or nothing when unset.
bool GetVariable(const char* name, std::string* value) {
  char buffer[1024];
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (n >= sizeof(buffer)) return false;
  value->assign(buffer, n);
  return true;
}

bool Requested() {
  std::string value;
  return GetVariable("ORBIVANE_HARNESS_REQUESTED", &value) && value == "1";
}

std::string WindowsForm(std::string unixPath) {
  for (char& c : unixPath) {
    if (c == '/') c = '\\';
  }
  return "Z:" + unixPath;
}

TEST(HarnessEnvironment, WindirIsWhatWasAskedFor) {
  std::string windir;
  if (Requested()) {
    ASSERT_TRUE(GetVariable("windir", &windir));
    EXPECT_EQ("C:\\orbivane\\windir", windir);
  } else {
    // Wine's own value, whatever the Unix side had.
    char system[MAX_PATH];
    UINT n = GetWindowsDirectoryA(system, sizeof(system));
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(GetVariable("windir", &windir));
    EXPECT_EQ(0, _stricmp(system, windir.c_str())) << windir;
  }
}

TEST(HarnessEnvironment, TempIsTheUnixPathAskedFor) {
  std::string temp;
  ASSERT_TRUE(GetVariable("TEMP", &temp));
  if (Requested()) {
    EXPECT_EQ(WindowsForm(ORBIVANE_BINARY_DIR "/tests/harness temp"), temp);
    // "temp" and "TEMP" are one variable to Windows.
    std::string lower;
    ASSERT_TRUE(GetVariable("temp", &lower));
    EXPECT_EQ(temp, lower);
  } else {
    EXPECT_FALSE(temp.empty());
  }
}

TEST(HarnessEnvironment, UnsetVariableIsGone) {
  std::string tmp;
  if (Requested()) {
    EXPECT_FALSE(GetVariable("TMP", &tmp)) << tmp;
    EXPECT_FALSE(GetVariable("tmp", &tmp)) << tmp;
  } else {
    EXPECT_TRUE(GetVariable("TMP", &tmp));
  }
}

TEST(HarnessEnvironment, OtherVariablesAndTheTimeZonePassThrough) {
  std::string value;
  if (Requested()) {
    ASSERT_TRUE(GetVariable("ORBIVANE_HARNESS_PASSED", &value));
    EXPECT_EQ("plain value", value);
    // The requests stay visible, so a program can tell what it asked for.
    ASSERT_TRUE(GetVariable("WINE_SET_windir", &value));
    EXPECT_EQ("C:\\orbivane\\windir", value);
    // Wine takes the time zone from TZ=America/New_York: five hours behind
    // UTC in standard time.
    TIME_ZONE_INFORMATION zone;
    ASSERT_NE(TIME_ZONE_ID_INVALID, GetTimeZoneInformation(&zone));
    EXPECT_EQ(300, zone.Bias);
  } else {
    EXPECT_FALSE(GetVariable("WINE_SET_windir", &value)) << value;
  }
}

int Report(int argc, char** argv) {
  // argv[2] is the exit code; the rest are echoed one per line, bracketed so
  // that empty and blank-edged arguments show.
  for (int i = 3; i < argc; ++i) printf("arg[%s]\n", argv[i]);
  printf("to standard output\n");
  fflush(stdout);
  fprintf(stderr, "to standard error\n");
  return atoi(argv[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "--exit-with") == 0) return Report(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
