// extract.cpp: the extraction walk, CabDecoderCopy.
//
// Walks one cabinet's file list, lets the notification callback decide file
// by file, loads folders as files need them, writes each file's bytes to the
// handle the callback returned, and moves into the next cabinet of a set when
// a folder continues there.  Output files are never created or named here:
// the engine writes only to handles it was given.
#include <string.h>

#include "cab/decoder_internal.h"

using namespace cabfmt;

namespace {

uint32_t EntryCbFile(const CabDecoder* d) {
  return GetU32(d->fileEntry + kFileCbFileOffset);
}
uint32_t EntryFolderStart(const CabDecoder* d) {
  return GetU32(d->fileEntry + kFileUoffFolderStartOffset);
}
uint16_t EntryFolder(const CabDecoder* d) {
  return GetU16(d->fileEntry + kFileIFolderOffset);
}

bool ContinuesFromPrevious(uint16_t iFolder) {
  return iFolder == kFolderContinuedFromPrev || iFolder == kFolderContinuedPrevAndNext;
}
bool ContinuesToNext(uint16_t iFolder) {
  return iFolder == kFolderContinuedToNext || iFolder == kFolderContinuedPrevAndNext;
}

// The folder of this cabinet that an entry's data lies in: a mark of a file
// going on names the last folder, one of a file coming from the previous
// cabinet the first.
uint32_t EntryFolderIndex(const CabDecoder* d, uint16_t iFolder) {
  if (ContinuesToNext(iFolder)) return HeaderFolderCount(d) - 1u;
  return iFolder == kFolderContinuedFromPrev ? 0u : iFolder;
}

int32_t Notify(CabDecoder* d, int32_t kind) {
  return d->notify(kind, &d->notification);
}

int32_t ReadFileEntry(CabDecoder* d) {
  if (d->read(d->listHandle, d->fileEntry, kFileSize) != static_cast<int32_t>(kFileSize))
    return SetError(d, CabErrorDamaged);
  return ReadCabString(d, d->fileName);
}

int32_t ReportFileList(CabDecoder* d) {
  int32_t position = d->seek(d->listHandle, 0, 1);
  if (position == -1) return SetError(d, CabErrorDamaged);
  CabNotification* n = &d->notification;
  n->size = position;
  n->iFolder = d->filesLeft;
  n->setID = HeaderSetId(d);
  n->userContext = d->userContext;
  if (Notify(d, CabNotifyFileList) == -1) return SetError(d, CabErrorAborted);
  d->filesLeft = n->iFolder;
  if (d->filesLeft == 0) return 1;
  if (n->size != position && d->seek(d->listHandle, n->size, 0) == -1)
    return SetError(d, CabErrorAborted);
  return 1;
}

int32_t SelectFolder(CabDecoder* d, uint16_t iFolder) {
  if (d->continuing) return 1;  // the continued folder is loaded and positioned
  uint32_t index = EntryFolderIndex(d, iFolder);
  // A folder the cabinet does not have would be read from whatever follows
  // the folder table (or, with no folders at all, not be loaded at all).
  if (index >= HeaderFolderCount(d)) return SetError(d, CabErrorDamaged);
  if (index == d->currentFolder) return 1;
  if (!ResetDecompressor(d) || !LoadFolder(d, index) || !NextBlock(d)) return 0;
  d->blockStart = 0;
  return 1;
}

// Writes the file whose entry is in fileEntry to outputHandle.  The entry
// may be replaced while moving to the next cabinet (the continued entries
// there are read over), so the range to write is taken once, up front.
int32_t WriteFileData(CabDecoder* d) {
  uint32_t offset = EntryFolderStart(d);
  uint32_t left = EntryCbFile(d);
  if (d->blockStart > offset) d->currentFolder = kNoFolder;
  if (!SelectFolder(d, EntryFolder(d))) return 0;
  while (static_cast<uint64_t>(d->blockStart) + BlockCbUncomp(d) <= offset)
    if (!NextBlock(d)) return 0;
  for (;;) {
    // The block now held covers `offset` unless the file starts before a
    // continued folder's current block, which cannot be loaded again.
    if (offset < d->blockStart) return SetError(d, CabErrorDamaged);
    uint32_t position = offset - d->blockStart;
    uint32_t available = BlockCbUncomp(d);
    if (position > available || available > d->outputBlockSize) return SetError(d, CabErrorDamaged);
    uint32_t count = available - position < left ? available - position : left;
    if (d->write(d->outputHandle, d->outputBytes + position, count) != static_cast<int32_t>(count))
      return SetError(d, CabErrorOutputFile);
    offset += count;
    left -= count;
    if (left == 0) return 1;
    if (!NextBlock(d)) return 0;
  }
}

int32_t ExtractFile(CabDecoder* d) {
  if (EntryCbFile(d) != 0 && !WriteFileData(d)) {
    d->close(d->outputHandle);
    d->outputHandle = kNoHandle;
    return 0;
  }
  uint16_t attribs = GetU16(d->fileEntry + kFileAttribsOffset);
  CabNotification* n = &d->notification;
  n->size = (attribs & kAttribExecute) ? 1 : 0;
  n->text1 = d->fileName;
  n->fileHandle = d->outputHandle;
  n->date = GetU16(d->fileEntry + kFileDateOffset);
  n->time = GetU16(d->fileEntry + kFileTimeOffset);
  n->attribs = static_cast<uint16_t>(attribs & ~kAttribExecute);
  n->userContext = d->userContext;
  n->iFolder = EntryFolder(d);
  int32_t answer = Notify(d, CabNotifyFileDone);
  if (answer == -1) {
    d->close(d->outputHandle);
    d->outputHandle = kNoHandle;
    return SetError(d, CabErrorAborted);
  }
  d->outputHandle = kNoHandle;  // the callback's from now on
  if (answer == 0) return SetError(d, CabErrorOutputFile);
  return 1;
}

void CloseCabinetHandles(CabDecoder* d) {
  if (d->listHandle != kNoHandle) d->close(d->listHandle);
  if (d->dataHandle != kNoHandle) d->close(d->dataHandle);
  d->listHandle = kNoHandle;
  d->dataHandle = kNoHandle;
}

int32_t Walk(CabDecoder* d, const char* cabinetName, const char* cabinetPath) {
  if (!CopyString(d->cabinetPath, kNameBufferSize, cabinetPath))
    return SetError(d, CabErrorOpenFailed);
  if (!OpenCabinet(d, cabinetName, false, 0, 0)) return 0;
  d->continuing = 0;
  d->firstFolderContinued = 0;
  d->currentFolder = kNoFolder;
  // The CabinetOpened callback may have changed the path; it does not last.
  CopyString(d->cabinetPath, kNameBufferSize, cabinetPath);
  if (!ReportFileList(d)) return 0;
  CabNotification* n = &d->notification;
  while (d->filesLeft != 0) {
    --d->filesLeft;
    if (!ReadFileEntry(d)) return 0;
    uint16_t iFolder = EntryFolder(d);
    n->size = static_cast<int32_t>(EntryCbFile(d));
    n->text1 = d->fileName;
    n->text2 = d->prevCabinet;
    n->text3 = d->prevDisk;
    n->date = GetU16(d->fileEntry + kFileDateOffset);
    n->time = GetU16(d->fileEntry + kFileTimeOffset);
    n->attribs = GetU16(d->fileEntry + kFileAttribsOffset);
    n->userContext = d->userContext;
    n->iFolder = iFolder;
    // A file whose bytes lie in the folder continued from the previous
    // cabinet: one marked as coming from there, and one that begins in
    // that folder here, which some writers list with the folder's index
    // (the folder is known to be continued once a marked file was met, or
    // when the walk followed it here).  Such a file can only be reached by
    // decoding the folder from its start in an earlier cabinet.
    bool fromPrevious = ContinuesFromPrevious(iFolder);
    if (fromPrevious && (HeaderFlags(d) & kFlagPrevCabinet)) d->firstFolderContinued = 1;
    bool inContinuedFolder = fromPrevious || ((d->continuing || d->firstFolderContinued) &&
                                              EntryFolderIndex(d, iFolder) == 0);
    bool handled = true;
    if (inContinuedFolder && !d->continuing) {
      if (Notify(d, CabNotifyContinuedFile) == -1) return SetError(d, CabErrorAborted);
    } else if (!inContinuedFolder && d->continuing) {
      // The files of the folder followed here are done; the rest of this
      // cabinet is left for a CabDecoderCopy on it.
      d->filesLeft = 0;
      handled = false;
    } else {
      d->outputHandle = Notify(d, CabNotifyFileStart);
      if (d->outputHandle == -1) return SetError(d, CabErrorAborted);
      if (d->outputHandle == 0) {
        d->outputHandle = kNoHandle;
      } else if (!ExtractFile(d)) {
        return 0;
      }
    }
    // Whatever became of it (passed over, skipped, or extracted without
    // reaching the next cabinet, as an empty file always is), an entry marked
    // as going on is listed again at the head of the next cabinet, and a
    // later move there must pass over it.  After a move, fileEntry holds the
    // entry read in the new cabinet, the one that counts from then on.
    if (handled && ContinuesToNext(EntryFolder(d))) ++d->skippedContinued;
    if (d->filesLeft == 0 && !ReportFileList(d)) return 0;
  }
  return 1;
}

}  // namespace

int32_t AnnounceCabinet(CabDecoder* d) {
  CabNotification* n = &d->notification;
  n->text1 = d->nextCabinet;
  n->text2 = d->nextDisk;
  n->text3 = d->cabinetPath;
  n->userContext = d->userContext;
  n->setID = HeaderSetId(d);
  n->iCabinet = HeaderCabinetIndex(d);
  if (Notify(d, CabNotifyCabinetOpened) == -1) return SetError(d, CabErrorAborted);
  if (d->blockHook) {
    CabBlockHookInfo* h = &d->hookInfo;
    h->kind = CabHookCabinet;
    h->userContext = d->userContext;
    h->reserve =
        d->headerReserveSize != 0 && d->headerReserveCapacity != 0 ? d->headerReserve : nullptr;
    h->reserveSize = static_cast<uint16_t>(d->headerReserveSize);
    h->u1.setID = HeaderSetId(d);
    h->u2.iCabinet = HeaderCabinetIndex(d);
    if (d->blockHook(h) == -1) return SetError(d, CabErrorAborted);
  }
  return 1;
}

namespace {

// Reads folder `index`'s entry and puts dataHandle at its first block.
int32_t ReadFolderEntry(CabDecoder* d, uint32_t index) {
  d->currentFolder = index;
  int64_t entryOffset = d->folderTableOffset + static_cast<int64_t>(index) * d->folderEntrySize;
  if (entryOffset > 0x7FFFFFFF ||
      d->seek(d->dataHandle, static_cast<int32_t>(entryOffset), 0) == -1)
    return SetError(d, CabErrorDamaged);
  if (d->read(d->dataHandle, d->folderEntry, d->folderEntrySize) !=
      static_cast<int32_t>(d->folderEntrySize))
    return SetError(d, CabErrorDamaged);
  uint32_t coffCabStart = GetU32(d->folderEntry + kFolderCoffCabStartOffset);
  if (coffCabStart > 0x7FFFFFFFu ||
      d->seek(d->dataHandle, static_cast<int32_t>(coffCabStart), 0) == -1)
    return SetError(d, CabErrorDamaged);
  d->blocksLeft = GetU16(d->folderEntry + kFolderCCFDataOffset);
  return 1;
}

int32_t AnnounceFolder(CabDecoder* d, uint32_t index) {
  if (!d->blockHook) return 1;
  CabBlockHookInfo* h =
      StartHookRecord(d, CabHookFolder, d->folderEntry, d->folderEntrySize, kFolderSize);
  h->u1.folderIndex = static_cast<uint16_t>(index);
  if (d->blockHook(h) == -1) return SetError(d, CabErrorAborted);
  return 1;
}

// Loads the next cabinet's first folder as the continuation of the folder
// being left.  It is the same stream, so it must name the same method (the
// live decompressor carries on); a cabinet without folders cannot hold it.
int32_t OpenContinuedFolder(CabDecoder* d, uint16_t method) {
  if (HeaderFolderCount(d) == 0) return SetError(d, CabErrorDamaged);
  if (!ReadFolderEntry(d, 0)) return 0;
  if (GetU16(d->folderEntry + kFolderTypeCompressOffset) != method)
    return SetError(d, CabErrorDamaged);
  return AnnounceFolder(d, 0);
}

}  // namespace

int32_t LoadFolder(CabDecoder* d, uint32_t index) {
  if (!ReadFolderEntry(d, index)) return 0;
  if (!SelectDecompressor(d, GetU16(d->folderEntry + kFolderTypeCompressOffset))) return 0;
  return AnnounceFolder(d, index);
}

int32_t NextCabinet(CabDecoder* d, uint32_t* passOver) {
  // A cabinet that names no next one ends its set: a folder running out of
  // blocks in it is damaged, not a reason to ask for a cabinet named ''.
  if (!(HeaderFlags(d) & kFlagNextCabinet) || d->nextCabinet[0] == '\0')
    return SetError(d, CabErrorDamaged);
  uint16_t setId = HeaderSetId(d);
  uint16_t wanted = static_cast<uint16_t>(HeaderCabinetIndex(d) + 1);
  uint16_t method = GetU16(d->folderEntry + kFolderTypeCompressOffset);
  // Every request names the cabinet that the one being left points to.  An
  // attempt that opened the next cabinet and then failed has already read
  // that cabinet's own names over these, so they are put back each time.
  char wantedName[kNameBufferSize];
  char wantedDisk[kNameBufferSize];
  memcpy(wantedName, d->nextCabinet, kNameBufferSize);
  memcpy(wantedDisk, d->nextDisk, kNameBufferSize);
  CabNotification* n = &d->notification;
  n->userContext = d->userContext;
  n->errorCode = CabErrorNone;
  // A caller that answers 0 without making the cabinet appear (a program
  // that nobody sits in front of) would be asked for ever; a person who
  // inserts the disk and answers 0 needs only a few tries.
  for (uint32_t attempt = 1;; ++attempt) {
    // Both handles are closed even when the first close fails, so that no
    // handle is left behind.
    int32_t dataClosed = d->dataHandle == kNoHandle ? 0 : d->close(d->dataHandle);
    int32_t listClosed = d->listHandle == kNoHandle ? 0 : d->close(d->listHandle);
    d->dataHandle = kNoHandle;
    d->listHandle = kNoHandle;
    if (dataClosed != 0 || listClosed != 0) return SetError(d, CabErrorDamaged);
    memcpy(d->nextCabinet, wantedName, kNameBufferSize);
    memcpy(d->nextDisk, wantedDisk, kNameBufferSize);
    // The notification record may have been rewritten by an earlier answer;
    // the request always names what the engine will try.
    n->text1 = d->nextCabinet;
    n->text2 = d->nextDisk;
    n->text3 = d->cabinetPath;
    n->setID = setId;
    n->iCabinet = wanted;
    if (Notify(d, CabNotifyNeedCabinet) == -1) return SetError(d, CabErrorAborted);
    if (OpenCabinet(d, d->nextCabinet, true, setId, wanted) && OpenContinuedFolder(d, method))
      break;
    if (d->error->code == CabErrorAborted || attempt == CAB_NEED_CABINET_ATTEMPTS) return 0;
    n->errorCode = d->error->code;
  }
  // Pass over the entries at the head of the new cabinet's list that belong
  // to files continued from the cabinet just left: every entry there marked
  // as going on, whatever became of it, and the one being extracted now.  A
  // cabinet holding only a middle piece of a block lists the same files as
  // the next one, so further moves for that block pass over as many.  Of
  // the entries passed over, those going on again are counted for the move
  // after this one; the last is the current file's, counted when it is done.
  if (*passOver == 0) *passOver = d->skippedContinued + 1u;
  d->skippedContinued = 0;
  for (uint32_t i = 0; i < *passOver; ++i) {
    if (d->filesLeft == 0) return SetError(d, CabErrorDamaged);
    --d->filesLeft;
    if (!ReadFileEntry(d)) return 0;
    if (i + 1 < *passOver && ContinuesToNext(EntryFolder(d))) ++d->skippedContinued;
  }
  d->continuing = 1;
  return 1;
}

extern "C" int32_t CabDecoderCopy(CabDecoder* d, const char* cabinetName, const char* cabinetPath,
                                  int32_t flags, CabNotifyFn notify, CabBlockHookFn hook,
                                  void* userContext) {
  d->copyFlags = flags;
  d->checksumMismatches = 0;
  d->notify = notify;
  d->blockHook = hook;
  d->userContext = userContext;
  d->skippedContinued = 0;
  d->outputHandle = kNoHandle;
  int32_t result = Walk(d, cabinetName, cabinetPath);
  CloseCabinetHandles(d);
  return result;
}
