// options.cpp: parses orbicab's command line (options.h) and holds the usage
// and help texts.  Touches nothing but the streams it is given.
#include "cli/options.h"

#include "cli/orbicab.h"

namespace orbicab {

namespace {

constexpr char kUsage[] =
    "usage: orbicab list CABINET...\n"
    "       orbicab test CABINET...\n"
    "       orbicab extract [-d DIR] [-F PATTERN]... [-L] [-p] CABINET...\n"
    "       orbicab create [-m METHOD] [--folder-size BYTES] [--split BYTES] [-C DIR]\n"
    "                      [-j N] [-q] OUT.cab PATH...\n"
    "       orbicab --help | --version\n";

constexpr char kHelp[] =
    "orbicab lists, tests and extracts cabinet files (.cab), including the\n"
    "cabinets carried inside other files such as setup programs, and creates\n"
    "cabinets and cabinet sets.\n"
    "\n"
    "  orbicab list CABINET...      each cabinet's folders (compression method and\n"
    "                               window) and files (size, date, time, attributes\n"
    "                               R read-only H hidden S system A archive\n"
    "                               X run after extraction, and name)\n"
    "  orbicab test CABINET...      decode every file, checking every data block\n"
    "                               checksum, and write nothing\n"
    "  orbicab extract [options] CABINET...\n"
    "  orbicab create [options] OUT.cab PATH...\n"
    "                               pack files, and directories with everything\n"
    "                               below them, into the cabinet OUT.cab\n"
    "\n"
    "Options of extract (-F also works with list and test):\n"
    "  -d DIR       extract into DIR (created as needed; default: the current\n"
    "               directory); backslashes in names make subdirectories\n"
    "  -F PATTERN   only files whose name matches the shell pattern (* ? [...]);\n"
    "               may be given several times; case is ignored\n"
    "  -L           write the names in lowercase\n"
    "  -p           write the files' bytes to standard output instead\n"
    "\n"
    "Options of create:\n"
    "  -m, --method METHOD\n"
    "               none, mszip (zlib level 5, the default), mszip:LEVEL (0..9),\n"
    "               quantum:BITS (window 2^BITS, 10..21), lzx:BITS (15..21)\n"
    "  --folder-size BYTES\n"
    "               start a new folder before a file that would take the folder\n"
    "               past BYTES of input (default 16777216; 0: one folder)\n"
    "  --split BYTES\n"
    "               write a cabinet set of cabinets of at most BYTES each, named\n"
    "               OUT1.cab, OUT2.cab, ... beside OUT.cab\n"
    "  -C DIR       read the PATHs from DIR (the stored names stay as given)\n"
    "  -j, --jobs N compress N folders at once (default: the processors, at most\n"
    "               16); the cabinet is the same whatever N\n"
    "  -q, --quiet  no progress bar\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "\n"
    "Any cabinet of a set may be given: the next cabinets named in the headers\n"
    "are followed, looked for in the same directory without regard to case.\n"
    "Files are given the stored date and time (as local time) and, when\n"
    "stored so, made read-only.  Names that would leave DIR are refused.\n"
    "create stores the PATHs as given (backslashes between directories, which\n"
    "are walked in sorted order), each file's local date and time and its\n"
    "read-only attribute; the same input gives the same bytes.  The manual\n"
    "page orbicab(1) says more.\n"
    "\n"
    "Exit status: 0 when everything was done, 1 when something failed, 2 for a\n"
    "wrong command line.\n";

}  // namespace

const char* UsageText() {
  return kUsage;
}

int ParseArguments(const std::vector<std::string>& args, Options& options, std::ostream& out,
                   std::ostream& err) {
  auto usage = [&err](const std::string& problem) {
    err << "orbicab: " << problem << "\n" << kUsage;
    return kExitUsage;
  };
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      out << kUsage << "\n" << kHelp;
      return kExitOk;
    }
    if (arg == "--version") {
      out << kVersionText;
      return kExitOk;
    }
  }
  if (args.empty()) return usage("no command given");
  const std::string& command = args[0];
  if (command == "list" || command == "l")
    options.command = Command::kList;
  else if (command == "test" || command == "t")
    options.command = Command::kTest;
  else if (command == "extract" || command == "x")
    options.command = Command::kExtract;
  else if (command == "create" || command == "c") {
    options.command = Command::kCreate;
    options.createArguments.assign(args.begin() + 1, args.end());
    return -1;
  } else
    return usage("unknown command '" + command + "'");

  bool directoryGiven = false;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.cabinets.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') return usage("unknown option '" + arg + "'");
    for (size_t k = 1; k < arg.size(); ++k) {
      char flag = arg[k];
      if (flag == 'd' || flag == 'F') {
        std::string value;
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return usage(std::string("option -") + flag + " needs a value");
        }
        if (flag == 'd') {
          if (value.empty()) return usage("option -d needs a directory");
          options.directory = std::filesystem::path(value);
          directoryGiven = true;
        } else {
          options.patterns.push_back(value);
        }
        break;
      }
      if (flag == 'L') {
        options.lowercase = true;
      } else if (flag == 'p') {
        options.toStdout = true;
      } else {
        return usage(std::string("unknown option '-") + flag + "'");
      }
    }
  }
  if (options.command != Command::kExtract &&
      (directoryGiven || options.lowercase || options.toStdout))
    return usage("the options -d, -L and -p belong to extract");
  if (options.cabinets.empty()) return usage("no cabinet given");
  return -1;
}

}  // namespace orbicab
