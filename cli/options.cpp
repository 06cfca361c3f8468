// options.cpp: parses orbicab's command line (options.h) for every command
// with one table of options and one grammar, and holds the usage and help
// texts.  Touches nothing but the streams it is given.
#include "cli/options.h"

#include <stdexcept>
#include <string>

#include "archive/name_charset.h"
#include "archive/shown_text.h"
#include "cli/orbicab.h"
#include "writer/front_end.h"

namespace orbicab {

namespace {

// Printed only ahead of kHelp when help is asked for. A wrong command line gets the single line
// from Parser::Problem instead.
constexpr char kUsage[] =
    "usage: orbicab list [-F PATTERN]... [-e CHARSET] [--json] CABINET...\n"
    "       orbicab test [-F PATTERN]... [-e CHARSET] [-f] [-j N] CABINET...\n"
    "       orbicab extract [-d DIR] [-F PATTERN]... [-L] [-n] [-P] [-p] [-q]\n"
    "               [-e CHARSET] [-f] [-j N] CABINET...\n"
    "       orbicab create [-m METHOD] [--folder-size BYTES] [--split BYTES]\n"
    "               [-C DIR] [-j N] [-q] OUT.cab PATH...\n"
    "       orbicab --help | --version\n";

// The limits and defaults quoted in this text are typed by hand. A change to kMaxJobs,
// kMaxCreateJobs, kDefaultMszipLevel, kDefaultFolderSize or the kSpecs table has to be repeated
// here, since nothing ties them together.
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
    "                               write the files below the current directory\n"
    "  orbicab create [options] OUT.cab PATH...\n"
    "                               pack files, and directories with everything\n"
    "                               below them, into the cabinet OUT.cab\n"
    "A CABINET given as - is read from standard input.  Every option's value may\n"
    "be attached (-j4, --jobs=4) or the next argument (-j 4, --jobs 4), and short\n"
    "options without a value may be given together (-Ln).\n"
    "\n"
    "Options of list, test and extract:\n"
    "  -F, --filter PATTERN\n"
    "               only files whose name matches the shell pattern (* ? [...]);\n"
    "               may be given several times; case is ignored\n"
    "  -e, --encoding CHARSET\n"
    "               the code page the cabinet's names were stored in (CP932, 932,\n"
    "               SHIFT_JIS, WINDOWS-1251, ...): names without the cabinet's\n"
    "               UTF-8 mark are converted to UTF-8; a name that does not\n"
    "               convert is an error (default: the stored bytes kept as they\n"
    "               are, on Windows read as Windows-1252)\n"
    "  -f, --salvage\n"
    "               (test and extract) for damaged cabinets: decode blocks whose\n"
    "               checksum is wrong, keep the good start of a file whose data\n"
    "               fails (reported damaged), and go on with the next folder;\n"
    "               the damaged and lost files are listed at the end\n"
    "  -j, --jobs N (test and extract) decode N folders at once (1 to 16), or\n"
    "               the blocks of a single MSZIP folder on up to N threads (at\n"
    "               most 10); -j 1 decodes on one thread (default: the number of\n"
    "               processors available, at most 16)\n"
    "  --json       (list) the listing as one JSON document: per cabinet its set\n"
    "               fields, folders and files, names as stored and as written\n"
    "\n"
    "Options of extract:\n"
    "  -d, --directory DIR\n"
    "               extract into DIR, created as needed (default: the current\n"
    "               directory); backslashes in names make subdirectories\n"
    "  -L, --lowercase\n"
    "               write the names in lowercase\n"
    "  -n, --keep   keep files that exist instead of replacing them (each one\n"
    "               is named; kept files do not make the exit status 1)\n"
    "  -P, --follow-links\n"
    "               follow symbolic links met among the directories of a name;\n"
    "               without it such a file is refused (DIR itself may be one)\n"
    "  -p, --pipe   write the files' bytes to standard output instead\n"
    "  -q, --quiet  no line for each file extracted, and no progress bar\n"
    "\n"
    "Options of create:\n"
    "  -m, --method METHOD\n"
    "               none; mszip (zlib level 5) or mszip:LEVEL (0..9);\n"
    "               quantum:BITS (window 2^BITS, 10..21; quantum alone: 21);\n"
    "               lzx:BITS (15..21; lzx alone: 21); in any case\n"
    "               (default: mszip)\n"
    "  --folder-size BYTES\n"
    "               start a new folder before a file that would take the folder\n"
    "               past BYTES of input; 0: one folder (default: 16 MiB)\n"
    "  --split BYTES\n"
    "               write a cabinet set of cabinets of at most BYTES each (at\n"
    "               most 4 GiB less one byte), named OUT1.cab, OUT2.cab, ...\n"
    "               beside OUT.cab\n"
    "  -C, --from DIR\n"
    "               read the PATHs from DIR (the stored names stay as given)\n"
    "  -j, --jobs N compress on N threads (1 to 256), MSZIP in pieces of\n"
    "               256 KiB, the other methods a folder each; the cabinet is the\n"
    "               same whatever N (default: the number of processors\n"
    "               available, at most 16)\n"
    "  -q, --quiet  no progress bar\n"
    "BYTES is a whole number of bytes, or of K, M or G (1024, 1024^2, 1024^3)\n"
    "with or without B or iB after it, in any case: 65536, 64K, 1440KiB, 2g.\n"
    "\n"
    "Other options:\n"
    "  -h, --help   this text\n"
    "  --version    the version\n"
    "  --           ends the options: every later argument is an operand, even\n"
    "               when it starts with a dash\n"
    "\n"
    "Any cabinet of a set may be given: the whole set is read from its first\n"
    "cabinet, found through the previous and next cabinets named in the headers,\n"
    "looked for in the same directory without regard to case (for a cabinet\n"
    "read from standard input they are not looked for).  Every cabinet in a\n"
    "file is read; those inside another file are named by their offset\n"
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
// create's jobs each hold a folder's input and output; the machine's memory,
// not a design limit, bounds them.
constexpr unsigned kMaxCreateJobs = 256;

// zlib's level 5 packs shared libraries and headers at about 40 MB/s on one
// core, five times as fast as level 9, for about 2% more bytes; level 6,
// 1.3% smaller than 5, falls to about 25 MB/s on a busy machine
// (bench/bench_create.cpp).  mszip:9 stays available.
constexpr int kDefaultMszipLevel = 5;
// The largest windows compress best, and cost the decoder no more than 2 MiB.
constexpr char kDefaultQuantum[] = "quantum:21";
// ParseMethod puts this and kDefaultQuantum in place of the bare names, so "lzx" and "lzx:21" give
// the same method.
constexpr char kDefaultLzx[] = "lzx:21";
// 16 shifted left by 20 is 16777216 bytes. It is widened to 64 bits before the shift, to match
// CreateOptions::folderSize.
constexpr uint64_t kDefaultFolderSize = uint64_t{16} << 20;

// One bit for each command, at the position of its Command value: list 1, test 2, extract 4,
// create 8. A Spec can then name several commands in one mask, and Parse tests its own command's
// bit against it.
enum : unsigned {
  kList = 1u << static_cast<int>(Command::kList),
  kTest = 1u << static_cast<int>(Command::kTest),
  kExtract = 1u << static_cast<int>(Command::kExtract),
  kCreate = 1u << static_cast<int>(Command::kCreate),
  kAll = kList | kTest | kExtract | kCreate,
};

// Tells Take's switch which value to store. Options without a value carry an Id too, but Take sets
// those through Spec::flag before it reaches the switch.
enum class Id {
  kPattern,
  kEncoding,
  kSalvage,
  kJobs,
  kJson,
  kDirectory,
  kLowercase,
  kKeep,
  kFollowLinks,
  kPipe,
  kQuiet,
  kMethod,
  kFolderSize,
  kSplit,
  kFrom,
};

// One row of the option table. Whether `flag` is null decides how the parser reads on: with a flag
// the option consumes nothing more, without one it must find a value. A new option that takes a
// value also needs a case in Take, because the default case there accepts it and drops the value.
struct Spec {
  Id id;
  char shortName;                 // 0: none
  const char* longName;           // null: none
  unsigned commands;              // the commands that take it
  bool Options::*flag = nullptr;  // an option without a value: what it sets (null: takes one)
};

// Every option of every command, each name once: an option means the same
// wherever it is taken.
constexpr Spec kSpecs[] = {
    {Id::kPattern, 'F', "filter", kList | kTest | kExtract},
    {Id::kEncoding, 'e', "encoding", kList | kTest | kExtract},
    {Id::kSalvage, 'f', "salvage", kTest | kExtract, &Options::salvage},
    {Id::kJobs, 'j', "jobs", kTest | kExtract | kCreate},
    {Id::kJson, 0, "json", kList, &Options::json},
    {Id::kDirectory, 'd', "directory", kExtract},
    {Id::kLowercase, 'L', "lowercase", kExtract, &Options::lowercase},
    {Id::kKeep, 'n', "keep", kExtract, &Options::keep},
    {Id::kFollowLinks, 'P', "follow-links", kExtract, &Options::followLinks},
    {Id::kPipe, 'p', "pipe", kExtract, &Options::toStdout},
    {Id::kQuiet, 'q', "quiet", kExtract | kCreate, &Options::quiet},
    {Id::kMethod, 'm', "method", kCreate},
    {Id::kFolderSize, 0, "folder-size", kCreate},
    {Id::kSplit, 0, "split", kCreate},
    {Id::kFrom, 'C', "from", kCreate},
};

// The full name, whichever form was typed: after "x" the messages still say "extract".
const char* CommandName(Command command) {
  switch (command) {
    case Command::kList:
      return "list";
    case Command::kTest:
      return "test";
    case Command::kExtract:
      return "extract";
    case Command::kCreate:
      return "create";
  }
  // Reached only by a value outside the enumerators. With no default label above, compilers can
  // warn when a new command lacks its case.
  return "";
}

// "extract", "test and extract", "test, extract and create".
std::string CommandsText(unsigned commands) {
  // Used for the "belongs to" message. The names come out in the fixed order of the loop below,
  // whatever order the mask was written in.
  std::vector<std::string> names;
  for (Command c : {Command::kList, Command::kTest, Command::kExtract, Command::kCreate})
    if (commands & (1u << static_cast<int>(c))) names.push_back(CommandName(c));
  std::string text;
  // The test for the first name has to come before the test for the last, because a single name is
  // both and must get no separator. With three names, i = 1 gets a comma and i = 2 gets " and ".
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// Reads a job count from 1 to `most`. On failure `count` keeps its old value, and the caller words
// the message.
bool ParseCount(const std::string& text, unsigned most, unsigned& count) {
  uint64_t value = 0;
  // At most three digits are let through, so std::stoul below can neither throw nor overflow, and
  // both limits (16 and 256) still fit. Signs and blanks are refused here too, as is a padded
  // number such as "0016".
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoul(text);
  // Zero is refused because a jobs field of 0 already means that no count was given.
  if (value == 0 || value > most) return false;
  count = static_cast<unsigned>(value);
  return true;
}

// Changes ASCII letters only and does not depend on the locale. The callers compare the lowered
// copy but quote the user's own spelling in their messages.
std::string Lowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The parse of one command line: the options as they come, each checked
// as it is met, so that the first thing wrong is the one reported.
class Parser {
 public:
  Parser(Options& options, std::ostream& err) : options_(options), err_(err) {}

  // Returns -1 when the options are ready to use, otherwise the exit status. Take, Operand and
  // Finish follow the same convention, so a result of 0 or more from any of them ends the parse.
  int Parse(const std::vector<std::string>& args);

 private:
  // One line saying what is wrong; the status of a wrong command line.
  int Problem(const std::string& text) {
    // The text quotes what was given, which may hold anything.
    err_ << "orbicab: " << (commandKnown_ ? std::string(CommandName(options_.command)) + ": " : "")
         << ShownText(text) << "; see orbicab --help\n";
    // Returning the status from here lets each caller report and stop in one statement, "return
    // Problem(...)".
    return kExitUsage;
  }
  // `written` is the option as given (-j, --jobs); `value` empty for flags.
  int Take(const Spec& spec, const std::string& written, const std::string& value);
  int Operand(const std::string& arg);
  int Finish();

  // The caller's object, filled in place while parsing. After a failed parse it holds whatever was
  // accepted before the error.
  Options& options_;
  std::ostream& err_;
  // Keeps Problem from naming a command too early: options_.command starts as kList, so without
  // this an unknown command would be reported under "list".
  bool commandKnown_ = false;
  // The last -e given replaces earlier ones, and only that one is opened, in Finish.
  std::string encoding_;
  // Kept apart from encoding_ so that an empty value, as in "--encoding=", still goes to the
  // lookup instead of passing for no option at all.
  bool encodingGiven_ = false;
};

// The command must come first: in "-j4 test" the "-j4" is taken for the command and refused. After
// it, options and operands may be mixed in any order.
int Parser::Parse(const std::vector<std::string>& args) {
  if (args.empty()) return Problem("no command given (list, test, extract or create)");
  const std::string& command = args[0];
  if (command == "list" || command == "l")
    options_.command = Command::kList;
  else if (command == "test" || command == "t")
    options_.command = Command::kTest;
  else if (command == "extract" || command == "x")
    options_.command = Command::kExtract;
  else if (command == "create" || command == "c")
    options_.command = Command::kCreate;
  else
    return Problem("unknown command '" + command + "' (list, test, extract or create)");
  commandKnown_ = true;
  // These defaults go in before any option is read, so -m and --folder-size simply overwrite them.
  // They cannot wait until the end, because a folder size of 0 is a real choice (one folder) and
  // would look the same as none given.
  CreateOptions& create = options_.create;
  create.method.kind = cabwriter::Method::Mszip;
  create.method.level = kDefaultMszipLevel;
  create.folderSize = kDefaultFolderSize;

  // The bit tested against Spec::commands. For list it is 1, while --jobs carries 2 + 4 + 8 = 14;
  // the two share no bit, so "list --jobs 4" is refused as belonging to test, extract and create.
  const unsigned mine = 1u << static_cast<int>(options_.command);
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Below 0 means go on with the next argument.
    int status = -1;
    // The size test sends both "-" and an empty argument to Operand, and also guards the reads of
    // arg[1] further down.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      status = Operand(arg);
    } else if (arg == "--") {
      // The marker itself is dropped. A second "--" is then an operand, since optionsEnded is
      // tested first.
      optionsEnded = true;
    } else if (arg[1] == '-') {
      // Only the first '=' separates name from value, so "--filter=a=b" gives the value "a=b". In
      // "--jobs=4" it stands at index 6, and the 6 - 2 = 4 characters after the dashes are the
      // name "jobs".
      size_t equals = arg.find('=');
      std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      std::string written = "--" + name;
      const Spec* spec = nullptr;
      // The name must match in full; abbreviations such as "--dir" are unknown options.
      for (const Spec& s : kSpecs)
        if (s.longName != nullptr && name == s.longName) spec = &s;
      if (spec == nullptr) return Problem("unknown option '" + written + "'");
      if (!(spec->commands & mine))
        return Problem(written + " belongs to " + CommandsText(spec->commands));
      std::string value;
      if (spec->flag != nullptr) {
        if (equals != std::string::npos) return Problem(written + " takes no value");
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even with a leading dash, and the
        // increment keeps the outer loop from reading it again.
        value = args[++i];
      } else {
        return Problem(written + " needs a value");
      }
      status = Take(*spec, written, value);
    } else {
      // A bundle of short options; one that takes a value takes the rest of
      // the argument, or the next argument when nothing is left.
      for (size_t k = 1; k < arg.size() && status < 0; ++k) {
        std::string written = std::string("-") + arg[k];
        const Spec* spec = nullptr;
        for (const Spec& s : kSpecs)
          if (s.shortName == arg[k]) spec = &s;
        if (spec == nullptr) return Problem("unknown option '" + written + "'");
        if (!(spec->commands & mine))
          return Problem(written + " belongs to " + CommandsText(spec->commands));
        if (spec->flag != nullptr) {
          status = Take(*spec, written, "");
          // Goes on to the next letter of the bundle. In "-fj4", f sets its flag, then j finds "4"
          // left over and takes it as its value.
          continue;
        }
        std::string value;
        if (k + 1 < arg.size())
          value = arg.substr(k + 1);
        else if (i + 1 < args.size())
          value = args[++i];
        else
          return Problem(written + " needs a value");
        status = Take(*spec, written, value);
        // The rest of the argument was the value, so its letters must not be read as options:
        // "-dq" extracts into a directory named "q". An '=' is not stripped here, so "-j=4" hands
        // "=4" to ParseCount, which refuses it.
        break;
      }
    }
    // Take and Operand have already printed their message when they return a status.
    if (status >= 0) return status;
  }
  return Finish();
}

// For create the first operand is the cabinet to write and the later ones are the inputs. For the
// other commands each operand is a cabinet to read.
int Parser::Operand(const std::string& arg) {
  if (options_.command != Command::kCreate) {
    options_.cabinets.push_back(arg);
  } else if (options_.create.output.empty()) {
    // An empty output means that none has been given yet. Accepting an empty name would leave that
    // state unchanged, and the next operand, meant as an input, would become the file to write.
    if (arg.empty()) return Problem("the cabinet to write needs a name");
    options_.create.output = arg;
  } else {
    options_.create.paths.push_back(arg);
  }
  return -1;
}

// Stores one option whose name and command Parse has already checked. Options with a single value
// keep the last one given, while patterns add up.
int Parser::Take(const Spec& spec, const std::string& written, const std::string& value) {
  CreateOptions& create = options_.create;
  if (spec.flag != nullptr) {
    options_.*spec.flag = true;
    // -q belongs to both extract and create, but a Spec can point to only one field, so create's
    // copy is refreshed from the shared one here.
    create.quiet = options_.quiet;
    return -1;
  }
  std::string problem;
  switch (spec.id) {
    case Id::kPattern:
      options_.patterns.push_back(value);
      break;
    case Id::kEncoding:
      encoding_ = value;
      encodingGiven_ = true;
      break;
    case Id::kJobs: {
      const bool creating = options_.command == Command::kCreate;
      const unsigned most = creating ? kMaxCreateJobs : kMaxJobs;
      // Both fields are plain unsigned variables, so the conditional yields the chosen field
      // itself and ParseCount writes straight into it.
      if (!ParseCount(value, most, creating ? create.jobs : options_.jobs))
        return Problem(written + " needs a number from 1 to " + std::to_string(most) + ", not '" +
                       value + "'");
      break;
    }
    case Id::kDirectory:
      if (value.empty()) return Problem(written + " needs a directory");
      options_.directory = std::filesystem::path(value);
      break;
    case Id::kMethod:
      if (!ParseMethod(value, create.method, problem)) return Problem(written + ": " + problem);
      break;
    case Id::kFolderSize:
      // No limit beyond 64 bits, and 0 is accepted.
      if (!ParseSize(value, UINT64_MAX, create.folderSize, problem))
        return Problem(written + ": " + problem);
      break;
    case Id::kSplit:
      // The largest accepted size is 4294967295 bytes, so "4G", which is 4294967296, is refused.
      if (!ParseSize(value, 0xFFFFFFFFu, create.split, problem))
        return Problem(written + ": " + problem);
      // ParseSize accepts 0, but in CreateOptions a split of 0 is the value of an option not
      // given, so it has to be refused here.
      if (create.split == 0) return Problem(written + " needs a size above 0");
      break;
    case Id::kFrom:
      if (value.empty()) return Problem(written + " needs a directory");
      create.base = std::filesystem::path(value);
      break;
    default:  // the options without a value, set above
      break;
  }
  return -1;
}

// Holds the checks that need the whole command line: whether enough operands came, and whether the
// character set is known. A bad set name is therefore reported after any error in the options that
// follow it.
int Parser::Finish() {
  if (options_.command == Command::kCreate) {
    if (options_.create.output.empty()) return Problem("no cabinet to write given");
    if (options_.create.paths.empty()) return Problem("no file or directory to pack given");
    return -1;
  }
  if (encodingGiven_) {
    options_.charset = NameCharset::Open(encoding_);
    // A null result from Open is an unknown name. Without this stop the null pointer would look
    // like no -e at all.
    if (!options_.charset) return Problem("unknown character set '" + encoding_ + "'");
  }
  if (options_.cabinets.empty()) return Problem("no cabinet given");
  return -1;
}

}  // namespace

// Splits the text into leading digits and a suffix, turns the suffix into a shift and applies it
// to the number. "1440KiB" becomes 1440 << 10 = 1474560. `value` is written only on success, so a
// default already in it survives an error.
bool ParseSize(const std::string& text, uint64_t max, uint64_t& value, std::string& problem) {
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string::npos) digits = text.size();
  const std::string suffix = Lowercase(text.substr(digits));
  // Stays -1 when no suffix matches, which the check after the loop reports.
  int shift = -1;
  if (suffix.empty() || suffix == "b") {
    shift = 0;
  } else {
    static const char kUnits[] = "kmg";
    // The unit's position gives the shift: k 10, m 20, g 30.
    for (int u = 0; u < 3; ++u) {
      // The suffix is not empty in this branch, so dropping its first letter is valid. What
      // remains must be nothing, "b" or "ib".
      const std::string rest = suffix.substr(1);
      if (suffix[0] == kUnits[u] && (rest.empty() || rest == "b" || rest == "ib"))
        shift = 10 * (u + 1);
    }
  }
  // No leading digits covers an empty text, a bare "K" and "-5". "1.5G" fails on its suffix,
  // ".5g".
  if (digits == 0 || shift < 0) {
    problem =
        "needs a whole number of bytes, or of K, M or G (64K, 1440KiB, 2G), not '" + text + "'";
    return false;
  }
  // The bound passed below is the largest number that can still be shifted without losing high
  // bits. For G that is 2^34 - 1, so a huge value is refused rather than wrapping round to a small
  // one.
  uint64_t number = 0;
  // Digits only here: ParseUnsigned fails only on a number too large.
  if (!cabwriter::ParseUnsigned(text.substr(0, digits), 10, UINT64_MAX >> shift, number)) {
    problem = "'" + text + "' is more than " + std::to_string(max) + " bytes";
    return false;
  }
  number <<= shift;
  // The limit applies to the size in bytes, so it is compared after the shift.
  if (number > max) {
    problem = "'" + text + "' is more than " + std::to_string(max) + " bytes";
    return false;
  }
  value = number;
  return true;
}

// Lowers the text, fills in the default window for a bare "quantum" or "lzx", and leaves the rest
// to Method::Parse. If that throws, the assignment does not happen and `method` keeps its earlier
// value.
bool ParseMethod(const std::string& text, cabwriter::Method& method, std::string& problem) {
  std::string name = Lowercase(text);
  if (name == "quantum") name = kDefaultQuantum;
  if (name == "lzx") name = kDefaultLzx;
  try {
    method = cabwriter::Method::Parse(name);
  } catch (const std::invalid_argument&) {
    problem = "unknown method '" + text +
              "' (none, mszip, mszip:LEVEL 0..9, quantum[:BITS 10..21], lzx[:BITS 15..21])";
    return false;
  }
  // A bare "mszip" gets the same level as no -m at all. The comparison is with the whole name, so
  // "mszip:9" keeps the level it asked for.
  if (name == "mszip") method.level = kDefaultMszipLevel;
  return true;
}

int ParseArguments(const std::vector<std::string>& args, Options& options, std::ostream& out,
                   std::ostream& err) {
  // Help and version are looked for before anything is parsed, so they work without a command and
  // even beside a wrong option. Only whole arguments count, and an argument meant as an option's
  // value counts too: "-d --help" prints the help. After "--" such words are left as operands.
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
  // The parser lives only for this call; its results remain in `options`.
  return Parser(options, err).Parse(args);
}

}  // namespace orbicab
