// listing.cpp: the listing walks: a cabinet's names and file entries
// collected through the decoder without decoding anything, and its folder
// table.  Touches the cabinet it reads.
#include <exception>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/names.h"
#include "archive/walk.h"
#include "cab/cab.h"

namespace orbicab {

namespace {

// Gets a cabinet's contents in two independent ways. The decoder's notifications reach ListNotify,
// which passes them to the unguarded function and turns an exception into -1; the entries gather
// in the Listing that userContext points to, which has to live as long as the notifications come.
// Walk::ReadFolderTable uses no notifications: it opens the cabinet itself and has the decoder
// fill an array of folder entries.
int32_t ListNotifyUnguarded(int32_t kind, CabNotification* n) {
  Listing* listing = static_cast<Listing*>(n->userContext);
  switch (kind) {
    case CabNotifyCabinetOpened:
      // Only the first opening counts; a later one leaves the next cabinet and disk as they are.
      if (!listing->opened) {
        listing->opened = true;
        listing->nextCabinet = n->text1 ? n->text1 : "";
        listing->nextDisk = n->text2 ? n->text2 : "";
      }
      return 0;
    case CabNotifyContinuedFile:
    case CabNotifyFileStart: {
      ListedFile file;
      file.stored = n->text1 ? n->text1 : "";
      if (!WrittenName(file.stored, n->attribs, listing->charset, file.name, file.nameProblem))
        file.name = file.stored;
      file.size = static_cast<uint32_t>(n->size);
      file.date = n->date;
      file.time = n->time;
      file.attribs = n->attribs;
      file.iFolder = n->iFolder;
      // At most one of the two flags is set, and neither for a plain file start.
      file.continuedFromPrevious =
          kind == CabNotifyContinuedFile && ContinuesFromPrevious(n->iFolder);
      file.inContinuedFolder = kind == CabNotifyContinuedFile && !file.continuedFromPrevious;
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

bool Walk::ReadFolderTable(CabDecoder* decoder, const Link& link,
                           std::vector<CabFolderInfo>& folders, std::string& problem) {
  const CabinetInfo& info = link.info;
  // At least one element, so that data() points at a real entry even when the header counts no
  // folders.
  folders.assign(info.cFolders > 0 ? info.cFolders : 1, CabFolderInfo{});
  uint32_t folderCount = 0;
  int32_t handle = IoOpen(link.name.c_str(), 0x8000, 0x180);
  error_ = CabError{};
  bool foldersRead = handle != -1 && CabDecoderReadFolders(decoder, handle, folders.data(),
                                                           info.cFolders, &folderCount) == 1;
  // Copied before IoClose, so that closing cannot alter the error reported below.
  CabError folderError = error_;
  if (handle != -1) IoClose(handle);
  if (!foldersRead) {
    folders.clear();
    problem = "cannot read the folder entries: " +
              (handle == -1 ? std::string("cannot open it") : ErrorText(folderError));
    return false;
  }
  // Drops unfilled entries, the spare one included: 3 read of 5 announced leaves 3.
  folders.resize(folderCount < info.cFolders ? folderCount : info.cFolders);
  return true;
}

}  // namespace orbicab
