// mkcab.cpp: the command that packs files into a cabinet or a cabinet set.
//
//   mkcab [-m METHOD] [--split BYTES] [--date D] [--time T] [--attribs HEX]
//         OUT.cab [--name NAME] FILE...
//
// Reads the input files whole, builds the cabinet(s) in memory with the
// cabinet writer and writes them next to OUT.cab.  Touches only the files it
// is given and the cabinets it writes.  Exit status: 0 on success, 2 on a
// usage error or input the format cannot hold, 1 on an I/O error.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "writer/cab_writer.h"
#include "writer/front_end.h"

namespace {

using cabwriter::ParseUnsigned;

// The defaults quoted here are only text. Run takes the real date, time, attributes and setID from
// default-constructed FileEntry and CabinetOptions objects, so a change there has to be repeated
// here.
constexpr const char* kHelp =
    "Usage: mkcab [OPTION]... OUT.cab [--name NAME] FILE...\n"
    "Packs FILEs into the cabinet OUT.cab, one folder, in the order given.\n"
    "\n"
    "  -m, --method METHOD  compression: none, mszip (zlib level 9), mszip:L\n"
    "                       (level 0..9), quantum:N (window bits 10..21),\n"
    "                       lzx:N (window bits 15..21); default mszip\n"
    "  --split BYTES        write a cabinet set in which no cabinet is larger than\n"
    "                       BYTES; the cabinets are named after OUT.cab's stem and\n"
    "                       numbered from 1: OUT1.cab, OUT2.cab, ... (always\n"
    "                       numbered, even when everything fits in one), in\n"
    "                       OUT.cab's directory; OUT.cab itself is not written.\n"
    "                       Each cabinet names the next by its file name alone\n"
    "  --date YYYY-MM-DD    date stored for every file (1980-01-01..2107-12-31);\n"
    "                       default 2025-01-01\n"
    "  --time HH:MM:SS      time stored for every file (seconds are stored in\n"
    "                       two-second steps, odd ones rounded down); default\n"
    "                       12:00:00\n"
    "  --attribs HEX        attributes stored for every file; default 20 (archive)\n"
    "  --set-id N           setID of the cabinet or set; default 0x1234\n"
    "  --name NAME          store the FILE that follows under NAME (1 to 255\n"
    "                       characters; backslashes separate directories);\n"
    "                       default: FILE's base name\n"
    "  -h, --help           show this help and exit\n"
    "\n"
    "The output depends only on the input: the same files and options give the\n"
    "same bytes.\n"
    "Exit status: 0 on success, 1 on an I/O error, 2 on a usage error or input\n"
    "that a cabinet cannot hold.\n";

// Signals a command line that cannot be obeyed. It and InputError both end in status 2, but only
// this one makes main add the pointer to --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Input a cabinet cannot hold (a name too long, a set limit too small).
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Parses "D-D-D" or "D:D:D" with the given separator into three numbers.
bool ParseTriple(const std::string& text, char sep, int widths[3], int out[3]) {
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // The first two fields end at a separator and the third at the end of the text, so a surplus
    // separator makes the third too long: "2025-01-01-5" leaves "01-5", four characters where two
    // are allowed.
    size_t end = i < 2 ? text.find(sep, pos) : text.size();
    if (end == std::string::npos) return false;
    std::string part = text.substr(pos, end - pos);
    uint64_t v;
    // Widths must match exactly, so leading zeros are required: the month in "2025-1-05" is one
    // character and fails. On failure, out may be partly filled or untouched.
    if (static_cast<int>(part.size()) != widths[i] || !ParseUnsigned(part, 10, 9999, v)) {
      return false;
    }
    out[i] = static_cast<int>(v);
    pos = end + 1;
  }
  return true;
}

uint16_t ParseDate(const std::string& text) {
  int widths[3] = {4, 2, 2}, v[3];
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The order of the tests matters: v is read only after ParseTriple has filled it, and the month
  // is checked before it indexes kDays. February has 29 in the table, so common years are refused
  // separately: 2000-02-29 passes (divisible by 400), 2100-02-29 does not.
  if (!ParseTriple(text, '-', widths, v) || v[0] < 1980 || v[0] > 2107 || v[1] < 1 || v[1] > 12 ||
      v[2] < 1 || v[2] > kDays[v[1] - 1] ||
      (v[1] == 2 && v[2] == 29 && !(v[0] % 4 == 0 && (v[0] % 100 != 0 || v[0] % 400 == 0)))) {
    throw UsageError("bad --date '" + text + "' (YYYY-MM-DD, 1980-01-01 to 2107-12-31)");
  }
  return cabwriter::DosDate(v[0], v[1], v[2]);
}

uint16_t ParseTime(const std::string& text) {
  int widths[3] = {2, 2, 2}, v[3];
  if (!ParseTriple(text, ':', widths, v) || v[0] > 23 || v[1] > 59 || v[2] > 59) {
    throw UsageError("bad --time '" + text + "' (HH:MM:SS)");
  }
  return cabwriter::DosTime(v[0], v[1], v[2]);
}

// Only '/' separates directories here: "dir/a.txt" gives "a.txt", a path without a slash comes
// back whole, and one ending in a slash gives an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Run(int argc, char** argv) {
  cabwriter::Method method = cabwriter::Method::Parse("mszip");
  // Zero means one plain cabinet rather than a set, which is why --split refuses 0 as a value.
  uint64_t split = 0;
  uint16_t date = cabwriter::FileEntry{}.date;
  uint16_t time = cabwriter::FileEntry{}.time;
  uint16_t attribs = cabwriter::FileEntry{}.attribs;
  uint16_t setID = cabwriter::CabinetOptions{}.setID;
  std::string output;
  // A flag of its own, because an empty argument still counts as the output name; havePendingName
  // does the same for an empty --name.
  bool haveOutput = false;
  struct Input {
    std::string path, name;
  };
  std::vector<Input> inputs;
  std::string pendingName;
  bool havePendingName = false;
  bool optionsDone = false;

  // Takes i by reference and moves it onto the value, so the loop does not see that argument
  // again. The value is taken as it stands, even when it begins with '-'.
  auto value = [&](int& i, const std::string& option) -> std::string {
    if (i + 1 >= argc) throw UsageError("option '" + option + "' needs a value");
    return argv[++i];
  };

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is too short to be an option and counts as a path, as does everything after "--".
    if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsDone = true;
      } else if (arg == "-h" || arg == "--help") {
        std::cout << kHelp;
        return 0;
      } else if (arg == "-m" || arg == "--method") {
        try {
          method = cabwriter::Method::Parse(value(i, arg));
        } catch (const std::invalid_argument& e) {
          // Rethrown as a usage error so that a bad method ends in status 2 with the help hint;
          // main would otherwise turn it into status 1.
          throw UsageError(e.what());
        }
      } else if (arg == "--split") {
        std::string v = value(i, arg);
        // The upper bound is what keeps the later cast to 32 bits from losing anything.
        if (!ParseUnsigned(v, 10, 0xFFFFFFFFu, split) || split == 0) {
          throw UsageError("bad --split '" + v + "' (a size in bytes, 1 to 4294967295)");
        }
      } else if (arg == "--date") {
        date = ParseDate(value(i, arg));
      } else if (arg == "--time") {
        time = ParseTime(value(i, arg));
      } else if (arg == "--attribs") {
        std::string v = value(i, arg);
        // The prefix is optional and the digits are hexadecimal either way: "20" and "0x20" both
        // give 32.
        std::string digits = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0 ? v.substr(2) : v;
        uint64_t a;
        if (!ParseUnsigned(digits, 16, 0xFFFF, a)) {
          throw UsageError("bad --attribs '" + v + "' (hexadecimal, at most FFFF)");
        }
        attribs = static_cast<uint16_t>(a);
      } else if (arg == "--set-id") {
        std::string v = value(i, arg);
        // Unlike --attribs, the prefix decides the base: "10" is ten, "0x10" is sixteen.
        bool hex = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0;
        uint64_t id;
        if (!ParseUnsigned(hex ? v.substr(2) : v, hex ? 16 : 10, 0xFFFF, id)) {
          throw UsageError("bad --set-id '" + v + "' (0 to 65535, or 0x0 to 0xFFFF)");
        }
        setID = static_cast<uint16_t>(id);
      } else if (arg == "--name") {
        if (havePendingName) throw UsageError("two --name options for one FILE");
        pendingName = value(i, arg);
        havePendingName = true;
      } else {
        throw UsageError("unknown option '" + arg + "'");
      }
      continue;
    }
    if (!haveOutput) {
      if (havePendingName) throw UsageError("--name must come before a FILE, not OUT.cab");
      output = arg;
      haveOutput = true;
      continue;
    }
    // A --name serves one FILE only, so the flag is cleared after use. The other options are
    // applied after the loop and cover every FILE, wherever they stand on the command line.
    inputs.push_back({arg, havePendingName ? pendingName : BaseName(arg)});
    havePendingName = false;
  }
  if (havePendingName) throw UsageError("--name without a FILE after it");
  if (!haveOutput) throw UsageError("missing OUT.cab");
  if (inputs.empty()) throw UsageError("no FILE to pack");

  cabwriter::FolderEntry folder;
  folder.method = method;
  // Reached only once the whole command line has been accepted, so a usage error is reported
  // before any input is read.
  for (const Input& in : inputs) {
    cabwriter::FileEntry file;
    file.name = in.name;
    file.data = cabwriter::ReadWholeFile(in.path);
    file.date = date;
    file.time = time;
    file.attribs = attribs;
    folder.files.push_back(std::move(file));
  }

  cabwriter::CabinetOptions options;
  options.setID = setID;
  cabwriter::SetNaming naming = cabwriter::SetNamingFor(output);
  if (split != 0) {
    options.maxCabinetSize = static_cast<uint32_t>(split);
    options.cabinetNamePattern = naming.pattern;
  }

  std::vector<cabwriter::CabinetImage> images;
  try {
    images = cabwriter::WriteCabinets({folder}, options);
  } catch (const std::invalid_argument& e) {
    // Marks the writer's refusal as bad input, status 2; its other exceptions pass through to
    // main.
    throw InputError(e.what());
  }
  std::vector<cabwriter::OutputFile> outputs;
  for (const cabwriter::CabinetImage& image : images) {
    // Only a pointer to the bytes is stored, so images must stay alive and unchanged until
    // WriteOutputFiles returns, and the loop must go by reference: a copied image would leave the
    // pointer dangling.
    outputs.push_back({split == 0 ? output : naming.directory + image.name, &image.bytes});
  }
  cabwriter::WriteOutputFiles(outputs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "mkcab: " << e.what() << "\nTry 'mkcab --help' for more information.\n";
    return 2;
  } catch (const InputError& e) {
    std::cerr << "mkcab: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    // Has to come last: UsageError and InputError also derive from std::exception and would end in
    // status 1 if this handler stood first.
    std::cerr << "mkcab: " << e.what() << "\n";
    return 1;
  }
}
