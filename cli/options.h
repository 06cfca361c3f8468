// options.h: orbicab's command line: the commands, the options and their
// parsing, and the usage and help texts.
//
// One grammar serves every command: a short option takes its value attached
// or as the next argument (-j4, -j 4), a long one after '=' or as the next
// argument (--jobs=4, --jobs 4), short options without values may be bundled
// (-fq), "--" ends the options and "-" alone is an operand (standard input
// as the cabinet).
#ifndef ORBIVANE_CLI_OPTIONS_H_
#define ORBIVANE_CLI_OPTIONS_H_

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "writer/cab_writer.h"

namespace orbicab {

class NameCharset;

enum class Command { kList, kTest, kExtract, kCreate };

// What create is asked to do (create.cpp).
struct CreateOptions {
  cabwriter::Method method;
  uint64_t folderSize = 0;
  uint64_t split = 0;
  std::filesystem::path base;  // -C
  bool quiet = false;
  unsigned jobs = 0;  // 0: the processors available, at most 16
  std::string output;
  std::vector<std::string> paths;
};

struct Options {
  Command command = Command::kList;
  std::filesystem::path directory;  // empty: the current directory
  std::vector<std::string> patterns;
  bool lowercase = false;
  bool toStdout = false;
  bool progress = false;
  bool quiet = false;                    // extract -q: no line for each file, no bar
  bool keep = false;                     // -n, --keep: existing files are kept
  bool followLinks = false;              // -P: links among the directories of a name are followed
  std::shared_ptr<NameCharset> charset;  // -e: the code page of names without the UTF-8 mark
  bool json = false;                     // list --json
  bool escapeListing = false;            // standard output is a terminal: names shown escaped
  bool salvage = false;                  // -f: keep what can be decoded of damaged files
  unsigned jobs = 0;  // -j: threads for test and extract; 0: the available cores, at most 16
  std::vector<std::string> cabinets;
  CreateOptions create;
};

// Parses the arguments into `options`; returns -1 to go on, else the exit
// status: 0 after printing the help or the version asked for to `out`, 2
// (kExitUsage) for a wrong command line after one line on `err` that says
// what is wrong.
int ParseArguments(const std::vector<std::string>& args, Options& options, std::ostream& out,
                   std::ostream& err);

// A size as the options take it: digits, then optionally K, M or G (powers
// of 1024) in any case, with or without B or iB after it; "B" alone or no
// suffix is bytes.  False with `problem` set for anything else and for
// values above `max`.
bool ParseSize(const std::string& text, uint64_t max, uint64_t& value, std::string& problem);

// A compression method as -m takes it, in any case: none, mszip,
// mszip:LEVEL, quantum[:BITS], lzx[:BITS].  False with `problem` set.
bool ParseMethod(const std::string& text, cabwriter::Method& method, std::string& problem);

}  // namespace orbicab

#endif  // ORBIVANE_CLI_OPTIONS_H_
