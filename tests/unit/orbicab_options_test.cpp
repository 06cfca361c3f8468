// orbicab_options_test.cpp: the one grammar of orbicab's command line:
// values attached or separate, long options with '=' or the next argument,
// bundles, "--" and "-"; sizes and method names; the one-line messages of a
// wrong command line; and create and extract -q run with those spellings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/name_charset.h"
#include "cli/options.h"
#include "cli/orbicab.h"
#include "tests/support/orbicab_fixture.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

namespace fs = std::filesystem;

namespace {

using cabwriter::Method;
using orbicabrun::Contains;
using orbicabrun::Result;
using orbicabtest::Bytes;

// Runs the whole program and returns its exit status and both output streams. Tests that care only
// about the parsed options use Parse below, which never starts a command.
Result Orbicab(const std::vector<std::string>& args) {
  return orbicabrun::Run(args);
}

// A status of -1 means the arguments parsed and the command may go on, so tests check for -1
// before they trust options. err holds the message when parsing failed.
struct Parsed {
  int status;
  orbicab::Options options;
  std::string err;
};

// Only the error text is kept: whatever the parser prints to out is dropped.
Parsed Parse(const std::vector<std::string>& args) {
  Parsed p;
  std::ostringstream out, err;
  p.status = orbicab::ParseArguments(args, p.options, out, err);
  p.err = err.str();
  return p;
}

// What the options of list, test and extract come to, as one comparable line.
std::string Summary(const orbicab::Options& o) {
  // The directory and job count are printed even when unset, so a bare command line gives "dir=
  // jobs=0". Everything after them appears only when set. Flags come out in this fixed order
  // whatever order they were typed in, while patterns and cabinets keep the order of the command
  // line, so a parser that reordered those would be noticed.
  std::string s = "dir=" + o.directory.string() + " jobs=" + std::to_string(o.jobs);
  for (const std::string& p : o.patterns) s += " F=" + p;
  if (o.charset) s += " e=" + o.charset->Name();
  // The first piece has to be a std::string, because two string literals cannot be added. Each
  // conditional needs its parentheses because + binds tighter than ?:.
  s += std::string(o.lowercase ? " L" : "") + (o.keep ? " n" : "") + (o.followLinks ? " P" : "") +
       (o.toStdout ? " p" : "") + (o.quiet ? " q" : "") + (o.salvage ? " f" : "") +
       (o.json ? " json" : "");
  for (const std::string& c : o.cabinets) s += " [" + c + "]";
  return s;
}

// Unlike Summary, this prints every number even at its default, which lets the same line check
// defaults too. The method kind appears as its number: in the expectations below, lzx gives 3 and
// a command line without a method gives 1.
std::string CreateSummary(const orbicab::CreateOptions& c) {
  std::string s =
      "kind=" + std::to_string(c.method.kind) + " bits=" + std::to_string(c.method.windowBits) +
      " level=" + std::to_string(c.method.level) + " folder=" + std::to_string(c.folderSize) +
      " split=" + std::to_string(c.split) + " from=" + c.base.string() +
      " jobs=" + std::to_string(c.jobs) + (c.quiet ? " q" : "") + " out=" + c.output;
  for (const std::string& p : c.paths) s += " [" + p + "]";
  return s;
}

TEST(OrbicabOptions, EverySpellingOfAValueMeansTheSame) {
  // Each row: spellings that must parse to the same options.
  const std::vector<std::vector<std::vector<std::string>>> groups = {
      {{"extract", "-d", "out", "x.cab"},
       {"extract", "-dout", "x.cab"},
       {"extract", "--directory", "out", "x.cab"},
       {"extract", "--directory=out", "x.cab"},
       {"extract", "x.cab", "-d", "out"}},
      {{"test", "-j", "4", "x.cab"},
       {"test", "-j4", "x.cab"},
       {"test", "--jobs", "4", "x.cab"},
       {"test", "--jobs=4", "x.cab"}},
      {{"list", "-F", "*.txt", "-e", "CP1252", "x.cab"},
       {"list", "-F*.txt", "-eCP1252", "x.cab"},
       {"list", "--filter=*.txt", "--encoding", "CP1252", "x.cab"}},
      {{"extract", "-L", "-n", "-P", "-p", "-q", "-f", "-j", "2", "x.cab"},
       {"extract", "-LnPpqfj2", "x.cab"},
       {"extract", "-LnPpqfj", "2", "x.cab"},
       {"extract", "--lowercase", "--keep", "--follow-links", "--pipe", "--quiet", "--salvage",
        "--jobs=2", "x.cab"}},
  };
  // The first spelling of a group is the reference for the rest. It must parse, or the test stops
  // there: otherwise two spellings that both failed could leave equal options and pass as the
  // same.
  for (const auto& group : groups) {
    Parsed first = Parse(group[0]);
    ASSERT_EQ(first.status, -1) << group[0][1] << first.err;
    for (const auto& args : group) {
      Parsed p = Parse(args);
      EXPECT_EQ(p.status, -1) << p.err;
      EXPECT_EQ(Summary(p.options), Summary(first.options)) << args[1];
    }
  }
  // "--" ends the options (a second one is an operand); "-" alone is a
  // cabinet.
  EXPECT_EQ(Summary(Parse({"list", "-", "--", "-d", "--"}).options), "dir= jobs=0 [-] [-d] [--]");
  // The groups above only compare spellings with each other, so a mistake shared by a whole group
  // would go unseen. This pins the actual result for one bundle: the flags are taken letter by
  // letter until j, which needs a value and takes the remaining "2".
  EXPECT_EQ(Summary(Parse({"extract", "-LnPpqfj2", "x.cab"}).options),
            "dir= jobs=2 L n P p q f [x.cab]");
}

TEST(OrbicabOptions, CreateTakesTheSameGrammar) {
  // The sizes are equal by arithmetic: 1M, 1MiB and 1024k are all 1048576, and 64K, 64kb and 64KIB
  // are all 65536. The last row mixes options between operands: the first operand is still the
  // output, and the others stay in order as the paths to pack.
  const std::vector<std::vector<std::string>> spellings = {
      {"create", "-m", "lzx:16", "--folder-size", "1048576", "--split", "65536", "-C", "/dir", "-j",
       "3", "-q", "o.cab", "a", "b"},
      {"create", "-mlzx:16", "--folder-size=1M", "--split=64K", "-C/dir", "-j3", "-q", "o.cab", "a",
       "b"},
      {"create", "--method", "LZX:16", "--folder-size", "1MiB", "--split", "64kb", "--from", "/dir",
       "--jobs", "3", "--quiet", "o.cab", "a", "b"},
      {"create", "o.cab", "--method=Lzx:16", "--folder-size=1024k", "a", "--split=64KIB",
       "--from=/dir", "--jobs=3", "--quiet", "b"},
  };
  for (const auto& args : spellings) {
    Parsed p = Parse(args);
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(CreateSummary(p.options.create),
              "kind=3 bits=16 level=9 folder=1048576 split=65536 from=/dir jobs=3 q out=o.cab "
              "[a] [b]")
        << args[2];
  }
  // The defaults.
  Parsed plain = Parse({"create", "o.cab", "a"});
  ASSERT_EQ(plain.status, -1);
  // The default folder size is 16 MiB. A split of 0 can only come from leaving the option out,
  // since --split=0 is refused on the command line.
  EXPECT_EQ(CreateSummary(plain.options.create),
            "kind=1 bits=0 level=5 folder=16777216 split=0 from= jobs=0 out=o.cab [a]");
  // A path after "--" may start with a dash.
  EXPECT_EQ(Parse({"create", "o.cab", "--", "-a"}).options.create.paths,
            (std::vector<std::string>{"-a"}));
}

TEST(OrbicabOptions, Sizes) {
  // max is inclusive: with a limit of 0xFFFFFFFF, 4294967295 is accepted, but 4G, which is
  // 4294967296, is not. The largest G value that fits 64 bits is 17179869183G, or 2^64 - 2^30; one
  // more G reaches 2^64 and must be refused rather than wrap to 0. For refused rows value is not
  // used.
  struct Case {
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", UINT64_MAX, true, 0},
      {"1", UINT64_MAX, true, 1},
      {"100b", UINT64_MAX, true, 100},
      {"100B", UINT64_MAX, true, 100},
      {"64k", UINT64_MAX, true, 65536},
      {"64K", UINT64_MAX, true, 65536},
      {"64KB", UINT64_MAX, true, 65536},
      {"64KiB", UINT64_MAX, true, 65536},
      {"64kib", UINT64_MAX, true, 65536},
      {"1440KiB", UINT64_MAX, true, 1474560},
      {"3m", UINT64_MAX, true, 3u << 20},
      {"2G", UINT64_MAX, true, uint64_t{2} << 30},
      {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
      {"17179869183G", UINT64_MAX, true, uint64_t{17179869183} << 30},
      {"4G", 0xFFFFFFFFu, false, 0},  // one byte too many
      {"4194304K", 0xFFFFFFFFu, false, 0},
      {"17179869184G", UINT64_MAX, false, 0},          // 2^64
      {"18446744073709551616", UINT64_MAX, false, 0},  // 2^64
      {"", UINT64_MAX, false, 0},
      {"k", UINT64_MAX, false, 0},
      {"1.44M", UINT64_MAX, false, 0},
      {"-1", UINT64_MAX, false, 0},
      {"1kk", UINT64_MAX, false, 0},
      {"1ib", UINT64_MAX, false, 0},
      {"1T", UINT64_MAX, false, 0},
      {"1 k", UINT64_MAX, false, 0},
      {"0x10", UINT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    // A marker that no row expects. It shows both that a success really stores its result and that
    // a failure leaves the caller's variable untouched.
    uint64_t value = 12345;
    std::string problem;
    bool ok = orbicab::ParseSize(c.text, c.max, value, problem);
    EXPECT_EQ(ok, c.ok) << c.text << ": " << problem;
    if (ok) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, 12345u) << c.text;
      // The message must quote the text as typed, so even the empty string shows up, as ''.
      EXPECT_TRUE(Contains(problem, std::string("'") + c.text + "'")) << problem;
    }
  }
}

TEST(OrbicabOptions, MethodsInAnyCaseWithDefaultWindows) {
  // The number after the colon means different things: a level from 0 to 9 for mszip, window bits
  // for quantum (10 to 21) and lzx (15 to 21). Without it, mszip gets level 5 and the other two
  // get 21 bits. A colon with nothing after it is an error, not a request for the default.
  struct Case {
    const char* text;
    bool ok;
    int kind, bits, level;
  } cases[] = {
      {"none", true, Method::None, 0, 9},
      {"NONE", true, Method::None, 0, 9},
      {"mszip", true, Method::Mszip, 0, 5},
      {"MSZip", true, Method::Mszip, 0, 5},
      {"MSZIP:9", true, Method::Mszip, 0, 9},
      {"mszip:0", true, Method::Mszip, 0, 0},
      {"lzx", true, Method::Lzx, 21, 9},
      {"LZX:15", true, Method::Lzx, 15, 9},
      {"Quantum", true, Method::Quantum, 21, 9},
      {"quantum:10", true, Method::Quantum, 10, 9},
      {"lzx:14", false, 0, 0, 0},
      {"quantum:22", false, 0, 0, 0},
      {"mszip:10", false, 0, 0, 0},
      {"lzx:", false, 0, 0, 0},
      {"zip", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Method m;
    std::string problem;
    EXPECT_EQ(orbicab::ParseMethod(c.text, m, problem), c.ok) << c.text << ": " << problem;
    if (!c.ok) continue;
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.windowBits, c.bits) << c.text;
    // Only mszip takes a level on the command line, so the 9 in the rows of the other methods is
    // not compared here.
    if (c.kind == Method::Mszip) {
      EXPECT_EQ(m.level, c.level) << c.text;
    }
  }
}

TEST(OrbicabOptions, AWrongCommandLineIsOneLine) {
  // The cabinets named in these rows are never created by the test: each error has to be found
  // from the arguments alone. Messages repeat the option in the spelling that was used, -j or
  // --jobs, and the upper limit for jobs depends on the command, 16 for extract and test but 256
  // for create.
  struct Case {
    std::vector<std::string> args;
    const char* line;  // the whole of standard error
  } cases[] = {
      {{}, "orbicab: no command given (list, test, extract or create)"},
      {{"unpack"}, "orbicab: unknown command 'unpack' (list, test, extract or create)"},
      {{"extract", "-j", "x", "a.cab"},
       "orbicab: extract: -j needs a number from 1 to 16, not 'x'"},
      {{"test", "--jobs=17", "a.cab"},
       "orbicab: test: --jobs needs a number from 1 to 16, not '17'"},
      {{"create", "-j300", "o.cab", "a"},
       "orbicab: create: -j needs a number from 1 to 256, not '300'"},
      {{"list", "--json=yes", "a.cab"}, "orbicab: list: --json takes no value"},
      {{"list", "--nope", "a.cab"}, "orbicab: list: unknown option '--nope'"},
      {{"list", "-Fx", "-Z", "a.cab"}, "orbicab: list: unknown option '-Z'"},
      {{"extract", "a.cab", "-d"}, "orbicab: extract: -d needs a value"},
      {{"extract", "--directory=", "a.cab"}, "orbicab: extract: --directory needs a directory"},
      {{"list", "-f", "a.cab"}, "orbicab: list: -f belongs to test and extract"},
      {{"list", "-j2", "a.cab"}, "orbicab: list: -j belongs to test, extract and create"},
      {{"test", "-q", "a.cab"}, "orbicab: test: -q belongs to extract and create"},
      {{"extract", "--split=1", "a.cab"}, "orbicab: extract: --split belongs to create"},
      {{"create", "-e", "CP932", "o.cab", "a"},
       "orbicab: create: -e belongs to list, test and extract"},
      {{"list", "-e", "NO-SUCH-SET", "a.cab"},
       "orbicab: list: unknown character set 'NO-SUCH-SET'"},
      {{"list"}, "orbicab: list: no cabinet given"},
      {{"create", "--split", "5G", "o.cab", "a"},
       "orbicab: create: --split: '5G' is more than 4294967295 bytes"},
      {{"create", "--split=0", "o.cab", "a"}, "orbicab: create: --split needs a size above 0"},
      {{"create", "--folder-size", "1.5M", "o.cab", "a"},
       "orbicab: create: --folder-size: needs a whole number of bytes, or of K, M or G (64K, "
       "1440KiB, 2G), not '1.5M'"},
      {{"create", "-mzip", "o.cab", "a"},
       "orbicab: create: -m: unknown method 'zip' (none, mszip, mszip:LEVEL 0..9, "
       "quantum[:BITS 10..21], lzx[:BITS 15..21])"},
      {{"create", "-C", "", "o.cab", "a"}, "orbicab: create: -C needs a directory"},
      {{"create", "o.cab"}, "orbicab: create: no file or directory to pack given"},
      // What was given is shown escaped: it cannot drive the terminal.
      {{"extract", "-j", "\x1b[2J", "a.cab"},
       "orbicab: extract: -j needs a number from 1 to 16, not '\\033[2J'"},
  };
  for (const Case& c : cases) {
    Result r = Orbicab(c.args);
    EXPECT_EQ(r.status, orbicab::kExitUsage) << c.line;
    // The rows leave out the ending that all these messages share. Comparing the whole text, not
    // searching in it, is what proves that a single line was printed.
    EXPECT_EQ(r.err, std::string(c.line) + "; see orbicab --help\n");
    EXPECT_EQ(r.out, "");
  }
}

// A separate suite name is needed because googletest does not allow TEST and TEST_F in one suite.
// The fixture supplies root_ and Put.
class OrbicabOptionsRun : public orbicabtest::OrbicabFixture {};

// The tree is written once, before the three runs, so the inputs are identical and the cabinets
// can be compared byte for byte. "lzx:21" equals plain "LZX" because 21 is the default window. The
// third run uses two jobs, so the test also requires that the job count does not change the
// output.
TEST_F(OrbicabOptionsRun, CreateWithAttachedValuesMakesTheSameCabinet) {
  fs::path tree = root_ / "tree";
  fs::create_directories(tree / "sub");
  tempdir::WriteBytes(tree / "a.txt", Bytes(3000, 1));
  tempdir::WriteBytes(tree / "sub" / "b.bin", Bytes(70000, 2));
  const std::string t = tree.string(), one = (root_ / "one.cab").string(),
                    two = (root_ / "two.cab").string(), three = (root_ / "three.cab").string();
  Result r =
      Orbicab({"create", "-m", "lzx:21", "--folder-size", "4096", "-C", t, "-j", "1", one, "."});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Orbicab({"create", "-mLZX", "--folder-size=4K", "-C" + t, "-j1", two, "."});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Orbicab(
      {"create", "--method", "Lzx", "--folder-size", "4kib", "--from", t, "--jobs=2", three, "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tempdir::ReadBytes(one), tempdir::ReadBytes(two));
  EXPECT_EQ(tempdir::ReadBytes(one), tempdir::ReadBytes(three));
  // Three equal cabinets could still be equally wrong, so one is listed: it must use LZX and hold
  // both files, with the directory sub not counted as a file.
  Result list = Orbicab({"list", one});
  EXPECT_TRUE(Contains(list.out, "LZX")) << list.out;
  EXPECT_TRUE(Contains(list.out, "2 files")) << list.out;
}

TEST_F(OrbicabOptionsRun, ExtractQuietNamesNoFileButWhatItKeeps) {
  std::string cab = Put(
      "q.cab", cabwriter::WriteSingleCabinet(
                   {stamped::Entry("a.txt", Bytes(100, 1)), stamped::Entry("b.txt", Bytes(200, 2))},
                   Method{Method::Mszip}));
  const std::string out = (root_ / "out").string();
  Result loud = Orbicab({"extract", "-d", out, cab});
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_TRUE(Contains(loud.out, "extracting")) << loud.out;
  // With b.txt gone and a.txt still there, the next run meets both cases at once: one file to
  // write and one to keep.
  fs::remove(root_ / "out" / "b.txt");
  Result quiet = Orbicab({"extract", "-qn", "-d", out, cab});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // b.txt is written without a word; a.txt, kept, is still named.
  EXPECT_FALSE(Contains(quiet.out, "extracting")) << quiet.out;
  EXPECT_TRUE(Contains(quiet.out, "keeping")) << quiet.out;
  // One newline in total means the "keeping" line is the entire output, with no summary or other
  // line beside it.
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;
  // Shows that b.txt was really extracted again and not silently skipped.
  EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "b.txt"), Bytes(200, 2));
}

}  // namespace
