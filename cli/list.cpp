// list.cpp: `orbicab list`: a set's cabinets, their folders and their files,
// read through listing walks of the decoder that decode nothing.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "cab/cab.h"
#include "cli/cabinet_io.h"
#include "cli/host_file.h"
#include "cli/names.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/sinks.h"

namespace orbicab {

namespace {

int32_t ListNotifyUnguarded(int32_t kind, CabNotification* n) {
  Listing* listing = static_cast<Listing*>(n->userContext);
  switch (kind) {
    case CabNotifyCabinetOpened:
      if (!listing->opened) {
        listing->opened = true;
        listing->nextCabinet = n->text1 ? n->text1 : "";
        listing->nextDisk = n->text2 ? n->text2 : "";
      }
      return 0;
    case CabNotifyContinuedFile:
    case CabNotifyFileStart: {
      ListedFile file;
      file.name = CabNameToUtf8(n->text1 ? n->text1 : "", n->attribs);
      file.size = static_cast<uint32_t>(n->size);
      file.date = n->date;
      file.time = n->time;
      file.attribs = n->attribs;
      file.iFolder = n->iFolder;
      file.continuedFromPrevious = kind == CabNotifyContinuedFile;
      if (listing->prevCabinet.empty() && n->text2) listing->prevCabinet = n->text2;
      if (listing->prevDisk.empty() && n->text3) listing->prevDisk = n->text3;
      listing->files.push_back(std::move(file));
      return 0;  // skip: nothing is decoded for a listing
    }
    default:
      return 0;
  }
}

}  // namespace

// Nothing may be thrown through the decoder (C code without exceptions).
int32_t ListNotify(int32_t kind, CabNotification* n) {
  try {
    return ListNotifyUnguarded(kind, n);
  } catch (const std::exception&) {
    return -1;
  }
}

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

std::string MethodText(uint16_t typeCompress) {
  unsigned window = (typeCompress >> 8) & 0x1F;
  switch (typeCompress & 0x0F) {
    case 0:
      return "none";
    case 1:
      return "MSZIP";
    case 2:
      return "Quantum (window 2^" + std::to_string(window) + ")";
    case 3:
      return "LZX (window 2^" + std::to_string(window) + ")";
    default: {
      char text[48];
      snprintf(text, sizeof text, "unknown method (typeCompress 0x%04x)", typeCompress);
      return text;
    }
  }
}

void Session::ListChain(CabDecoder* decoder, const Chain& chain) {
  for (const Link& link : chain.links) ListLink(decoder, link);
  ReportChainEnd(chain, false);
}

void Session::ListLink(CabDecoder* decoder, const Link& link) {
  const CabinetInfo& info = link.info;
  out_ << "Cabinet " << link.source.Display() << "\n";
  char line[160];
  snprintf(line, sizeof line, "  set 0x%04x, cabinet %u, %u folder%s, %u file%s, %u bytes\n",
           info.setID, info.iCabinet, info.cFolders, info.cFolders == 1 ? "" : "s", info.cFiles,
           info.cFiles == 1 ? "" : "s", info.cbCabinet);
  out_ << line;
  if (info.hasPrev)
    out_ << "  previous cabinet '" << Cp1252ToUtf8(link.listing.prevCabinet) << "' (disk '"
         << Cp1252ToUtf8(link.listing.prevDisk) << "')\n";
  if (info.hasNext)
    out_ << "  next cabinet '" << Cp1252ToUtf8(link.listing.nextCabinet) << "' (disk '"
         << Cp1252ToUtf8(link.listing.nextDisk) << "')\n";

  std::vector<CabFolderInfo> folders(info.cFolders > 0 ? info.cFolders : 1);
  uint32_t folderCount = 0;
  int32_t handle = IoOpen(link.name.c_str(), 0x8000, 0x180);
  error_ = CabError{};
  bool foldersRead = handle != -1 && CabDecoderReadFolders(decoder, handle, folders.data(),
                                                           info.cFolders, &folderCount) == 1;
  CabError folderError = error_;
  if (handle != -1) IoClose(handle);
  if (foldersRead) {
    for (uint32_t i = 0; i < folderCount && i < info.cFolders; ++i) {
      out_ << "  folder " << i << ": " << MethodText(folders[i].typeCompress) << ", "
           << folders[i].cCFData << " data block" << (folders[i].cCFData == 1 ? "" : "s") << "\n";
    }
  } else {
    Fail(link.source.Display(),
         "cannot read the folder entries: " +
             (handle == -1 ? std::string("cannot open it") : ErrorText(folderError)));
  }

  if (!link.listing.files.empty()) out_ << "        size  date       time      attr   name\n";
  uint64_t total = 0;
  unsigned shown = 0;
  for (const ListedFile& file : link.listing.files) {
    if (!Selected(file.name)) continue;
    ++shown;
    snprintf(line, sizeof line, "  %10u  %s  %s  ", file.size,
             DateText(file.date, file.time).c_str(), AttribText(file.attribs).c_str());
    out_ << line << file.name;
    if (file.continuedFromPrevious)
      out_ << "  (continued from the previous cabinet)";
    else if (file.iFolder == 0xFFFE || file.iFolder == 0xFFFF)
      out_ << "  (continues in the next cabinet)";
    out_ << "\n";
    total += file.size;
  }
  out_ << "  " << shown << " file" << (shown == 1 ? "" : "s") << ", " << total << " bytes\n";
  if (!link.listed) Fail(link.source.Display(), ErrorText(link.listError));
}

}  // namespace orbicab
