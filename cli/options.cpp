// options.cpp: parses orbicab's command line (options.h) and holds the usage
// and help texts.  Touches nothing but the streams it is given.
#include "cli/options.h"

#include <optional>
#include <string>

#include "cli/name_charset.h"
#include "cli/orbicab.h"

namespace orbicab {

namespace {

constexpr char kUsage[] =
    "usage: orbicab list [--json] [-e CHARSET] CABINET...\n"
    "       orbicab test [-f] [-j N] [-e CHARSET] CABINET...\n"
    "       orbicab extract [-d DIR] [-F PATTERN]... [-L] [-n] [-P] [-p] [-f]\n"
    "               [-j N] [-e CHARSET] CABINET...\n"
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
    "Options of extract (-F and -e also work with list and test, -f with test;\n"
    "--json is list's):\n"
    "  -d DIR       extract into DIR (created as needed; default: the current\n"
    "               directory); backslashes in names make subdirectories\n"
    "  -F PATTERN   only files whose name matches the shell pattern (* ? [...]);\n"
    "               may be given several times; case is ignored\n"
    "  -L           write the names in lowercase\n"
    "  -n, --keep   keep files that exist instead of replacing them (each one\n"
    "               is named; kept files do not make the exit status 1)\n"
    "  -P           follow symbolic links met among the directories of a name;\n"
    "               without it such a file is refused (DIR itself may be one)\n"
    "  -p           write the files' bytes to standard output instead\n"
    "  -e CHARSET, --encoding CHARSET\n"
    "               the code page the cabinet's names were stored in (CP932, 932,\n"
    "               SHIFT_JIS, WINDOWS-1251, ...): names without the cabinet's\n"
    "               UTF-8 mark are converted to UTF-8; a name that does not\n"
    "               convert is an error.  Without -e such names keep their\n"
    "               stored bytes (on Windows: read as Windows-1252)\n"
    "  --json       (list) the listing as one JSON document: per cabinet its set\n"
    "               fields, folders and files, names as stored and as written\n"
    "  -f, --salvage\n"
    "               for damaged cabinets (also with test): decode blocks whose\n"
    "               checksum is wrong, keep the good start of a file whose data\n"
    "               fails (reported damaged), and go on with the next folder;\n"
    "               the damaged and lost files are listed at the end\n"
    "  -j, --jobs N decode N folders at once, or the blocks of a single MSZIP\n"
    "               folder on up to N threads (at most 10) (test and extract;\n"
    "               default: the cores available, at most 16); -j 1 decodes on\n"
    "               one thread\n"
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
    "  -j, --jobs N compress on N threads, MSZIP in pieces of 256 KiB, the other\n"
    "               methods a folder each (default: the processors, at most 16);\n"
    "               the cabinet is the same whatever N\n"
    "  -q, --quiet  no progress bar\n"
    "\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "\n"
    "Any cabinet of a set may be given: the whole set is read from its first\n"
    "cabinet, found through the previous and next cabinets named in the headers,\n"
    "looked for in the same directory without regard to case.  Every cabinet in\n"
    "a file is read; those inside another file are named by their offset\n"
    "(setup.exe @ 0x1c400).  Without -f the first damaged block ends its file\n"
    "and the files after it in its folder.\n"
    "Files are given the stored date and time (as local time) and, when\n"
    "stored so, made read-only.  Names that would leave DIR are refused.\n"
    "Each file is written to a temporary file beside it and renamed over the\n"
    "old one only when complete and checked, so a failure never costs the file\n"
    "that was there; a symbolic link of the file's name is replaced, not\n"
    "followed.  A full disk stops the extraction at the first file it fails.\n"
    "Messages, and listings on a terminal, show control characters and bytes\n"
    "that are not UTF-8 in names escaped (\\033, \\n, \\x81, and \\\\ for '\\').\n"
    "create stores the PATHs as given (backslashes between directories, which\n"
    "are walked in sorted order), each file's local date and time and its\n"
    "read-only attribute; the same input gives the same bytes.  The manual\n"
    "page orbicab(1) says more.\n"
    "\n"
    "Exit status: 0 when everything was done, 1 when something failed, 2 for a\n"
    "wrong command line.\n";

// Each job holds a decoder and a file's write buffer (up to 512 KiB): with at
// most 16 of them the whole stays within jobs x (window + 256 KiB) + 16 MiB.
constexpr unsigned kMaxJobs = 16;

bool ParseJobs(const std::string& text, unsigned& jobs) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value == 0 || value > kMaxJobs) return false;
  jobs = value;
  return true;
}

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
  std::optional<std::string> encoding;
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
    if (arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
      if (arg == "--jobs" && i + 1 == args.size()) return usage("option --jobs needs a value");
      if (!ParseJobs(arg == "--jobs" ? args[++i] : arg.substr(7), options.jobs))
        return usage("option --jobs needs a number from 1 to " + std::to_string(kMaxJobs));
      continue;
    }
    if (arg == "--salvage") {
      options.salvage = true;
      continue;
    }
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (arg == "--encoding" || arg.rfind("--encoding=", 0) == 0) {
      if (arg.size() > 10) {
        encoding = arg.substr(11);
      } else if (i + 1 < args.size()) {
        encoding = args[++i];
      } else {
        return usage("option --encoding needs a character set");
      }
      continue;
    }
    if (arg == "--keep") {
      options.keep = true;
      continue;
    }
    if (arg[1] == '-') return usage("unknown option '" + arg + "'");
    for (size_t k = 1; k < arg.size(); ++k) {
      char flag = arg[k];
      if (flag == 'd' || flag == 'F' || flag == 'e' || flag == 'j') {
        std::string value;
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return usage(std::string("option -") + flag + " needs a value");
        }
        if (flag == 'j') {
          if (!ParseJobs(value, options.jobs))
            return usage("option -j needs a number from 1 to " + std::to_string(kMaxJobs));
        } else if (flag == 'd') {
          if (value.empty()) return usage("option -d needs a directory");
          options.directory = std::filesystem::path(value);
          directoryGiven = true;
        } else if (flag == 'e') {
          encoding = value;
        } else {
          options.patterns.push_back(value);
        }
        break;
      }
      if (flag == 'f') {
        options.salvage = true;
      } else if (flag == 'L') {
        options.lowercase = true;
      } else if (flag == 'p') {
        options.toStdout = true;
      } else if (flag == 'n') {
        options.keep = true;
      } else if (flag == 'P') {
        options.followLinks = true;
      } else {
        return usage(std::string("unknown option '-") + flag + "'");
      }
    }
  }
  if (options.command != Command::kExtract &&
      (directoryGiven || options.lowercase || options.toStdout))
    return usage("the options -d, -L and -p belong to extract");
  if (options.command != Command::kExtract && (options.keep || options.followLinks))
    return usage("the options -n and -P belong to extract");
  if (options.json && options.command != Command::kList)
    return usage("the option --json belongs to list");
  if (encoding) {
    options.charset = NameCharset::Open(*encoding);
    if (!options.charset) return usage("unknown character set '" + *encoding + "'");
  }
  if (options.command == Command::kList && options.jobs != 0)
    return usage("the option -j belongs to test and extract");
  if (options.cabinets.empty()) return usage("no cabinet given");
  return -1;
}

}  // namespace orbicab
