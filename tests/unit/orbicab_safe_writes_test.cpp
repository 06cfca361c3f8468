// orbicab_safe_writes_test.cpp: `orbicab extract` never loses a file that
// was there and never writes outside DIR: temporary files renamed into
// place, links below DIR, -n/--keep, -P, write failures with their reason,
// a full disk, and Windows device names.
//
// Write failures come from the fault-injecting write of host_file.h; the
// tool runs in-process through orbicab::Run.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "cli/orbicab.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/sample_data.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using cabwriter::FileEntry;
using cabwriter::Method;
using stamped::Entry;
using tempdir::ReadBytes;
using tempdir::ReadText;
using tempdir::WriteText;

namespace {

using orbicabrun::Contains;
using orbicabrun::Result;
using sampledata::Bytes;

// Counts line breaks, so a last line without one is not counted. The tests use it on the error
// output as the number of messages.
size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Gives each test an existing, empty "out" directory, so that old files and links can be put there
// before the tool runs, and makes sure that no write fault outlives the test that set it.
class SafeWritesTest : public orbicabtest::OrbicabFixture {
 protected:
  void SetUp() override {
    OrbicabFixture::SetUp();
    // root_ comes from the base fixture, so the base SetUp has to run before this.
    fs::create_directories(root_ / "out");
  }
  void TearDown() override {
    // The fault is kept outside the fixture. Left set, it would carry over into the next test of
    // the same process. An errno of 0 means that no write fails.
    orbicab::SetHostWriteFault(0, 0);
    OrbicabFixture::TearDown();
  }

  // Packs the files with MSZIP into one cabinet and stores it under the given name. The result is
  // the path that the tests hand to the tool.
  std::string Cabinet(const std::string& name, const std::vector<FileEntry>& files) {
    return Put(name, cabwriter::WriteSingleCabinet(files, Method{Method::Mszip}));
  }
  std::string Out() const { return (root_ / "out").string(); }

  static Result Run(std::vector<std::string> args) { return orbicabrun::Run(args); }
  static std::vector<std::string> Tree(const fs::path& dir) { return tempdir::Tree(dir); }
};

// ---- Replacing files -----------------------------------------------------------------------

TEST_F(SafeWritesTest, AFailedReextractionLeavesTheOldFileAndNoTemporaryFile) {
  // A CAB data block holds at most 32768 uncompressed bytes, so the 90000 bytes of app.exe span at
  // least three. Damage in the last one is met only after earlier blocks have been decoded, when
  // part of the new file may already be written.
  std::vector<FileEntry> files = {Entry("app.exe", Bytes(90000, 1)), Entry("b.txt", Bytes(50, 2))};
  std::vector<uint8_t> damaged = cabwriter::WriteSingleCabinet(files, Method{Method::Mszip});
  // XOR with a nonzero value changes the byte whatever it was, and the cabinet keeps its length.
  damaged[damaged.size() - 10] ^= 0x55;  // inside the last data block
  std::string bad = Put("bad.cab", damaged);
  std::string good = Cabinet("good.cab", files);
  struct Case {
    const char* what;
    std::string cabinet;
    int fault;  // errno of every write, or 0
    const char* reason;
  } cases[] = {
      {"damaged data", bad, 0, CabErrorMessage(CabErrorDamaged)},
      {"a write error", good, EIO, strerror(EIO)},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so that both start from the same old file.
    WriteText(root_ / "out" / "app.exe", "the working program");
    // With 0 as the second argument the very first write fails. For the damaged cabinet c.fault is
    // 0 too, which leaves writing intact, so the same lines serve both cases.
    orbicab::SetHostWriteFault(c.fault, 0);
    // The filter leaves b.txt out, so app.exe is the only name that may be in the directory
    // afterwards.
    Result r = Run({"extract", "-d", Out(), "-F", "app.exe", c.cabinet});
    orbicab::SetHostWriteFault(0, 0);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(Contains(r.err, "'app.exe'")) << c.what << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, c.reason)) << c.what << ": " << r.err;
    EXPECT_EQ(ReadText(root_ / "out" / "app.exe"), "the working program") << c.what;
    // The exact listing also catches a temporary file left behind under whatever name.
    EXPECT_EQ(Tree(root_ / "out"), std::vector<std::string>{"app.exe"}) << c.what;
  }
  // Complete and checked, the new file replaces the old one.
  Result r = Run({"extract", "-d", Out(), good});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / "app.exe"), files[0].data);
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"app.exe", "b.txt"}));
}

TEST_F(SafeWritesTest, AFullDiskStopsAtTheFirstFileItFails) {
  std::vector<FileEntry> files;
  // The names run from f100.txt to f129.txt. With three digits throughout, their sorted order is
  // the order in the cabinet, and the third file is f102.txt.
  for (int i = 0; i < 30; ++i)
    files.push_back(Entry("f" + std::to_string(100 + i) + ".txt", Bytes(3000, 10 + i)));
  std::string first = Cabinet("first.cab", files);
  std::string second = Cabinet("second.cab", {Entry("other.txt", Bytes(10, 9))});
  // Extracts `cabinet` and the second one, every write after the first
  // `after` failing: the run fails with one message, on `name`.
  auto fullDisk = [&](uint64_t after, const std::string& cabinet, const std::string& name) {
    // The fault covers only the run itself and is cleared before the checks. These are EXPECTs
    // because a gtest ASSERT returns without a value, which a lambda that returns a Result does
    // not allow.
    orbicab::SetHostWriteFault(ENOSPC, after);
    Result r = Run({"extract", "-d", Out(), cabinet, second});
    orbicab::SetHostWriteFault(0, 0);
    EXPECT_EQ(r.status, 1) << name;
    // One line in all means that neither the files after the failed one nor the second cabinet
    // added a message.
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(Contains(r.err, "'" + name + "'")) << r.err;
    EXPECT_TRUE(Contains(r.err, strerror(ENOSPC))) << r.err;
    return r;
  };
  // Each small file reaches the disk in one write: the third one fails.
  Result r = fullDisk(2, first, "f102.txt");
  // Nothing after it is tried, the second cabinet included; the files
  // before it are complete.
  EXPECT_FALSE(Contains(r.out, "f103.txt")) << r.out;
  EXPECT_FALSE(Contains(r.out, "other.txt")) << r.out;
  // f102.txt must be absent altogether, with no shortened file and no temporary file in its place.
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"f100.txt", "f101.txt"}));
  EXPECT_EQ(ReadBytes(root_ / "out" / "f101.txt"), files[1].data);

  // A full disk met while the bytes are written (a file larger than one
  // write) ends the run the same way.
  fs::remove_all(root_ / "out");
  // The large file has 3 << 20 = 3145728 bytes. With one write allowed, the second fails while
  // part of the data is already on the disk.
  std::string large = Cabinet(
      "large.cab", {Entry("big.bin", Bytes(3u << 20, 5)), Entry("after.txt", Bytes(10, 6))});
  fullDisk(1, large, "big.bin");
  // An empty listing shows that the part already written was removed and that after.txt was not
  // extracted.
  EXPECT_EQ(Tree(root_ / "out"), std::vector<std::string>{});
}

TEST_F(SafeWritesTest, KeepLeavesExistingFilesAndSaysSo) {
  std::vector<FileEntry> files = {Entry("a.txt", Bytes(100, 20)), Entry("d\\b.txt", Bytes(100, 21)),
                                  Entry("c.txt", Bytes(100, 22))};
  std::string cab = Cabinet("keep.cab", files);
  for (const char* option : {"-n", "--keep"}) {
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out" / "d");
    WriteText(root_ / "out" / "a.txt", "mine");
    WriteText(root_ / "out" / "d" / "b.txt", "mine too");
    Result r = Run({"extract", option, "-d", Out(), cab});
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_TRUE(Contains(r.out, "keeping " + (root_ / "out" / "a.txt").string())) << r.out;
    EXPECT_TRUE(Contains(r.out, "keeping " + (root_ / "out" / "d" / "b.txt").string())) << r.out;
    EXPECT_EQ(ReadText(root_ / "out" / "a.txt"), "mine") << option;
    EXPECT_EQ(ReadText(root_ / "out" / "d" / "b.txt"), "mine too") << option;
    EXPECT_EQ(ReadBytes(root_ / "out" / "c.txt"), files[2].data) << option;
  }
  // Without it the files are replaced.
  Result r = Run({"extract", "-d", Out(), cab});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(root_ / "out" / "a.txt"), files[0].data);
  // The options belong to extract.
  EXPECT_EQ(Run({"list", "-n", cab}).status, orbicab::kExitUsage);
  EXPECT_EQ(Run({"test", "-P", cab}).status, orbicab::kExitUsage);
  Result help = Run({"--help"});
  EXPECT_TRUE(Contains(help.out, "-n, --keep")) << help.out;
  EXPECT_TRUE(Contains(help.out, "  -P, --follow-links")) << help.out;
}

// ---- Links below DIR -----------------------------------------------------------------------

#ifndef _WIN32
TEST_F(SafeWritesTest, ALinkWithTheFilesNameIsReplacedNotFollowed) {
  fs::create_directories(root_ / "outside");
  WriteText(root_ / "outside" / "target.txt", "not yours");
  fs::create_symlink("../outside/target.txt", root_ / "out" / "a.txt");
  fs::create_symlink("../outside/nothing.txt", root_ / "out" / "dangling.txt");
  std::string cab = Cabinet(
      "links.cab", {Entry("a.txt", Bytes(100, 30)), Entry("dangling.txt", Bytes(100, 31), 0x21)});
  Result r = Run({"extract", "-d", Out(), cab});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(root_ / "outside" / "target.txt"), "not yours");
  EXPECT_EQ(Tree(root_ / "outside"), std::vector<std::string>{"target.txt"});
  for (const char* name : {"a.txt", "dangling.txt"}) {
    EXPECT_FALSE(fs::is_symlink(root_ / "out" / name)) << name;
    EXPECT_TRUE(fs::is_regular_file(root_ / "out" / name)) << name;
  }
  EXPECT_EQ(ReadBytes(root_ / "out" / "a.txt"), Bytes(100, 30));
  // The read-only bit went to the new file, not through a link.
  EXPECT_EQ(fs::status(root_ / "out" / "dangling.txt").permissions() & fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(SafeWritesTest, ALinkedDirectoryIsRefusedUnlessLinksAreFollowed) {
  fs::create_directories(root_ / "outside");
  fs::create_directories(root_ / "out" / "real");
  fs::create_symlink("../outside", root_ / "out" / "sub");
  fs::create_symlink("../../outside", root_ / "out" / "real" / "deep");
  std::string cab = Cabinet(
      "dirs.cab", {Entry("sub\\x.txt", Bytes(100, 40)), Entry("real\\deep\\y.txt", Bytes(100, 41)),
                   Entry("z.txt", Bytes(100, 42))});
  Result r = Run({"extract", "-d", Out(), cab});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 2u) << r.err;
  EXPECT_TRUE(Contains(r.err, "'sub/x.txt'")) << r.err;
  EXPECT_TRUE(Contains(r.err, (root_ / "out" / "sub").string() + " is a symbolic link")) << r.err;
  EXPECT_TRUE(Contains(r.err, (root_ / "out" / "real" / "deep").string())) << r.err;
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  EXPECT_EQ(ReadBytes(root_ / "out" / "z.txt"), Bytes(100, 42));  // the rest goes on

  Result followed = Run({"extract", "-P", "-d", Out(), cab});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(ReadBytes(root_ / "outside" / "x.txt"), Bytes(100, 40));
  EXPECT_EQ(ReadBytes(root_ / "outside" / "y.txt"), Bytes(100, 41));

  // DIR itself may be a link: the user chose it.
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", root_ / "dirlink");
  Result into = Run({"extract", "-d", (root_ / "dirlink").string(), cab});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(ReadBytes(root_ / "elsewhere" / "z.txt"), Bytes(100, 42));
  EXPECT_EQ(ReadBytes(root_ / "elsewhere" / "sub" / "x.txt"), Bytes(100, 40));
}
// A stream that ends the program with `signal` as soon as orbicab says it
// is extracting a file, that is, while that file's temporary file exists.
class SignalOnExtracting : public std::stringbuf {
 public:
  explicit SignalOnExtracting(int signal) : signal_(signal) {}
  int sync() override {
    if (str().find("extracting") != std::string::npos) raise(signal_);
    return 0;
  }

 private:
  int signal_;
};

TEST_F(SafeWritesTest, ATemporaryFileIsRemovedWhenASignalEndsTheProgram) {
  // Forked as it is, so that the child writes below this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string cab = Cabinet("one.cab", {Entry("kept.txt", Bytes(100, 70))});
  WriteText(root_ / "out" / "kept.txt", "old");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    auto body = [&] {
      SignalOnExtracting buffer(signal);
      std::ostream out(&buffer);
      std::ostringstream err;
      std::vector<std::string> args = {"extract", "-d", Out(), cab};
      orbicab::Run(args, out << std::unitbuf, err, false);
    };
    EXPECT_EXIT(body(), ::testing::KilledBySignal(signal), "") << signal;
    EXPECT_EQ(Tree(root_ / "out"), std::vector<std::string>{"kept.txt"}) << signal;
    EXPECT_EQ(ReadText(root_ / "out" / "kept.txt"), "old") << signal;
  }
}

// The built program, started with `args`, its standard output to `out` and
// its standard error to /dev/null, with the ending signals at their
// defaults whatever this test program does with them.
pid_t StartProgram(const std::vector<std::string>& args, int out) {
  std::vector<std::string> full = {ORBICAB_PROGRAM};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : full) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// The names below `dir` of temporary files orbicab left.
std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> left;
  for (const std::string& name : tempdir::Tree(dir))
    if (Contains(name, ".orbicab-")) left.push_back(name);
  return left;
}

class EndingSignalsTest : public SafeWritesTest {
 protected:
  // Many folders (a job each with -j 8) of many files, some large, and
  // long names, so that a run takes a while and says a lot.
  std::string ManyFolders() {
    std::vector<cabwriter::FolderEntry> folders;
    for (int k = 0; k < 16; ++k) {
      std::vector<FileEntry> files;
      for (int f = 0; f < 10; ++f)
        files.push_back(Entry(
            "folder" + std::to_string(k) + "\\a file with a long name " + std::to_string(f) +
                ".bin",
            Bytes(f == 0 ? (1u << 20) : 40000u + 9000u * f, static_cast<uint32_t>(k * 10 + f))));
      folders.push_back(cabwriter::FolderEntry{
          k % 2 ? Method{Method::Lzx, 16} : Method{Method::Mszip}, files, {}});
    }
    return Put("many.cab", cabwriter::WriteCabinets(folders, {})[0].bytes);
  }
};

TEST_F(EndingSignalsTest, NoTemporaryFileIsLeftWhenASignalEndsManyJobs) {
  // Whenever the signal comes, while the jobs make, write and rename their
  // files or after the run ended, nothing of a temporary file is left.
  const std::string cab = ManyFolders();
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  std::mt19937 random(19);
  std::uniform_int_distribution<int> delay(0, 50000);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    for (int run = 0; run < 20; ++run) {
      // Every other run replaces the files of the run before.
      if (run % 2 == 0) fs::remove_all(root_ / "out");
      fs::create_directories(root_ / "out");
      pid_t child = StartProgram({"extract", "-j", "8", "-d", Out(), cab}, devNull);
      ASSERT_GT(child, 0);
      usleep(static_cast<useconds_t>(delay(random)));
      kill(child, signal);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal : WEXITSTATUS(status) == 0)
          << strsignal(signal) << " run " << run << ": status " << status;
      EXPECT_EQ(Temporaries(root_ / "out"), std::vector<std::string>{})
          << strsignal(signal) << " run " << run;
    }
  }
  close(devNull);
}

TEST_F(EndingSignalsTest, AClosedStandardOutputEndsTheRunWithoutTemporaryFiles) {
  // orbicab ... | head -c 1: the file's bytes (-p) or the lines that name
  // the files extracted go to a pipe whose reader has gone; the run ends by
  // SIGPIPE, and leaves no temporary file.
  const std::string cab = ManyFolders();
  const std::vector<std::string> cases[] = {
      {"extract", "-p", "-j", "8", cab},
      {"extract", "-j", "8", "-d", Out(), cab},
      {"extract", "-j", "1", "-d", Out(), cab},
  };
  for (const std::vector<std::string>& args : cases) {
    for (int run = 0; run < 5; ++run) {
      fs::remove_all(root_ / "out");
      fs::create_directories(root_ / "out");
      int pipe[2];
      ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
      pid_t child = StartProgram(args, pipe[1]);
      ASSERT_GT(child, 0);
      close(pipe[1]);
      char first;
      EXPECT_EQ(read(pipe[0], &first, 1), 1) << args[2];
      close(pipe[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
          << args[2] << " run " << run << ": status " << status;
      EXPECT_EQ(Temporaries(root_ / "out"), std::vector<std::string>{}) << args[2] << " " << run;
      EXPECT_EQ(Temporaries(root_ / "in"), std::vector<std::string>{}) << args[2] << " " << run;
    }
  }
}
#endif

// ---- Windows -------------------------------------------------------------------------------

TEST_F(SafeWritesTest, DeviceNamesAreRefusedOnWindowsOnly) {
  const char* names[] = {"CON", "nul.txt", "sub\\COM1.log", "Lpt9", "aux .x", "d\\prn\\f.txt"};
  for (const char* name : names) {
    fs::remove_all(root_ / "out");
    std::string cab = Cabinet("dev.cab", {Entry(name, Bytes(10, 50)), Entry("ok.txt", {})});
    Result r = Run({"extract", "-d", Out(), cab});
#ifdef _WIN32
    EXPECT_EQ(r.status, 1) << name;
    std::string shown = name;  // messages show '/' between a name's directories
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_TRUE(Contains(r.err, "'" + shown + "'")) << name << ": " << r.err;
    EXPECT_TRUE(Contains(r.err, "names a device")) << name << ": " << r.err;
    EXPECT_EQ(Tree(root_ / "out"), std::vector<std::string>{"ok.txt"}) << name;
#else
    // Ordinary names elsewhere.
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    fs::path written = root_ / "out";
    std::string rest = name;
    for (size_t cut; (cut = rest.find('\\')) != std::string::npos; rest.erase(0, cut + 1))
      written /= rest.substr(0, cut);
    EXPECT_EQ(ReadBytes(written / rest), Bytes(10, 50)) << name;
#endif
  }
}

#ifdef _WIN32
TEST_F(SafeWritesTest, ReadOnlyHiddenAndSystemFilesAreReplaced) {
  for (DWORD attributes :
       {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}) {
    fs::path old = root_ / "out" / "setup.dll";
    WriteText(old, "old");
    ASSERT_TRUE(SetFileAttributesW(old.c_str(), attributes));
    std::string cab = Cabinet("new.cab", {Entry("setup.dll", Bytes(4000, 60))});
    Result r = Run({"extract", "-d", Out(), cab});
    EXPECT_EQ(r.status, 0) << attributes << ": " << r.err;
    EXPECT_EQ(ReadBytes(old), Bytes(4000, 60)) << attributes;
    EXPECT_EQ(Tree(root_ / "out"), std::vector<std::string>{"setup.dll"});
    EXPECT_EQ(GetFileAttributesW(old.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  }
}
#endif

}  // namespace
