// list.cpp: `orbicab list`: the cabinets of each argument and of their sets,
// their folders and their files, as the archive library's open gives them
// (orbicab.h); writes the listing to standard output, messages through the
// session.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/orbicab.h"
#include "archive/shown_text.h"
#include "cli/session.h"
#include "cli/stdin_spool.h"

namespace orbicab {

// Unpacks the MS-DOS fields: seven bits of years since 1980, four of month, five of day; then
// hours, minutes and two-second units. Date 0x3521 with time 0xB4D2 gives "2006-09-01 22:38:36".
// Nothing is range checked, so a stored month of 0 prints as 00. The year always has four digits,
// and FileJson relies on that when it overwrites the space at index 10.
std::string DateText(uint16_t date, uint16_t time) {
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
           (date >> 5) & 0x0Fu, date & 0x1Fu, static_cast<unsigned>(time >> 11),
           (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

// Each attribute keeps its own column, so 0x21 gives "R--A-". Bit 0x80 has no column here.
std::string AttribText(uint16_t attribs) {
  std::string text = "-----";
  if (attribs & 0x01) text[0] = 'R';
  if (attribs & 0x02) text[1] = 'H';
  if (attribs & 0x04) text[2] = 'S';
  if (attribs & 0x20) text[3] = 'A';
  if (attribs & 0x40) text[4] = 'X';
  return text;
}

std::string MethodName(uint16_t typeCompress) {
  static constexpr const char* kNames[] = {"none", "MSZIP", "Quantum", "LZX"};
  unsigned method = typeCompress & 0x0F;
  return method < 4 ? kNames[method] : "unknown";
}

// The low four bits choose the method, and for Quantum and LZX the five bits from bit 8 are the
// window's exponent. 0x1203 has method 3 and window 0x12, so it reads "LZX (window 2^18)". An
// unknown method shows the whole value, since its other bits cannot be interpreted.
std::string MethodText(uint16_t typeCompress) {
  unsigned method = typeCompress & 0x0F;
  if (method == 2 || method == 3)
    return MethodName(typeCompress) + " (window 2^" + std::to_string((typeCompress >> 8) & 0x1F) +
           ")";
  if (method < 4) return MethodName(typeCompress);
  char text[48];
  snprintf(text, sizeof text, "unknown method (typeCompress 0x%04x)", typeCompress);
  return text;
}

std::string Session::Listed(const std::string& name) const {
  return options_.escapeListing ? ShownName(name) : SlashedName(name);
}

std::string Session::ListedStored(const std::string& bytes) const {
  return options_.escapeListing ? ShownStored(bytes) : bytes;
}

std::string Session::ListedPath(const std::string& path) const {
  return options_.escapeListing ? ShownText(path) : path;
}

namespace {

std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

// With no patterns every file is chosen; otherwise one match is enough. Only a result of 1 counts
// as a match, so any other result leaves the file out.
bool Session::Chosen(const char* name) const {
  if (options_.patterns.empty()) return true;
  for (const std::string& pattern : options_.patterns)
    if (OrbicabMatchPattern(pattern.c_str(), name) == 1) return true;
  return false;
}

// Opens one argument and lists every set found through it. A failed open is reported and ends only
// this argument.
void Session::ListArgument(const std::string& argument) {
  std::string path = argument;
  OrbicabOptions open;
  OrbicabOptionsInit(&open);
  if (argument == "-") {
    std::filesystem::path file;
    std::string message;
    if (!StandardInputFile(file, message)) {
      Fail(argument, message);
      return;
    }
    path = Utf8Path(file);
    open.flags |= ORBICAB_OPEN_STANDARD_INPUT;
  }
  if (options_.charset) open.charset = options_.charset->Name().c_str();
  // A cabinet already handled as part of a set given earlier is not
  // handled again.
  open.skip = [](void* context, const char* identity, const char*, uint64_t) -> int32_t {
    // The lambda captures nothing, so it can serve as a plain function pointer; the session
    // reaches it through `skipContext`.
    return static_cast<Session*>(context)->visited_.count(identity) != 0 ? 1 : 0;
  };
  open.skipContext = this;
  OrbicabArchive* archive = nullptr;
  if (OrbicabOpenPath(path.c_str(), &open, &archive) != ORBICAB_OK) {
    OrbicabErrorDetail detail;
    OrbicabOpenError(&detail);
    // Copied into a string so that the leading path can be cut off: "a.cab: reason" becomes
    // "reason", and Fail is given the argument separately. For "-" this also keeps the spooled
    // file's path out of the message.
    std::string text = detail.message;
    // The open names the file as it was given it; messages name the argument.
    if (text.compare(0, path.size() + 2, path + ": ") == 0) text.erase(0, path.size() + 2);
    Fail(argument, text);
    JsonInputError(argument, text);
    return;
  }
  OrbicabInfo info;
  OrbicabGetInfo(archive, &info);
  std::vector<OrbicabRemark> remarks(OrbicabRemarkCount(archive));
  for (uint32_t i = 0; i < remarks.size(); ++i) OrbicabGetRemark(archive, i, &remarks[i]);
  size_t said = 0;
  // `said` only moves forward and stops at the first remark that does not fit. The remarks must
  // therefore be grouped by set, with those said before a set ahead of those said after it.
  auto say = [&](uint32_t set, int32_t when) {
    for (; said < remarks.size() && remarks[said].set == set && remarks[said].when == when;
         ++said) {
      failed_ = true;
      Message(remarks[said].text);
    }
  };
  // The document holds what is said about a set, also after it, with the
  // cabinets it is about.
  size_t noted = 0;
  // Has its own cursor because it takes all of a set's remarks at once, whatever their `when`. It
  // must run before the set's cabinets are listed: ListCabinetJson writes out the errors gathered
  // for a cabinet and removes them.
  auto note = [&](uint32_t set) {
    for (; noted < remarks.size() && remarks[noted].set == set; ++noted) JsonRemark(remarks[noted]);
  };
  uint32_t cabinet = 0;
  for (uint32_t set = 0; set < info.setCount; ++set) {
    note(set);
    say(set, ORBICAB_REMARK_BEFORE);
    OrbicabCabinet c;
    uint32_t end = cabinet;
    // Finds where this set's run of cabinets ends and records each identity, so a later argument
    // naming any of them is skipped. `c` is read before `end` advances, so the first cabinet of
    // the next set is left unrecorded.
    while (end < info.cabinetCount && OrbicabGetCabinet(archive, end, &c) == ORBICAB_OK &&
           c.set == set)
      visited_.insert(OrbicabCabinetIdentity(archive, end++));
    for (; cabinet < end; ++cabinet) ListCabinet(archive, cabinet);
    say(set, ORBICAB_REMARK_AFTER);
  }
  // Remarks whose set number equals the set count belong to none of the sets listed above, so they
  // come last.
  note(info.setCount);
  say(info.setCount, ORBICAB_REMARK_BEFORE);
  OrbicabClose(archive);
}

void Session::ListCabinet(OrbicabArchive* archive, uint32_t index) {
  OrbicabCabinet cabinet;
  if (OrbicabGetCabinet(archive, index, &cabinet) != ORBICAB_OK) return;
  if (options_.json) {
    ListCabinetJson(archive, index, cabinet);
    return;
  }
  out_ << "Cabinet " << ListedPath(cabinet.name) << "\n";
  // Only numbers and fixed-width text are formatted into this buffer. Names, which can be of any
  // length, go straight to the stream.
  char line[160];
  snprintf(line, sizeof line, "  set 0x%04x, cabinet %u, %u folder%s, %u file%s, %u bytes\n",
           cabinet.setID, cabinet.iCabinet, cabinet.folderCount,
           cabinet.folderCount == 1 ? "" : "s", cabinet.fileCount,
           cabinet.fileCount == 1 ? "" : "s", cabinet.size);
  out_ << line;
  if (cabinet.flags & ORBICAB_CABINET_HAS_PREVIOUS)
    out_ << "  previous cabinet '" << ListedStored(cabinet.previousCabinet) << "' (disk '"
         << ListedStored(cabinet.previousDisk) << "')\n";
  if (cabinet.flags & ORBICAB_CABINET_HAS_NEXT)
    out_ << "  next cabinet '" << ListedStored(cabinet.nextCabinet) << "' (disk '"
         << ListedStored(cabinet.nextDisk) << "')\n";

  if (cabinet.flags & ORBICAB_CABINET_FOLDERS_READ) {
    for (uint32_t i = 0; i < cabinet.folderTableCount; ++i) {
      OrbicabFolder folder;
      if (OrbicabGetFolder(archive, index, i, &folder) != ORBICAB_OK) break;
      out_ << "  folder " << i << ": " << MethodText(folder.method) << ", " << folder.blocks
           << " data block" << (folder.blocks == 1 ? "" : "s") << "\n";
    }
  } else {
    // An unreadable folder table fails the run but does not end the listing; the files that were
    // read are still shown below.
    Fail(cabinet.name, cabinet.folderProblem);
  }

  if (cabinet.listedCount > 0) out_ << "        size  date       time      attr   name\n";
  uint64_t total = 0;
  unsigned shown = 0;
  // `shown` and `total` cover only the chosen files. A file continued across cabinets is counted
  // at its full listed size in each cabinet that lists it.
  for (uint32_t i = 0; i < cabinet.listedCount; ++i) {
    OrbicabListedFile file;
    if (OrbicabGetListedFile(archive, index, i, &file) != ORBICAB_OK) break;
    if (!Chosen(file.name)) continue;
    ++shown;
    snprintf(line, sizeof line, "  %10u  %s  %s  ", file.size,
             DateText(file.dosDate, file.dosTime).c_str(), AttribText(file.attributes).c_str());
    out_ << line << Listed(file.name);
    if (file.continuedFromPrevious)
      out_ << "  (continued from the previous cabinet)";
    else if (file.continuesInNext)
      out_ << "  (continues in the next cabinet)";
    out_ << "\n";
    total += file.size;
  }
  out_ << "  " << shown << " file" << (shown == 1 ? "" : "s") << ", " << total << " bytes\n";
  ReportNameProblems(archive, index, cabinet);
  // The file list may have broken off partway, so the entries that were read are printed first and
  // the problem is reported after them.
  if (!(cabinet.flags & ORBICAB_CABINET_LISTED)) Fail(cabinet.name, cabinet.listProblem);
}

// Used by both the text and the JSON listing. It makes its own pass over the files so that the
// messages come after the text listing's rows instead of between them. The stored bytes are shown
// because the name itself is what could not be used.
void Session::ReportNameProblems(OrbicabArchive* archive, uint32_t index,
                                 const OrbicabCabinet& cabinet) {
  for (uint32_t i = 0; i < cabinet.listedCount; ++i) {
    OrbicabListedFile file;
    if (OrbicabGetListedFile(archive, index, i, &file) != ORBICAB_OK) break;
    if (file.nameProblem[0] != '\0' && Chosen(file.name))
      Fail(cabinet.name, "'" + ShownStored(std::string(file.storedName, file.storedNameSize)) +
                             "': " + file.nameProblem);
  }
}

}  // namespace orbicab
