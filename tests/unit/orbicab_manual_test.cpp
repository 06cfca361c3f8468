// orbicab_manual_test.cpp: the manual page (docs/orbicab.1) and
// `orbicab --help` name the same options and the same commands, give the
// same synopses and, option by option, the same defaults; and the commands
// take exactly the options their synopses show.
//
// Options are the words that start with one dash and a letter or two dashes
// and a word ("-F", "--folder-size"), where a word may start.  The roff
// source is read with its escaped dashes and font changes taken out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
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

// ---- Synopses, sections and defaults ------------------------------------------------------

std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A roff line of ManualText() as it reads: ".B a b" gives "a b"; the
// alternating macros (.BR, .IR, ...) join their arguments without spaces;
// "\&" is nothing; other lines are text.
std::string Rendered(const std::string& line) {
  std::string text = line;
  for (size_t at; (at = text.find("\\&")) != std::string::npos;) text.erase(at, 2);
  if (text.empty() || text[0] != '.') return text;
  size_t space = text.find(' ');
  std::string macro = text.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  std::vector<std::string> args;
  if (space != std::string::npos) {
    std::string current;
    bool quoted = false, any = false;
    for (size_t i = space + 1; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any || !current.empty()) args.push_back(current);
        current.clear();
        any = false;
      } else {
        current += c;
      }
    }
    if (any || !current.empty()) args.push_back(current);
  }
  std::string out;
  const bool alternating = macro.size() == 2 && macro != "SH" && macro != "SS" && macro != "TP" &&
                           macro != "PP" && macro != "RS" && macro != "RE" && macro != "EX" &&
                           macro != "EE" && macro != "SY" && macro != "YS" && macro != "TH";
  for (size_t i = 0; i < args.size(); ++i) out += (i == 0 || alternating ? "" : " ") + args[i];
  return out;
}

// "orbicab list [-F PATTERN]... CABINET..." for each synopsis of --help.
std::vector<std::string> HelpSynopses() {
  std::vector<std::string> synopses;
  for (const std::string& line : Lines(HelpText())) {
    if (line.empty()) break;
    std::string text = line.rfind("usage: ", 0) == 0 ? line.substr(7) : line;
    size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos && text.compare(start, 8, "orbicab ") == 0)
      synopses.push_back(Squeezed(text));
    else if (!synopses.empty())
      synopses.back() = Squeezed(synopses.back() + " " + text);
  }
  return synopses;
}

std::vector<std::string> ManualSynopses() {
  std::vector<std::string> synopses;
  bool inside = false;
  for (const std::string& line : Lines(ManualText())) {
    if (line.rfind(".SY ", 0) == 0) {
      synopses.push_back(line.substr(4));
      inside = true;
    } else if (line == ".YS") {
      inside = false;
    } else if (inside) {
      synopses.back() = Squeezed(synopses.back() + " " + Rendered(line));
    }
  }
  return synopses;
}

// The entries of the option sections ("Options of extract", "Other
// options"): each entry's options, and its default when it names one.
struct Entry {
  std::string options;  // as Joined() gives them
  std::string defaultText;
  bool operator==(const Entry& o) const {
    return options == o.options && defaultText == o.defaultText;
  }
};
using Sections = std::map<std::string, std::vector<Entry>>;

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.options << " | default: " << e.defaultText << "}";
}

// The text after `lead` up to the first of `ends`, whitespace squeezed.
std::string After(const std::string& text, const std::string& lead, const std::string& ends) {
  size_t at = text.find(lead);
  if (at == std::string::npos) return "";
  at += lead.size();
  size_t end = text.find_first_of(ends, at);
  std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return Squeezed(value);
}

Sections HelpSections() {
  Sections sections;
  std::string section;
  std::vector<std::string> bodies;
  auto close = [&] {
    for (const std::string& body : bodies) {
      size_t firstLine = body.find('\n');
      sections[section].push_back(
          Entry{Joined(OptionsIn(body.substr(0, firstLine))), After(body, "(default: ", ")")});
    }
    bodies.clear();
  };
  for (const std::string& line : Lines(HelpText())) {
    bool heading =
        (line.rfind("Options of ", 0) == 0 || line == "Other options:") && line.back() == ':';
    if (heading) {
      close();
      section = line.substr(0, line.size() - 1);
    } else if (section.empty()) {
      continue;
    } else if (line.rfind("  -", 0) == 0) {
      bodies.push_back(line + "\n");
    } else if (line.rfind("   ", 0) == 0 && !bodies.empty()) {
      bodies.back() += line + "\n";
    } else {
      close();
      if (line.empty()) section.clear();
    }
  }
  close();
  return sections;
}

Sections ManualSections() {
  Sections sections;
  std::string section;
  std::vector<std::string> lines = Lines(ManualText());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(".SH", 0) == 0) {
      section.clear();
    } else if (line.rfind(".SS ", 0) == 0) {
      section = line.substr(4);
    } else if (line == ".TP" && !section.empty() && i + 1 < lines.size()) {
      std::string tag = Rendered(lines[++i]), body;
      for (; i + 1 < lines.size() && lines[i + 1].rfind(".TP", 0) != 0 &&
             lines[i + 1].rfind(".SS", 0) != 0 && lines[i + 1].rfind(".SH", 0) != 0 &&
             lines[i + 1].rfind(".PP", 0) != 0;
           ++i)
        body += Rendered(lines[i + 1]) + "\n";
      // A sentence ends at a full stop before a space or the entry's end.
      std::string defaultText = After(Squeezed(body) + " ", "The default is ", ";");
      size_t stop = defaultText.find(". ");
      if (stop == std::string::npos && !defaultText.empty() && defaultText.back() == '.')
        stop = defaultText.size() - 1;
      if (stop != std::string::npos) defaultText.erase(stop);
      sections[section].push_back(Entry{Joined(OptionsIn(tag)), defaultText});
    }
  }
  return sections;
}

TEST(OrbicabManual, SynopsesAgreeWithTheHelp) {
  std::vector<std::string> help = HelpSynopses(), manual = ManualSynopses();
  ASSERT_EQ(help.size(), 5u) << ::testing::PrintToString(help);
  EXPECT_EQ(help, manual);
  EXPECT_EQ(help[0], "orbicab list [-F PATTERN]... [-e CHARSET] [--json] CABINET...");
}

TEST(OrbicabManual, OptionSectionsAndDefaultsAgreeWithTheHelp) {
  Sections help = HelpSections(), manual = ManualSections();
  for (const char* name : {"Options of list, test and extract", "Options of extract",
                           "Options of create", "Other options"}) {
    EXPECT_FALSE(help[name].empty()) << name;
    EXPECT_EQ(help[name], manual[name]) << name;
  }
  EXPECT_EQ(help.size(), manual.size());
  // The reading itself: defaults are found where they are given.
  const std::vector<Entry>& create = help["Options of create"];
  ASSERT_FALSE(create.empty());
  EXPECT_EQ(create.front(), (Entry{" --method -m", "mszip"}));
  EXPECT_EQ(manual["Options of extract"].front(),
            (Entry{" --directory -d", "the current directory"}));
}

// Each command takes the options its synopsis shows (in either spelling of
// the help's entry), and refuses the others as belonging to other commands.
TEST(OrbicabManual, CommandsTakeTheOptionsOfTheirSynopses) {
  std::vector<std::string> synopses = HelpSynopses();
  ASSERT_EQ(synopses.size(), 5u);
  Sections help = HelpSections();
  const char* commands[] = {"list", "test", "extract", "create"};
  for (size_t c = 0; c < 4; ++c) {
    std::set<std::string> shown = OptionsIn(synopses[c].substr(synopses[c].find(' ') + 1));
    for (const auto& [section, entries] : help) {
      if (section == "Other options") continue;
      for (const Entry& entry : entries) {
        std::set<std::string> names = OptionsIn(entry.options);
        bool inSynopsis = false;
        for (const std::string& n : names) inSynopsis = inSynopsis || shown.count(n) != 0;
        for (const std::string& n : names) {
          std::ostringstream out, err;
          orbicab::Options options;
          orbicab::ParseArguments({commands[c], n, "1", "a", "b"}, options, out, err);
          bool refused = err.str().find("belongs to") != std::string::npos ||
                         err.str().find("unknown option") != std::string::npos;
          EXPECT_EQ(refused, !inSynopsis) << commands[c] << " " << n << ": " << err.str();
        }
      }
    }
  }
}

}  // namespace
