// decoder.cpp: creating and destroying the decoder context, and the error
// record.
//
// The context is the only allocation the decoder makes on its own account;
// the buffers hung on it are made by header reading and decompressor
// selection and released here.
#include <string.h>

#include "cab/block_source.h"
#include "cab/decoder_internal.h"

int32_t SetError(CabDecoder* d, int32_t code, int32_t detail) {
  d->error->code = code;
  d->error->failed = 1;
  d->error->detail = detail;
  return 0;
}

CabBlockHookInfo* StartHookRecord(CabDecoder* d, int32_t kind, uint8_t* entry, uint32_t entrySize,
                                  uint32_t fixedSize) {
  CabBlockHookInfo* h = &d->hookInfo;
  uint32_t reserveSize = entrySize - fixedSize;
  h->kind = kind;
  h->userContext = d->userContext;
  h->reserve = reserveSize ? entry + fixedSize : nullptr;
  h->reserveSize = static_cast<uint16_t>(reserveSize);
  return h;
}

int32_t CopyString(char* dest, uint32_t capacity, const char* source) {
  size_t length = strnlen(source, capacity);
  if (length >= capacity) return 0;
  memcpy(dest, source, length + 1);
  return 1;
}

extern "C" CabDecoder* CabDecoderCreate(CabAllocFn alloc, CabFreeFn free, CabOpenFn open,
                                        CabReadFn read, CabWriteFn write, CabCloseFn close,
                                        CabSeekFn seek, int32_t processorType, CabError* error) {
  CabDecoder* d = static_cast<CabDecoder*>(alloc(sizeof(CabDecoder)));
  if (!d) {
    error->code = CabErrorNoMemory;
    error->failed = 1;
    error->detail = 0;
    return nullptr;
  }
  // Every field starts from a known value; CabDecoderCopy sets the ones
  // that matter before use, but nothing should ever read heap garbage.
  memset(d, 0, sizeof(*d));
  d->error = error;
  d->alloc = alloc;
  d->free = free;
  d->open = open;
  d->read = read;
  d->write = write;
  d->close = close;
  d->seek = seek;
  d->processorType = processorType;
  d->selectedType = kNoDecompressor;
  d->headerReserveSize = kSizeUnknown;
  d->folderEntrySize = kSizeUnknown;
  d->dataHeaderSize = kSizeUnknown;
  d->dataHandle = kNoHandle;
  d->listHandle = kNoHandle;
  d->outputHandle = kNoHandle;
  d->currentFolder = kNoFolder;
  return d;
}

extern "C" int32_t CabDecoderDestroy(CabDecoder* d) {
  if (!ReleaseDecompressor(d)) {
    // A failed destroy leaves the decompressor's buffers where they are;
    // the context is going away, so release them anyway rather than leak.
    FreeBlockBuffers(d);
    SetError(d, CabErrorDecompressFailed);
  }
  d->selectedType = kNoDecompressor;
  if (d->headerReserve) d->free(d->headerReserve);
  if (d->folderEntry) d->free(d->folderEntry);
  if (d->dataHeader) d->free(d->dataHeader);
  if (d->listHandle != kNoHandle) d->close(d->listHandle);
  if (d->dataHandle != kNoHandle) d->close(d->dataHandle);
  d->free(d);
  return 1;
}

extern "C" const char* CabErrorMessage(int32_t code) {
  switch (code) {
    case CabErrorNone:
      return "no error";
    case CabErrorOpenFailed:
      return "cannot open the cabinet file (missing, unreadable, or its path is too long)";
    case CabErrorNotCabinet:
      return "not a cabinet file";
    case CabErrorBadVersion:
      return "unsupported cabinet version";
    case CabErrorDamaged:
      return "damaged cabinet: truncated data, bad data block checksum or inconsistent entries";
    case CabErrorNoMemory:
      return "out of memory";
    case CabErrorUnknownCompression:
      return "unsupported compression method";
    case CabErrorDecompressFailed:
      return "corrupt compressed data";
    case CabErrorOutputFile:
      return "cannot write the output file";
    case CabErrorReserveChanged:
      return "cabinet of the set has different reserve sizes";
    case CabErrorNotInSet:
      return "next cabinet does not belong to this set";
    case CabErrorAborted:
      return "extraction aborted";
    default:
      return "unknown error";
  }
}

void CabDecoderSetBlockSource(CabDecoder* d, const CabBlockSource* source) {
  // The source's bytes of the block held may go with it.
  HoldOwnBytes(d);
  d->blockSource = source;
}
