// list.cpp: `orbicab list`: a set's cabinets, their folders and their files,
// read through listing walks of the decoder that decode nothing.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/shown_text.h"
#include "archive/sinks.h"
#include "cab/cab.h"
#include "cli/progress.h"
#include "cli/session.h"

namespace orbicab {

std::string DateText(uint16_t date, uint16_t time) {
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9),
           (date >> 5) & 0x0Fu, date & 0x1Fu, static_cast<unsigned>(time >> 11),
           (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
  return text;
}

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
    if (options_.json)
      ListLinkJson(decoder, link);
    else
      ListLink(decoder, link);
  }
  walk_.ReportChainEnd(chain, false);
}

void Session::ListLink(CabDecoder* decoder, const Link& link) {
  const CabinetInfo& info = link.info;
  out_ << "Cabinet " << ListedPath(link.source.Display()) << "\n";
  char line[160];
  snprintf(line, sizeof line, "  set 0x%04x, cabinet %u, %u folder%s, %u file%s, %u bytes\n",
           info.setID, info.iCabinet, info.cFolders, info.cFolders == 1 ? "" : "s", info.cFiles,
           info.cFiles == 1 ? "" : "s", info.cbCabinet);
  out_ << line;
  NameCharset* charset = options_.charset.get();
  if (info.hasPrev)
    out_ << "  previous cabinet '" << ListedStored(SetNameText(link.listing.prevCabinet, charset))
         << "' (disk '" << ListedStored(SetNameText(link.listing.prevDisk, charset)) << "')\n";
  if (info.hasNext)
    out_ << "  next cabinet '" << ListedStored(SetNameText(link.listing.nextCabinet, charset))
         << "' (disk '" << ListedStored(SetNameText(link.listing.nextDisk, charset)) << "')\n";

  std::vector<CabFolderInfo> folders;
  std::string folderProblem;
  if (walk_.ReadFolderTable(decoder, link, folders, folderProblem)) {
    for (size_t i = 0; i < folders.size(); ++i) {
      out_ << "  folder " << i << ": " << MethodText(folders[i].typeCompress) << ", "
           << folders[i].cCFData << " data block" << (folders[i].cCFData == 1 ? "" : "s") << "\n";
    }
  } else {
    Fail(link.source.Display(), folderProblem);
  }

  if (!link.listing.files.empty()) out_ << "        size  date       time      attr   name\n";
  uint64_t total = 0;
  unsigned shown = 0;
  for (const ListedFile& file : link.listing.files) {
    if (!Selected(file.name)) continue;
    ++shown;
    snprintf(line, sizeof line, "  %10u  %s  %s  ", file.size,
             DateText(file.date, file.time).c_str(), AttribText(file.attribs).c_str());
    out_ << line << Listed(file.name);
    if (file.continuedFromPrevious)
      out_ << "  (continued from the previous cabinet)";
    else if (ContinuesToNext(file.iFolder))
      out_ << "  (continues in the next cabinet)";
    out_ << "\n";
    total += file.size;
  }
  out_ << "  " << shown << " file" << (shown == 1 ? "" : "s") << ", " << total << " bytes\n";
  ReportNameProblems(link);
  if (!link.listed) Fail(link.source.Display(), ErrorText(link.listError));
}

}  // namespace orbicab
