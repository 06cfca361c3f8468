// list_json.cpp: `orbicab list --json`: the listing as one JSON document for
// programs, from what the archive library's open gives (orbicab.h); writes
// only to standard output (messages still go to standard error).
//
// The document is always complete and valid JSON, whatever failed: one
// object per cabinet read, in the order they were read.
//
//   {"cabinets": [
//     {"file": "dir/setup.exe",      the file holding the cabinet
//      "offset": 20480,              where the cabinet starts in it
//      "embedded": true,             found inside another file
//      "cbCabinet": 65536, "setID": 4660, "iCabinet": 0,
//      "hasReserve": false,
//      "previous": null,             or {"cabinet": "...", "disk": "..."}
//      "next": {"cabinet": "part2.cab", "disk": "Disk 2"},
//      "folders": [
//        {"index": 0, "method": "LZX", "typeCompress": 4611, "window": 18, "blocks": 3}],
//      "files": [
//        {"name": "Dir/a.txt",       the name as extract writes it, '/' between
//                                    its directories (UTF-8 when the cabinet
//                                    marks it so or -e converted it, else the
//                                    stored bytes); null when it cannot be
//                                    written, "nameError" says why
//         "stored": "Dir\\a.txt",    the name's bytes as the cabinet holds them
//         "size": 1000, "date": "2006-09-01T22:38:36",
//         "attribs": 33,             as stored, 0x40 (run) and 0x80 (UTF-8) included
//         "attributes": ["readOnly", "archive"],
//         "folder": 0, "iFolder": 0, the folder index, and iFolder as stored
//         "continuedFromPrevious": false, "continuesInNext": false}],
//      "errors": []}                 what went wrong reading this cabinet: its
//                                    header, folders, names, a cabinet of its
//                                    set that is missing or is none
//   ],
//   "errors": [                      what went wrong with an input that gave
//     {"file": "junk.bin",           no cabinet to list, or with a file named
//      "message": "not a cabinet, and no cabinet found inside it"}]}
//                                    as a cabinet of a set that is not one
//
// JSON strings must be Unicode, names need not be: every string whose bytes
// are not valid UTF-8 is written with U+FFFD in their place and followed by
// a field of the same name with "Hex" appended ("storedHex", "fileHex",
// "cabinetHex", ...) holding its exact bytes in hexadecimal.  "method" is
// "none", "MSZIP", "Quantum", "LZX" or "unknown"; "window" is the window's
// bits for Quantum and LZX, else null.  "folder" resolves iFolder's
// continuation marks: 0xFFFD is the cabinet's first folder, 0xFFFE and
// 0xFFFF its last.  Dates are the stored MS-DOS date and time, unconverted.

#include <string>
#include <vector>

#include "archive/orbicab.h"
#include "archive/shown_text.h"
#include "cli/session.h"

namespace orbicab {

namespace {

// `"key": "value"`, and `, "keyHex": "..."` when the value is not UTF-8.
std::string StringField(const std::string& key, const std::string& value) {
  std::string text = JsonString(key) + ": " + JsonString(value);
  if (!IsValidUtf8(value)) text += ", " + JsonString(key + "Hex") + ": \"" + HexBytes(value) + "\"";
  return text;
}

std::string Bool(bool value) {
  return value ? "true" : "false";
}

std::string SetNames(const char* cabinet, const char* disk) {
  return "{" + StringField("cabinet", cabinet) + ", " + StringField("disk", disk) + "}";
}

std::string FolderJson(size_t index, const OrbicabFolder& folder) {
  const unsigned method = folder.method & 0x0F;
  const bool windowed = method == 2 || method == 3;
  return "{\"index\": " + std::to_string(index) + ", \"method\": \"" + MethodName(folder.method) +
         "\", \"typeCompress\": " + std::to_string(folder.method) + ", \"window\": " +
         (windowed ? std::to_string((folder.method >> 8) & 0x1F) : std::string("null")) +
         ", \"blocks\": " + std::to_string(folder.blocks) + "}";
}

std::string AttributesJson(uint16_t attribs) {
  static constexpr struct {
    uint16_t bit;
    const char* name;
  } kBits[] = {{0x01, "readOnly"}, {0x02, "hidden"},          {0x04, "system"},
               {0x20, "archive"},  {0x40, "runAfterExtract"}, {0x80, "nameIsUtf8"}};
  std::string text = "[";
  for (const auto& b : kBits) {
    if (!(attribs & b.bit)) continue;
    if (text.size() > 1) text += ", ";
    text += "\"" + std::string(b.name) + "\"";
  }
  return text + "]";
}

std::string FileJson(const OrbicabListedFile& file) {
  std::string text = "{";
  if (file.nameProblem[0] == '\0')
    text += StringField("name", SlashedName(file.name));
  else
    text += "\"name\": null, " + StringField("nameError", file.nameProblem);
  std::string date = DateText(file.dosDate, file.dosTime);
  date[10] = 'T';
  text += ", " + StringField("stored", std::string(file.storedName, file.storedNameSize)) +
          ", \"size\": " + std::to_string(file.size) + ", \"date\": \"" + date +
          "\", \"attribs\": " + std::to_string(file.attributes) +
          ", \"attributes\": " + AttributesJson(file.attributes) +
          ", \"folder\": " + std::to_string(file.folder) +
          ", \"iFolder\": " + std::to_string(file.folderField) +
          ", \"continuedFromPrevious\": " + Bool(file.continuedFromPrevious != 0) +
          ", \"continuesInNext\": " + Bool(file.continuesInNext != 0) + "}";
  return text;
}

// Items of a JSON array, one per line at `indent`.
std::string ArrayJson(const std::vector<std::string>& items, const std::string& indent) {
  if (items.empty()) return "[]";
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ",\n" : "\n") + indent + items[i];
  return text + "]";
}

}  // namespace

void Session::BeginJson() {
  out_ << "{\"cabinets\": [";
  jsonCabinetWritten_ = false;
  jsonCabinetErrors_.clear();
  jsonInputErrors_.clear();
}

void Session::EndJson() {
  // Errors kept for a cabinet whose object was never written (it could not
  // be read after all) are the document's.
  for (const auto& [key, cabinet] : jsonCabinetErrors_)
    for (const std::string& text : cabinet.second) JsonInputError(cabinet.first, text);
  jsonCabinetErrors_.clear();
  out_ << (jsonCabinetWritten_ ? "\n],\n" : "],\n")
       << "\"errors\": " << ArrayJson(jsonInputErrors_, "  ") << "}\n";
}

void Session::JsonRemark(const OrbicabRemark& remark) {
  if (!options_.json) return;
  if (remark.identity[0] == '\0') {
    JsonInputError(remark.about, remark.message);
    return;
  }
  auto& cabinet = jsonCabinetErrors_[remark.identity];
  cabinet.first = remark.about;
  cabinet.second.push_back(remark.message);
}

void Session::JsonInputError(const std::string& file, const std::string& text) {
  if (options_.json)
    jsonInputErrors_.push_back("{" + StringField("file", file) + ", " +
                               StringField("message", text) + "}");
}

void Session::ListCabinetJson(OrbicabArchive* archive, uint32_t index,
                              const OrbicabCabinet& cabinet) {
  std::vector<std::string> errors;
  auto noted = jsonCabinetErrors_.find(OrbicabCabinetIdentity(archive, index));
  if (noted != jsonCabinetErrors_.end()) {
    for (const std::string& text : noted->second.second) errors.push_back(JsonString(text));
    jsonCabinetErrors_.erase(noted);
  }

  std::vector<std::string> folderItems;
  if (cabinet.flags & ORBICAB_CABINET_FOLDERS_READ) {
    for (uint32_t i = 0; i < cabinet.folderTableCount; ++i) {
      OrbicabFolder folder;
      if (OrbicabGetFolder(archive, index, i, &folder) != ORBICAB_OK) break;
      folderItems.push_back(FolderJson(i, folder));
    }
  } else {
    errors.push_back(JsonString(cabinet.folderProblem));
    Fail(cabinet.name, cabinet.folderProblem);
  }

  std::vector<std::string> fileItems;
  for (uint32_t i = 0; i < cabinet.listedCount; ++i) {
    OrbicabListedFile file;
    if (OrbicabGetListedFile(archive, index, i, &file) != ORBICAB_OK) break;
    if (!Chosen(file.name)) continue;
    fileItems.push_back(FileJson(file));
    if (file.nameProblem[0] != '\0')
      errors.push_back(JsonString("'" +
                                  ShownStored(std::string(file.storedName, file.storedNameSize)) +
                                  "': " + file.nameProblem));
  }
  ReportNameProblems(archive, index, cabinet);
  if (!(cabinet.flags & ORBICAB_CABINET_LISTED)) {
    errors.push_back(JsonString(cabinet.listProblem));
    Fail(cabinet.name, cabinet.listProblem);
  }

  out_ << (jsonCabinetWritten_ ? ",\n" : "\n") << "  {" << StringField("file", cabinet.file)
       << ", \"offset\": " << cabinet.offset
       << ", \"embedded\": " << Bool(cabinet.flags & ORBICAB_CABINET_EMBEDDED)
       << ",\n   \"cbCabinet\": " << cabinet.size << ", \"setID\": " << cabinet.setID
       << ", \"iCabinet\": " << cabinet.iCabinet
       << ", \"hasReserve\": " << Bool(cabinet.flags & ORBICAB_CABINET_HAS_RESERVE)
       << ",\n   \"previous\": "
       << (cabinet.flags & ORBICAB_CABINET_HAS_PREVIOUS
               ? SetNames(cabinet.previousCabinet, cabinet.previousDisk)
               : std::string("null"))
       << ",\n   \"next\": "
       << (cabinet.flags & ORBICAB_CABINET_HAS_NEXT
               ? SetNames(cabinet.nextCabinet, cabinet.nextDisk)
               : std::string("null"))
       << ",\n   \"folders\": " << ArrayJson(folderItems, "    ")
       << ",\n   \"files\": " << ArrayJson(fileItems, "    ")
       << ",\n   \"errors\": " << ArrayJson(errors, "    ") << "}";
  jsonCabinetWritten_ = true;
}

}  // namespace orbicab
