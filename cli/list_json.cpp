// list_json.cpp: `orbicab list --json`: the listing as one JSON document for
// programs.  Reads what the listing walk collected and the folder table;
// writes only to standard output (messages still go to standard error).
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
#include <stdio.h>

#include <string>
#include <vector>

#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/shown_text.h"
#include "cab/cab.h"
#include "cli/session.h"
#include "cli/stdin_spool.h"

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

std::string SetNames(const std::string& cabinet, const std::string& disk, NameCharset* charset) {
  return "{" + StringField("cabinet", SetNameText(cabinet, charset)) + ", " +
         StringField("disk", SetNameText(disk, charset)) + "}";
}

std::string FolderJson(size_t index, const CabFolderInfo& folder) {
  const unsigned method = folder.typeCompress & 0x0F;
  const bool windowed = method == 2 || method == 3;
  return "{\"index\": " + std::to_string(index) + ", \"method\": \"" +
         MethodName(folder.typeCompress) +
         "\", \"typeCompress\": " + std::to_string(folder.typeCompress) + ", \"window\": " +
         (windowed ? std::to_string((folder.typeCompress >> 8) & 0x1F) : std::string("null")) +
         ", \"blocks\": " + std::to_string(folder.cCFData) + "}";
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

std::string FileJson(const ListedFile& file, uint16_t cFolders) {
  std::string text = "{";
  if (file.nameProblem.empty())
    text += StringField("name", SlashedName(file.name));
  else
    text += "\"name\": null, " + StringField("nameError", file.nameProblem);
  std::string date = DateText(file.date, file.time);
  date[10] = 'T';
  uint32_t folder = file.iFolder;
  if (file.iFolder == kContinuedFromPrevious) folder = 0;
  if (ContinuesToNext(file.iFolder) && cFolders > 0) folder = cFolders - 1u;
  text += ", " + StringField("stored", file.stored) + ", \"size\": " + std::to_string(file.size) +
          ", \"date\": \"" + date + "\", \"attribs\": " + std::to_string(file.attribs) +
          ", \"attributes\": " + AttributesJson(file.attribs) +
          ", \"folder\": " + std::to_string(folder) +
          ", \"iFolder\": " + std::to_string(file.iFolder) +
          ", \"continuedFromPrevious\": " + Bool(file.continuedFromPrevious) +
          ", \"continuesInNext\": " + Bool(ContinuesToNext(file.iFolder)) + "}";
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

void Session::JsonCabinetError(const CabinetSource& source, const std::string& text) {
  if (!options_.json) return;
  auto& cabinet = jsonCabinetErrors_[SourceKey(source)];
  cabinet.first = source.Display();
  cabinet.second.push_back(text);
}

void Session::JsonInputError(const std::string& file, const std::string& text) {
  if (options_.json)
    jsonInputErrors_.push_back("{" + StringField("file", file) + ", " +
                               StringField("message", text) + "}");
}

void Session::ReportNameProblems(const Link& link) {
  for (const ListedFile& file : link.listing.files)
    if (!file.nameProblem.empty() && Selected(file.name))
      Fail(link.source.Display(), "'" + ShownStored(file.stored) + "': " + file.nameProblem);
}

void Session::ListChain(CabDecoder* decoder, const Chain& chain) {
  // The last cabinet's object holds what is wrong at the chain's end.
  for (const std::string& problem : walk_.ChainEndProblems(chain, false))
    JsonCabinetError(chain.links.back().source, problem);
  for (const Link& link : chain.links) {
    ListLinkJson(decoder, link);
  }
  walk_.ReportChainEnd(chain, false);
}

void Session::ListLinkJson(CabDecoder* decoder, const Link& link) {
  const CabinetInfo& info = link.info;
  NameCharset* charset = options_.charset.get();
  std::vector<std::string> errors;
  auto noted = jsonCabinetErrors_.find(SourceKey(link.source));
  if (noted != jsonCabinetErrors_.end()) {
    for (const std::string& text : noted->second.second) errors.push_back(JsonString(text));
    jsonCabinetErrors_.erase(noted);
  }

  std::vector<CabFolderInfo> folders;
  std::string folderProblem;
  if (!walk_.ReadFolderTable(decoder, link, folders, folderProblem)) {
    errors.push_back(JsonString(folderProblem));
    Fail(link.source.Display(), folderProblem);
  }
  std::vector<std::string> folderItems;
  for (size_t i = 0; i < folders.size(); ++i) folderItems.push_back(FolderJson(i, folders[i]));

  std::vector<std::string> fileItems;
  for (const ListedFile& file : link.listing.files) {
    if (!Selected(file.name)) continue;
    fileItems.push_back(FileJson(file, info.cFolders));
    if (!file.nameProblem.empty())
      errors.push_back(JsonString("'" + ShownStored(file.stored) + "': " + file.nameProblem));
  }
  ReportNameProblems(link);
  if (!link.listed) {
    errors.push_back(JsonString(ErrorText(link.listError)));
    Fail(link.source.Display(), ErrorText(link.listError));
  }

  out_ << (jsonCabinetWritten_ ? ",\n" : "\n") << "  {"
       << StringField("file", FileText(link.source.file)) << ", \"offset\": " << link.source.offset
       << ", \"embedded\": " << Bool(link.source.embedded)
       << ",\n   \"cbCabinet\": " << info.cbCabinet << ", \"setID\": " << info.setID
       << ", \"iCabinet\": " << info.iCabinet << ", \"hasReserve\": " << Bool(info.hasReserve != 0)
       << ",\n   \"previous\": "
       << (info.hasPrev ? SetNames(link.listing.prevCabinet, link.listing.prevDisk, charset)
                        : std::string("null"))
       << ",\n   \"next\": "
       << (info.hasNext ? SetNames(link.listing.nextCabinet, link.listing.nextDisk, charset)
                        : std::string("null"))
       << ",\n   \"folders\": " << ArrayJson(folderItems, "    ")
       << ",\n   \"files\": " << ArrayJson(fileItems, "    ")
       << ",\n   \"errors\": " << ArrayJson(errors, "    ") << "}";
  jsonCabinetWritten_ = true;
}

}  // namespace orbicab
