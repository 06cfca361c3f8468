// options.h: orbicab's command line: the commands, the options and their
// parsing, and the usage and help texts.
#ifndef ORBIVANE_CLI_OPTIONS_H_
#define ORBIVANE_CLI_OPTIONS_H_

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orbicab {

class NameCharset;

enum class Command { kList, kTest, kExtract, kCreate };

struct Options {
  Command command = Command::kList;
  std::filesystem::path directory;  // empty: the current directory
  std::vector<std::string> patterns;
  bool lowercase = false;
  bool toStdout = false;
  bool progress = false;
  bool keep = false;                     // -n, --keep: existing files are kept
  bool followLinks = false;              // -P: links among the directories of a name are followed
  std::shared_ptr<NameCharset> charset;  // -e: the code page of names without the UTF-8 mark
  bool json = false;                     // list --json
  bool escapeListing = false;            // standard output is a terminal: names shown escaped
  bool salvage = false;                  // -f: keep what can be decoded of damaged files
  unsigned jobs = 0;  // -j: threads for test and extract; 0: the available cores, at most 16
  std::vector<std::string> cabinets;
  std::vector<std::string> createArguments;  // create parses its own (create.cpp)
};

// Parses the arguments into `options`; returns -1 to go on, else the exit
// status (help, version, usage error), after printing what is asked for to
// `out` or the problem and the usage to `err`.
// The usage lines, for the messages of a wrong command line.
const char* UsageText();

int ParseArguments(const std::vector<std::string>& args, Options& options, std::ostream& out,
                   std::ostream& err);

}  // namespace orbicab

#endif  // ORBIVANE_CLI_OPTIONS_H_
