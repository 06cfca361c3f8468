// orbicab_manual_test.cpp: the manual page (docs/orbicab.1) and
// `orbicab --help` name the same options and the same commands.
//
// Options are the words that start with one dash and a letter or two dashes
// and a word ("-F", "--folder-size"), where a word may start.  The roff
// source is read with its escaped dashes and font changes taken out.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "cli/orbicab.h"
#include "tests/support/temp_dir.h"

namespace {

std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  for (size_t i = 0; i < text.size(); ++i) {
    bool wordStart = i == 0 || std::string(" \t\n[(,|").find(text[i - 1]) != std::string::npos;
    if (!wordStart || text[i] != '-') continue;
    size_t end = i + 1;
    bool isLong = end < text.size() && text[end] == '-';
    if (isLong) ++end;
    size_t nameStart = end;
    while (end < text.size() && (isalpha(static_cast<unsigned char>(text[end])) ||
                                 (isLong && text[end] == '-' && end > nameStart)))
      ++end;
    size_t length = end - nameStart;
    if ((isLong && length >= 2) || (!isLong && length == 1))
      options.insert(text.substr(i, end - i));
  }
  return options;
}

// The page's text with "\-" as "-", and "\fB", "\fI", "\fR", "\fP" removed.
std::string ManualText() {
  std::string source = tempdir::ReadText(ORBIVANE_SOURCE_DIR "/docs/orbicab.1");
  std::string text;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (source[i] == '\\' && i + 2 < source.size() && source[i + 1] == 'f') {
      i += 2;
    } else {
      text += source[i];
    }
  }
  return text;
}

std::string HelpText() {
  std::ostringstream out, err;
  EXPECT_EQ(orbicab::Run({"--help"}, out, err, false), 0);
  return out.str();
}

std::string Joined(const std::set<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += " " + w;
  return text;
}

TEST(OrbicabManual, OptionsAgreeWithTheHelp) {
  std::string manual = ManualText();
  ASSERT_GT(manual.size(), 1000u) << "docs/orbicab.1 not found";
  std::set<std::string> inManual = OptionsIn(manual), inHelp = OptionsIn(HelpText());
  std::set<std::string> onlyInHelp, onlyInManual;
  for (const std::string& o : inHelp)
    if (!inManual.count(o)) onlyInHelp.insert(o);
  for (const std::string& o : inManual)
    if (!inHelp.count(o)) onlyInManual.insert(o);
  EXPECT_TRUE(onlyInHelp.empty()) << "in --help, not in the manual:" << Joined(onlyInHelp);
  EXPECT_TRUE(onlyInManual.empty()) << "in the manual, not in --help:" << Joined(onlyInManual);
  // Sanity of the reading itself: a few that both must have.
  for (const char* o : {"-d", "-F", "--folder-size", "--split", "--help"})
    EXPECT_TRUE(inManual.count(o) && inHelp.count(o)) << o;
}

TEST(OrbicabManual, EveryCommandHasASection) {
  std::string manual = ManualText(), help = HelpText();
  for (const char* command : {"list", "test", "extract", "create"}) {
    EXPECT_NE(help.find(std::string("orbicab ") + command), std::string::npos) << command;
    EXPECT_NE(manual.find(std::string(".B ") + command + "\n"), std::string::npos) << command;
    EXPECT_NE(manual.find(std::string(".BI ") + command + " "), std::string::npos) << command;
  }
}

TEST(OrbicabManual, OptionWordsAreFoundAsWritten) {
  EXPECT_EQ(OptionsIn("  -d DIR, --folder-size BYTES [-L] (-p) read-only a-b --x -1 ---"),
            (std::set<std::string>{"-d", "--folder-size", "-L", "-p"}));
}

}  // namespace
