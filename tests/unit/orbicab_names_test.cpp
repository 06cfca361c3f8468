// orbicab_names_test.cpp: how orbicab reads, writes and shows the names
// stored in cabinets: stored bytes kept, -e conversion before the name is
// split, names checked as UTF-8, names escaped in messages and on terminals,
// and list --json.
//
// Cabinets are assembled byte by byte (tests/support/raw_cab) where the
// exact name bytes, set fields and continuation marks are the point, and
// made by the writer otherwise.  The tool runs in-process through
// orbicab::Run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/name_charset.h"
#include "archive/names.h"
#include "archive/shown_text.h"
#include "cab/cab.h"
#include "cli/orbicab.h"
#include "tests/support/json_reader.h"
#include "tests/support/orbicab_run.h"
#include "tests/support/raw_cab.h"
#include "tests/support/stamped_entry.h"
#include "tests/support/temp_dir.h"
#include "writer/cab_writer.h"

namespace fs = std::filesystem;

namespace {

using orbicabrun::Contains;
using orbicabrun::Result;
using rawcab::FileAt;

// One stored folder holding `names` end to end, file i of 10 + i bytes of
// the letter 'a' + i.
rawcab::Cabinet StoredCabinet(const std::vector<std::pair<std::string, uint16_t>>& names) {
  rawcab::Cabinet c;
  std::vector<std::vector<uint8_t>> contents;
  uint32_t offset = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    contents.emplace_back(10 + i, static_cast<uint8_t>('a' + i));
    c.files.push_back(FileAt(names[i].first, 10 + i, offset, 0, names[i].second));
    offset += static_cast<uint32_t>(10 + i);
  }
  c.folders.push_back(rawcab::StoredFolder(contents));
  return c;
}

std::vector<uint8_t> Content(size_t i) {
  return std::vector<uint8_t>(10 + i, static_cast<uint8_t>('a' + i));
}

class OrbicabNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = tempdir::ForCurrentTest("orbicab-names"); }
  void TearDown() override {
    EXPECT_EQ(orbicab::OpenHandles(), 0u);
    tempdir::Remove(root_);
  }

  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::path path = root_ / "in" / name;
    fs::create_directories(path.parent_path());
    tempdir::WriteBytes(path, bytes);
    return orbicab::PathText(path);
  }
  std::string Dir(const std::string& name) const { return orbicab::PathText(root_ / name); }

  static Result Run(std::vector<std::string> args, bool terminal = false) {
    return orbicabrun::Run(args, terminal);
  }

  static std::vector<std::string> Tree(const fs::path& dir) { return tempdir::Tree(dir); }

  fs::path root_;
};

// ---- Escaping ---------------------------------------------------------------------------------

TEST(OrbicabShownText, EscapesForTerminalsAndJson) {
  struct Case {
    const char* text;
    const char* shownText;    // ShownText: host paths
    const char* shownName;    // ShownName: names as written, '/' between directories
    const char* shownStored;  // ShownStored: stored bytes, '\' doubled
    const char* json;
  } cases[] = {
      {"plain.txt", "plain.txt", "plain.txt", "plain.txt", "\"plain.txt\""},
      {"Dir\\a.txt", "Dir\\a.txt", "Dir/a.txt", "Dir\\\\a.txt", "\"Dir\\\\a.txt\""},
      {"Dir/a\\b", "Dir/a\\b", "Dir/a/b", "Dir/a\\\\b", "\"Dir/a\\\\b\""},
      {"\x1b[31m", "\\033[31m", "\\033[31m", "\\033[31m", "\"\\u001b[31m\""},
      {"a\nb\tc\r", "a\\nb\\tc\\r", "a\\nb\\tc\\r", "a\\nb\\tc\\r", "\"a\\nb\\tc\\r\""},
      {"\x01\x7f\x07", "\\001\\177\\a", "\\001\\177\\a", "\\001\\177\\a",
       "\"\\u0001\\u007f\\u0007\""},
      {"q\"", "q\"", "q\"", "q\"", "\"q\\\"\""},
      {"caf\xe9", "caf\\xe9", "caf\\xe9", "caf\\xe9", "\"caf\xEF\xBF\xBD\""},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J",
       "\"\\u009b"
       "2J\""},  // C1 CSI
      {"\xe8\xa1\xa8", "\xe8\xa1\xa8", "\xe8\xa1\xa8", "\xe8\xa1\xa8", "\"\xe8\xa1\xa8\""},  // kept
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", "\\xc0\\xaf",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xe8\xa1", "\\xe8\\xa1", "\\xe8\\xa1", "\\xe8\\xa1",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut short
      // Format characters and separators, which reorder or hide what is shown.
      {"evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe", "evil\\u202etxt.exe", "evil\\u202etxt.exe",
       "\"evil\\u202etxt.exe\""},                                        // RIGHT-TO-LEFT OVERRIDE
      {"\xe2\x80\xa8", "\\u2028", "\\u2028", "\\u2028", "\"\\u2028\""},  // LINE SEPARATOR
      {"\xe2\x80\xa9", "\\u2029", "\\u2029", "\\u2029", "\"\\u2029\""},  // PARAGRAPH SEPARATOR
      {"a\xe2\x80\x8b"
       "b",
       "a\\u200bb", "a\\u200bb", "a\\u200bb", "\"a\\u200bb\""},               // ZERO WIDTH SPACE
      {"\xef\xbb\xbfx", "\\ufeffx", "\\ufeffx", "\\ufeffx", "\"\\ufeffx\""},  // BOM
      {"\xc2\xad", "\\u00ad", "\\u00ad", "\\u00ad", "\"\\u00ad\""},           // SOFT HYPHEN
      {"\xe2\x81\xa6", "\\u2066", "\\u2066", "\\u2066", "\"\\u2066\""},       // LRI
      {"\xd8\x80", "\\u0600", "\\u0600", "\\u0600", "\"\\u0600\""},           // ARABIC NUMBER SIGN
      {"\xf3\xa0\x80\x81", "\\U000e0001", "\\U000e0001", "\\U000e0001",
       "\"\\udb40\\udc01\""},  // LANGUAGE TAG
      {"\xf3\xa0\x81\xbf", "\\U000e007f", "\\U000e007f", "\\U000e007f",
       "\"\\udb40\\udc7f\""},  // CANCEL TAG
      {"\xf0\x9d\x85\xb3", "\\U0001d173", "\\U0001d173", "\\U0001d173",
       "\"\\ud834\\udd73\""},  // MUSICAL SYMBOL BEGIN BEAM
      // Their neighbours are kept.
      {"\xe2\x80\x8a\xe2\x80\xb0\xe2\x81\xa5\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\xb0\xe2\x81\xa5\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\xb0\xe2\x81\xa5\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\xb0\xe2\x81\xa5\xef\xbb\xbe",
       "\"\xe2\x80\x8a\xe2\x80\xb0\xe2\x81\xa5\xef\xbb\xbe\""},  // U+200A, U+2030, U+2065, U+FEFE
      {"\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80", "\xf3\xa0\x82\x80",
       "\"\xf3\xa0\x82\x80\""},  // U+E0080
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orbicab::ShownText(c.text), c.shownText) << c.text;
    EXPECT_EQ(orbicab::ShownName(c.text), c.shownName) << c.text;
    EXPECT_EQ(orbicab::ShownStored(c.text), c.shownStored) << c.text;
    EXPECT_EQ(orbicab::JsonString(c.text), c.json) << c.text;
    std::string error;
    std::optional<json::Value> parsed = json::Parse(orbicab::JsonString(c.text), error);
    ASSERT_TRUE(parsed) << c.text << ": " << error;
    if (orbicab::IsValidUtf8(c.text)) {
      EXPECT_EQ(parsed->text, c.text);
    }
  }
  EXPECT_EQ(orbicab::HexBytes(std::string("caf\xe9\x00", 5)), "636166e900");
}

// ---- Character sets ---------------------------------------------------------------------------

TEST(OrbicabCharset, ConvertsOrRefuses) {
  struct Case {
    const char* charset;
    const char* bytes;
    bool converts;
    const char* utf8;
  } cases[] = {
      {"CP932", "\x95\x5c", true, "\xe8\xa1\xa8"},  // a trail byte of 0x5C
      {"932", "\x82\xa0.txt", true, "\xe3\x81\x82.txt"},
      {"shift_jis", "\x95\x5c", true, "\xe8\xa1\xa8"},
      {"CP932", "a\x81", false, ""},  // a lead byte without its trail byte
      {"WINDOWS-1251", "\xc0\xff", true, "\xd0\x90\xd1\x8f"},
      {"CP1252", "caf\xe9", true, "caf\xc3\xa9"},
      {"UTF-8", "\xc3\xa9", true, "\xc3\xa9"},
      {"UTF-8", "\xff", false, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<orbicab::NameCharset> charset = orbicab::NameCharset::Open(c.charset);
    ASSERT_TRUE(charset) << c.charset;
    std::string utf8;
    EXPECT_EQ(charset->ToUtf8(c.bytes, utf8), c.converts) << c.charset << " " << c.bytes;
    if (c.converts) {
      EXPECT_EQ(utf8, c.utf8) << c.charset;
    }
  }
  EXPECT_FALSE(orbicab::NameCharset::Open("NO-SUCH-CHARSET"));
  EXPECT_FALSE(orbicab::NameCharset::Open(""));
}

TEST(OrbicabCharset, WrittenNames) {
  std::unique_ptr<orbicab::NameCharset> cp932 = orbicab::NameCharset::Open("CP932");
  ASSERT_TRUE(cp932);
  std::string written, problem;
  // The UTF-8 mark wins over -e, and is checked.
  EXPECT_TRUE(orbicab::WrittenName("\xc3\xa9", 0xA0, cp932.get(), written, problem));
  EXPECT_EQ(written, "\xc3\xa9");
  EXPECT_FALSE(orbicab::WrittenName("a\xff", 0x80, nullptr, written, problem));
  EXPECT_TRUE(Contains(problem, "not valid UTF-8")) << problem;
  EXPECT_TRUE(orbicab::WrittenName("\x95\x5c", 0x20, cp932.get(), written, problem));
  EXPECT_EQ(written, "\xe8\xa1\xa8");
  EXPECT_FALSE(orbicab::WrittenName("a\x81", 0x20, cp932.get(), written, problem));
  EXPECT_TRUE(Contains(problem, "not valid CP932")) << problem;
  EXPECT_TRUE(orbicab::WrittenName("caf\xe9", 0x20, nullptr, written, problem));
#ifdef _WIN32
  EXPECT_EQ(written, "caf\xc3\xa9");
#else
  EXPECT_EQ(written, "caf\xe9");
#endif
}

// ---- -e on real cabinets -------------------------------------------------------------------

TEST_F(OrbicabNamesTest, ShiftJisNamesAreConvertedBeforeTheyAreSplit) {
  // dir\表.txt and あ.txt in Shift-JIS: 表 is 0x95 0x5C, whose trail byte is
  // the separator's.
  std::string cab =
      Put("sjis.cab",
          rawcab::Assemble(StoredCabinet({{"dir\\\x95\x5c.txt", 0x20}, {"\x82\xa0.txt", 0x20}})));
  Result x = Run({"extract", "-e", "CP932", "-d", Dir("out"), cab});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(Tree(root_ / "out"),
            (std::vector<std::string>{"dir", "dir/\xe8\xa1\xa8.txt", "\xe3\x81\x82.txt"}));
  EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "dir" / orbicab::PathFromUtf8("\xe8\xa1\xa8.txt")),
            Content(0));

  Result list = Run({"list", "--encoding", "932", cab});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "dir/\xe8\xa1\xa8.txt")) << list.out;

  // Without -e the stored bytes are kept (Windows reads them as
  // Windows-1252), and split where a byte is a backslash.
  Result raw = Run({"extract", "-d", Dir("raw"), cab});
  ASSERT_EQ(raw.status, 0) << raw.err;
#ifdef _WIN32
  EXPECT_EQ(Tree(root_ / "raw"),
            (std::vector<std::string>{"dir", "dir/\xe2\x80\xa2", "dir/\xe2\x80\xa2/.txt",
                                      "\xe2\x80\x9a\xc2\xa0.txt"}));
#else
  EXPECT_EQ(Tree(root_ / "raw"),
            (std::vector<std::string>{"dir", "dir/\x95", "dir/\x95/.txt", "\x82\xa0.txt"}));
#endif
}

TEST(OrbicabCharset, ABackslashOrTildeByteAloneIsReadAsWindowsReadsIt) {
  // 表\~1.txt: 表 is 95 5C, then the separator and a short name's tilde.
  // iconv's own Shift_JIS gives YEN SIGN and OVERLINE for the two bytes;
  // Windows' code page 932 gives '\' and '~'.
  const std::string sjis = "\x95\x5c\x5c~1.txt";
  const std::string windows = "\xe8\xa1\xa8\\~1.txt";
  for (const char* name : {"SHIFT_JIS", "shift_jis", "Shift-JIS", "SJIS", "sjis", "MS_KANJI",
                           "ms_kanji", "csShiftJIS", "CSSHIFTJIS", "CP932", "932", "Windows-31J"}) {
    std::unique_ptr<orbicab::NameCharset> charset = orbicab::NameCharset::Open(name);
    ASSERT_TRUE(charset) << name;
    std::string utf8;
    EXPECT_TRUE(charset->ToUtf8(sjis, utf8)) << name;
    EXPECT_EQ(utf8, windows) << name;
    // A character of Windows' table that iconv's Shift_JIS lacks: CIRCLED DIGIT ONE.
    EXPECT_TRUE(charset->ToUtf8("\x87\x40", utf8)) << name;
    EXPECT_EQ(utf8, "\xe2\x91\xa0") << name;
  }
  // Johab (Windows' code page 1361): iconv's table gives WON SIGN for 0x5C
  // alone, and 0x5C is also a trail byte (D1 5C is U+D5FE).
  for (const char* name : {"JOHAB", "johab", "CP1361", "1361"}) {
    std::unique_ptr<orbicab::NameCharset> charset = orbicab::NameCharset::Open(name);
    ASSERT_TRUE(charset) << name;
    std::string utf8;
    EXPECT_TRUE(charset->ToUtf8("\xd0\x65\x5c\xd1\x5c~.txt", utf8)) << name;
    EXPECT_EQ(utf8, "\xed\x95\x9c\\\xed\x97\xbe~.txt") << name;
  }
#ifndef _WIN32
  // Shift_JIS with JIS X 0213, which Windows has no code page for: its
  // double-byte characters as iconv reads them, the two bytes alone as
  // Windows would.
  std::unique_ptr<orbicab::NameCharset> x0213 = orbicab::NameCharset::Open("SHIFT_JISX0213");
  ASSERT_TRUE(x0213);
  std::string utf8;
  EXPECT_TRUE(x0213->ToUtf8(sjis, utf8));
  EXPECT_EQ(utf8, windows);
#endif
}

TEST_F(OrbicabNamesTest, EveryNameOfShiftJisGivesTheSameTree) {
  std::string cab =
      Put("sjis.cab", rawcab::Assemble(StoredCabinet({{"\x95\x5c\x5c"
                                                       "A.txt",
                                                       0x20},
                                                      {"PROGRA~1\\\x95\x5c.txt", 0x20}})));
  for (const char* name : {"SHIFT_JIS", "Shift_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI", "CSSHIFTJIS",
                           "csShiftJIS", "CP932"}) {
    fs::remove_all(root_ / "out");
    Result x = Run({"extract", "-e", name, "-d", Dir("out"), cab});
    ASSERT_EQ(x.status, 0) << name << ": " << x.err;
    EXPECT_EQ(Tree(root_ / "out"),
              (std::vector<std::string>{"PROGRA~1", "PROGRA~1/\xe8\xa1\xa8.txt", "\xe8\xa1\xa8",
                                        "\xe8\xa1\xa8/A.txt"}))
        << name;
    Result list = Run({"list", "-e", name, cab});
    EXPECT_TRUE(Contains(list.out, "  \xe8\xa1\xa8/A.txt\n")) << name << "\n" << list.out;
  }
}

TEST_F(OrbicabNamesTest, NamesThatDoNotConvertAreErrorsNamingTheFile) {
  std::string cab = Put(
      "bad.cab",
      rawcab::Assemble(StoredCabinet(
          {{"good.txt", 0x20}, {"bad\x81", 0x20}, {"\xff\xfe.txt", 0xA0}, {"after.txt", 0x20}})));
  const std::string notCp932 = "'bad\\x81': the name is not valid CP932";
  const std::string notUtf8 =
      "'\\xff\\xfe.txt': the name is marked as UTF-8 but is not valid UTF-8";

  Result x = Run({"extract", "-e", "CP932", "-d", Dir("out"), cab});
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(Contains(x.err, cab + ": " + notCp932)) << x.err;
  EXPECT_TRUE(Contains(x.err, notUtf8)) << x.err;
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"after.txt", "good.txt"}));
  EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "after.txt"), Content(3));

  Result t = Run({"test", "-e", "CP932", cab});
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(Contains(t.out, "2 files OK")) << t.out;
  EXPECT_TRUE(Contains(t.err, notCp932)) << t.err;

  Result list = Run({"list", "-e", "CP932", cab});
  EXPECT_EQ(list.status, 1);
  EXPECT_TRUE(Contains(list.out, "4 files")) << list.out;
  EXPECT_TRUE(Contains(list.err, notCp932)) << list.err;
  EXPECT_TRUE(Contains(list.err, notUtf8)) << list.err;

  // A file left out by -F is no error; a name marked UTF-8 is checked
  // with or without -e.
  Result filtered = Run({"test", "-e", "CP932", "-F", "good*", cab});
  EXPECT_EQ(filtered.status, 0) << filtered.err;
  Result plain = Run({"test", cab});
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(Contains(plain.out, "3 files OK")) << plain.out;
  EXPECT_TRUE(Contains(plain.err, notUtf8)) << plain.err;
}

// ---- Names shown safely ---------------------------------------------------------------------

TEST_F(OrbicabNamesTest, ControlCharactersAreEscapedInMessagesAndTerminalListings) {
  const std::string evil = "e\x1b[2J\n.txt";
  rawcab::Cabinet c = StoredCabinet({{"tab\there.txt", 0x20}, {"fine.txt", 0x20}});
  rawcab::Folder damaged = rawcab::StoredFolder({Content(5)});
  damaged.blocks[0].csum = 0x12345678;  // a wrong checksum: the file cannot be decoded
  c.folders.push_back(damaged);
  c.files.push_back(FileAt(evil, 15, 0, 1));
  std::string cab = Put("evil.cab", rawcab::Assemble(c));

  Result t = Run({"test", cab});
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(
      Contains(t.err, "'e\\033[2J\\n.txt': " + std::string(CabErrorMessage(CabErrorDamaged))))
      << t.err;
  EXPECT_FALSE(Contains(t.err, "\x1b")) << t.err;
  // Every line of the messages is a message of its own.
  std::istringstream lines(t.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.rfind("orbicab: ", 0), 0u) << line;

  Result piped = Run({"list", cab});
  EXPECT_TRUE(Contains(piped.out, evil)) << piped.out;  // a pipe gets the name as it is
  Result shown = Run({"list", cab}, true);
  EXPECT_TRUE(Contains(shown.out, "e\\033[2J\\n.txt")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "tab\\there.txt")) << shown.out;
  EXPECT_FALSE(Contains(shown.out, "\x1b")) << shown.out;

  Result x = Run({"extract", "-d", Dir("out"), cab}, true);
  EXPECT_EQ(x.status, 1);
  EXPECT_FALSE(Contains(x.out, "\x1b")) << x.out;
  EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "fine.txt"), Content(1));
#ifdef _WIN32
  // Windows forbids control characters in names: the file is refused,
  // named as it is stored.
  EXPECT_TRUE(Contains(x.err, "'tab\\there.txt'")) << x.err;
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"fine.txt"}));
#else
  // The file on disk keeps its stored name.
  EXPECT_TRUE(Contains(x.out, "tab\\there.txt")) << x.out;
  EXPECT_EQ(tempdir::ReadBytes(root_ / "out" / "tab\there.txt"), Content(0));
  EXPECT_EQ(Tree(root_ / "out"), (std::vector<std::string>{"fine.txt", "tab\there.txt"}));
#endif
}

json::Value ParsedOrFail(const std::string& text);

TEST_F(OrbicabNamesTest, NamesAreShownWithSlashesAndPatternsTakeEitherSeparator) {
  std::string cab =
      Put("dirs.cab", rawcab::Assemble(StoredCabinet({{"docs\\a.txt", 0x20},
                                                      {"docs/sub\\b.txt", 0x20},
                                                      {"top.txt", 0x20},
                                                      {"evil\xe2\x80\xaetxt.exe", 0xA0}})));
  for (bool terminal : {false, true}) {
    Result list = Run({"list", cab}, terminal);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "  docs/a.txt\n")) << list.out;
    EXPECT_TRUE(Contains(list.out, "  docs/sub/b.txt\n")) << list.out;
    EXPECT_FALSE(Contains(list.out, "docs\\")) << list.out;
    // The override would show the name as "evilexe.txt" on a terminal.
    EXPECT_TRUE(Contains(list.out, terminal ? "  evil\\u202etxt.exe\n" : "evil\xe2\x80\xae"))
        << list.out;
  }
  for (const char* pattern : {"docs/a*", "docs\\a*", "DOCS\\A.TXT", "*/sub/b.txt", "*\\b.txt"}) {
    Result picked = Run({"list", "-F", pattern, cab});
    EXPECT_EQ(picked.status, 0) << picked.err;
    EXPECT_TRUE(Contains(picked.out, "  1 file, ")) << pattern << "\n" << picked.out;
  }
  Result json = Run({"list", "--json", cab});
  json::Value doc = ParsedOrFail(json.out);
  const json::Value& files = doc["cabinets"][0]["files"];
  ASSERT_EQ(files.size(), 4u) << json.out;
  EXPECT_EQ(files[1]["name"].text, "docs/sub/b.txt");
  EXPECT_EQ(files[1]["stored"].text, "docs/sub\\b.txt");

  Result x = Run({"extract", "-d", Dir("out"), cab});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(Tree(root_ / "out"),
            (std::vector<std::string>{"docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt",
                                      "evil\xe2\x80\xaetxt.exe", "top.txt"}));
  // Messages escape the override even where the listing goes to a pipe.
  Result refused =
      Run({"extract", "-d", Dir("out2"),
           Put("bad.cab", rawcab::Assemble(StoredCabinet({{"..\\up\xe2\x80\xae.txt", 0xA0}})))});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "refusing to extract '../up\\u202e.txt'")) << refused.err;
}

// ---- list --json ----------------------------------------------------------------------------

json::Value ParsedOrFail(const std::string& text) {
  std::string error;
  std::optional<json::Value> value = json::Parse(text, error);
  EXPECT_TRUE(value) << error << "\n" << text;
  // Safe on a terminal as well: no control character but the line breaks.
  for (char c : text)
    EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\n')
        << static_cast<int>(c);
  return value.value_or(json::Value{});
}

TEST_F(OrbicabNamesTest, ListJsonHoldsTheSetFoldersAndFiles) {
  rawcab::Cabinet c;
  c.setID = 0x1234;
  c.iCabinet = 1;
  c.prevCabinet = "prev\xe9.cab";
  c.prevDisk = "Disk 1";
  c.nextCabinet = "next.cab";
  c.nextDisk = "Disk 3";
  c.folders.push_back(rawcab::StoredFolder({Content(0), Content(1), Content(2)}));
  rawcab::Folder lzx;  // a listing decodes nothing: the block needs no meaning
  lzx.typeCompress = 0x1003;
  lzx.blocks = {rawcab::StoredBlock(Content(3)), rawcab::StoredBlock(Content(4))};
  c.folders.push_back(lzx);
  c.files = {FileAt("cont.bin", 10, 0, 0xFFFD),       FileAt("Dir\\caf\xe9.txt", 11, 10, 0, 0x21),
             FileAt("\xce\xb1.txt", 12, 21, 0, 0xA0), FileAt("bad\xff", 13, 0, 1, 0x80),
             FileAt("e\x1b\n", 14, 13, 1, 0x66),      FileAt("tail.bin", 15, 27, 0xFFFE)};
  std::string cab = Put("set2.cab", rawcab::Assemble(c));

  Result r = Run({"list", "--json", cab});
  EXPECT_EQ(r.status, 1);  // the name marked UTF-8 that is not
  EXPECT_TRUE(Contains(r.err, "'bad\\xff'")) << r.err;
  json::Value doc = ParsedOrFail(r.out);
  ASSERT_EQ(doc["cabinets"].size(), 1u) << r.out;
  const json::Value& cabinet = doc["cabinets"][0];
  EXPECT_EQ(cabinet["file"].text, cab);
  EXPECT_EQ(cabinet["offset"].number, 0);
  EXPECT_FALSE(cabinet["embedded"].boolean);
  EXPECT_EQ(cabinet["setID"].number, 0x1234);
  EXPECT_EQ(cabinet["iCabinet"].number, 1);
  EXPECT_EQ(cabinet["cbCabinet"].number, static_cast<double>(fs::file_size(cab)));
  EXPECT_EQ(cabinet["hasReserve"].kind, json::Value::kBool);
  EXPECT_EQ(cabinet["previous"]["disk"].text, "Disk 1");
#ifdef _WIN32
  EXPECT_EQ(cabinet["previous"]["cabinet"].text, "prev\xc3\xa9.cab");
#else
  EXPECT_EQ(cabinet["previous"]["cabinet"].text, "prev\xEF\xBF\xBD.cab");
  EXPECT_EQ(cabinet["previous"]["cabinetHex"].text, "70726576e92e636162");
#endif
  EXPECT_EQ(cabinet["next"]["cabinet"].text, "next.cab");
  EXPECT_EQ(cabinet["next"]["disk"].text, "Disk 3");

  const json::Value& folders = cabinet["folders"];
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]["method"].text, "none");
  EXPECT_EQ(folders[0]["window"].kind, json::Value::kNull);
  EXPECT_EQ(folders[0]["blocks"].number, 1);
  EXPECT_EQ(folders[1]["method"].text, "LZX");
  EXPECT_EQ(folders[1]["typeCompress"].number, 0x1003);
  EXPECT_EQ(folders[1]["window"].number, 16);
  EXPECT_EQ(folders[1]["blocks"].number, 2);

  const json::Value& files = cabinet["files"];
  ASSERT_EQ(files.size(), 6u);
  struct Expected {
    const char* name;  // null: no name can be written
    const char* stored;
    const char* storedHex;  // null: the stored bytes are UTF-8
    double size, folder, iFolder;
    bool fromPrevious, toNext;
    std::vector<std::string> attributes;
  } expected[] = {
    {"cont.bin", "cont.bin", nullptr, 10, 0, 0xFFFD, true, false, {"archive"}},
#ifdef _WIN32
    {"Dir/caf\xc3\xa9.txt",
#else
    {"Dir/caf\xEF\xBF\xBD.txt",
#endif
     "Dir\\caf\xEF\xBF\xBD.txt",
     "4469725c636166e92e747874",
     11,
     0,
     0,
     false,
     false,
     {"readOnly", "archive"}},
    {"\xce\xb1.txt", "\xce\xb1.txt", nullptr, 12, 0, 0, false, false, {"archive", "nameIsUtf8"}},
    {nullptr, "bad\xEF\xBF\xBD", "626164ff", 13, 1, 1, false, false, {"nameIsUtf8"}},
    {"e\x1b\n",
     "e\x1b\n",
     nullptr,
     14,
     1,
     1,
     false,
     false,
     {"hidden", "system", "archive", "runAfterExtract"}},
    {"tail.bin", "tail.bin", nullptr, 15, 1, 0xFFFE, false, true, {"archive"}},
  };
  for (size_t i = 0; i < 6; ++i) {
    const json::Value& f = files[i];
    const Expected& e = expected[i];
    if (e.name) {
      EXPECT_EQ(f["name"].text, e.name) << i;
    } else {
      EXPECT_EQ(f["name"].kind, json::Value::kNull) << i;
      EXPECT_TRUE(Contains(f["nameError"].text, "UTF-8")) << i;
    }
    EXPECT_EQ(f["stored"].text, e.stored) << i;
    if (e.storedHex)
      EXPECT_EQ(f["storedHex"].text, e.storedHex) << i;
    else
      EXPECT_EQ(f["storedHex"].kind, json::Value::kMissing) << i;
    EXPECT_EQ(f["size"].number, e.size) << i;
    EXPECT_EQ(f["folder"].number, e.folder) << i;
    EXPECT_EQ(f["iFolder"].number, e.iFolder) << i;
    EXPECT_EQ(f["continuedFromPrevious"].boolean, e.fromPrevious) << i;
    EXPECT_EQ(f["continuesInNext"].boolean, e.toNext) << i;
    EXPECT_EQ(f["date"].text, "2025-01-01T12:00:00") << i;
    std::vector<std::string> attributes;
    for (const json::Value& a : f["attributes"].items) attributes.push_back(a.text);
    EXPECT_EQ(attributes, e.attributes) << i;
  }
  EXPECT_EQ(files[4]["attribs"].number, 0x66);
  // Neither cabinet of the set around it is there, and one name is bad.
  ASSERT_EQ(cabinet["errors"].size(), 3u) << r.out;
  // (Windows reads the stored name as Windows-1252.)
  EXPECT_TRUE(Contains(cabinet["errors"][0].text, "the previous cabinet of the set, 'prev"))
      << r.out;
  EXPECT_TRUE(Contains(cabinet["errors"][0].text, ".cab', is missing")) << r.out;
  EXPECT_EQ(cabinet["errors"][1].text, "the next cabinet of the set, 'next.cab', is missing")
      << r.out;
  EXPECT_TRUE(Contains(cabinet["errors"][2].text, "bad\\xff")) << r.out;
  EXPECT_EQ(doc["errors"].size(), 0u) << r.out;

  // -F picks the files; -e converts the names without the UTF-8 mark and
  // leaves the stored bytes as they are.
  Result picked = Run({"list", "--json", "-e", "CP1252", "-F", "dir*", cab});
  // Only the set is incomplete now: next.cab is not there.
  EXPECT_EQ(picked.status, 1);
  EXPECT_TRUE(Contains(picked.err, "'next.cab', is missing")) << picked.err;
  EXPECT_FALSE(Contains(picked.err, "bad")) << picked.err;
  json::Value pickedDoc = ParsedOrFail(picked.out);
  const json::Value& only = pickedDoc["cabinets"][0]["files"];
  ASSERT_EQ(only.size(), 1u) << picked.out;
  EXPECT_EQ(only[0]["name"].text, "Dir/caf\xc3\xa9.txt");
  EXPECT_EQ(only[0]["nameHex"].kind, json::Value::kMissing);
  EXPECT_EQ(only[0]["storedHex"].text, "4469725c636166e92e747874");
  EXPECT_EQ(pickedDoc["cabinets"][0]["previous"]["cabinet"].text, "prev\xc3\xa9.cab");
}

TEST_F(OrbicabNamesTest, ListJsonStaysValidWhateverFails) {
  // Two cabinets from the writer inside a program, a file that holds none,
  // and a cut cabinet.
  std::vector<uint8_t> first = cabwriter::WriteSingleCabinet(
      {stamped::Entry("one.txt", Content(0))}, cabwriter::Method{cabwriter::Method::Mszip});
  std::vector<uint8_t> second = cabwriter::WriteSingleCabinet(
      {stamped::Entry("two.txt", Content(1))}, cabwriter::Method{cabwriter::Method::Mszip});
  std::vector<uint8_t> program(3000, 'x');
  const size_t secondAt = program.size() + first.size() + 100;
  program.insert(program.end(), first.begin(), first.end());
  program.insert(program.end(), 100, 'y');
  program.insert(program.end(), second.begin(), second.end());
  std::string setup = Put("setup.exe", program);
  std::string junk = Put("junk.bin", std::vector<uint8_t>(500, 'z'));
  std::vector<uint8_t> cut(first.begin(), first.begin() + 60);
  std::string broken = Put("cut.cab", cut);

  Result r = Run({"list", "--json", setup, junk, broken});
  EXPECT_EQ(r.status, 1);
  json::Value doc = ParsedOrFail(r.out);
  const json::Value& cabinets = doc["cabinets"];
  ASSERT_GE(cabinets.size(), 2u) << r.out;
  EXPECT_TRUE(cabinets[0]["embedded"].boolean);
  EXPECT_EQ(cabinets[0]["offset"].number, 3000);
  EXPECT_EQ(cabinets[0]["files"][0]["name"].text, "one.txt");
  EXPECT_EQ(cabinets[0]["files"][0]["date"].text, "2006-09-01T22:38:36");
  EXPECT_EQ(cabinets[0]["folders"][0]["method"].text, "MSZIP");
  EXPECT_EQ(cabinets[1]["offset"].number, static_cast<double>(secondAt));
  EXPECT_EQ(cabinets[1]["files"][0]["name"].text, "two.txt");
  // The cut cabinet, when it is read at all, reports what failed.
  for (size_t i = 2; i < cabinets.size(); ++i) EXPECT_GE(cabinets[i]["errors"].size(), 1u) << r.out;

  // The file without a cabinet is in the document's own errors.
  ASSERT_EQ(doc["errors"].size(), 1u) << r.out;
  EXPECT_EQ(doc["errors"][0]["file"].text, junk);
  EXPECT_EQ(doc["errors"][0]["message"].text, "not a cabinet, and no cabinet found inside it");

  Result none = Run({"list", "--json", junk});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(ParsedOrFail(none.out)["cabinets"].kind, json::Value::kArray) << none.out;
  EXPECT_EQ(ParsedOrFail(none.out)["cabinets"].size(), 0u) << none.out;
  EXPECT_EQ(ParsedOrFail(none.out)["errors"].size(), 1u) << none.out;
}

TEST_F(OrbicabNamesTest, ListJsonHoldsWhatIsWrongWithTheInputs) {
  // A header with a file but no folder; a set whose second cabinet is not
  // there, and one whose second cabinet is not a cabinet; a missing file.
  std::vector<uint8_t> noFolders(100, 0);
  const uint8_t header[] = {'M', 'S', 'C', 'F', 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0,
                            0,   44,  0,   0,   0, 0, 0, 0, 0,   3, 1, 0, 0, 1, 0};
  std::copy(std::begin(header), std::end(header), noFolders.begin());
  std::string bare = Put("bare.cab", noFolders);
  rawcab::Cabinet first = StoredCabinet({{"one.txt", 0x20}});
  first.nextCabinet = "two.cab";
  first.nextDisk = "";
  std::string set = Put("one.cab", rawcab::Assemble(first));
  first.nextCabinet = "junk.cab";
  std::string toJunk = Put("tojunk.cab", rawcab::Assemble(first));
  std::string junk = Put("junk.cab", std::vector<uint8_t>(300, 'j'));
  std::string missing = Dir("in/none.cab");
  struct Case {
    std::string input;
    size_t cabinets;
    std::string cabinetError;  // in the last cabinet's "errors"
    std::string file, error;   // in the document's "errors"
  } cases[] = {
      {bare, 1, "damaged cabinet header: it has files but no folders", "", ""},
      {set, 1, "the next cabinet of the set, 'two.cab', is missing", "", ""},
      {toJunk, 1, "", junk, "not a cabinet, but named as the next cabinet of " + toJunk},
      {missing, 0, "", missing, "cannot open it: No such file or directory"},
  };
  for (const Case& c : cases) {
    Result r = Run({"list", "--json", c.input});
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_TRUE(Contains(r.err, c.cabinetError + c.error)) << r.err;
    json::Value doc = ParsedOrFail(r.out);
    ASSERT_EQ(doc["cabinets"].size(), c.cabinets) << r.out;
    if (!c.cabinetError.empty()) {
      const json::Value& errors = doc["cabinets"][c.cabinets - 1]["errors"];
      EXPECT_TRUE(std::any_of(errors.items.begin(), errors.items.end(), [&](const json::Value& e) {
        return e.text == c.cabinetError;
      })) << r.out;
    }
    if (c.error.empty()) {
      EXPECT_EQ(doc["errors"].size(), 0u) << r.out;
    } else {
      ASSERT_EQ(doc["errors"].size(), 1u) << r.out;
      EXPECT_EQ(doc["errors"][0]["file"].text, c.file) << r.out;
      EXPECT_EQ(doc["errors"][0]["message"].text, c.error) << r.out;
    }
  }
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1,\"a\":2}", "\"\x01\"", "\"\xff\"", "01",
                          "[1] x", "{'a':1}", "\"\\ud800\"", "\"\\x41\"", "nul"}) {
    std::string error;
    EXPECT_FALSE(json::Parse(bad, error)) << bad;
  }
  std::string error;
  std::optional<json::Value> v =
      json::Parse(" {\"a\": [1, -2.5e1, true, null], \"b\": \"\\u00e9\\ud83d\\ude00\"} ", error);
  ASSERT_TRUE(v) << error;
  EXPECT_EQ((*v)["a"][1].number, -25);
  EXPECT_EQ((*v)["b"].text, "\xc3\xa9\xf0\x9f\x98\x80");
}

}  // namespace
