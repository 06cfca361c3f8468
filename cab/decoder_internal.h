// decoder_internal.h: the decoder context and the engine's internal steps.
//
// Shared by the files of cab/ only.  The engine reaches memory and files
// solely through the callbacks stored here; no operating-system call is made
// anywhere in cab/.
//
// Conventions of the internal steps: each takes the decoder, returns 1 on
// success, and on failure stores one CabErrorCode through SetError and
// returns 0.
#ifndef ORBIVANE_CAB_DECODER_INTERNAL_H_
#define ORBIVANE_CAB_DECODER_INTERNAL_H_

#include <stdint.h>

#include "cab/cab.h"
#include "cab/format.h"

constexpr uint32_t kNoFolder = 0xFFFF;
constexpr uint32_t kSizeUnknown = 0xFFFF;
constexpr uint16_t kNoDecompressor = 15;
constexpr int32_t kNoHandle = -1;
constexpr uint32_t kOutputBlockSize = 32768;

struct CabDecoder {
  CabError* error;
  CabFreeFn free;
  CabAllocFn alloc;
  CabOpenFn open;
  CabReadFn read;
  CabWriteFn write;
  CabCloseFn close;
  CabSeekFn seek;
  int32_t processorType;
  CabNotifyFn notify;
  CabBlockHookFn blockHook;
  int32_t folderTableOffset;
  uint32_t blockStart;
  void* decompressor;
  void* userContext;
  uint8_t* inputBuffer;
  uint8_t* outputBuffer;
  // Where the bytes of the block held are: outputBuffer, or a block
  // source's own copy (outputBlockSize bytes) until the next block.
  const uint8_t* outputBytes;
  uint8_t* folderEntry;
  uint8_t* dataHeader;
  uint8_t* headerReserve;
  uint8_t header[cabfmt::kHeaderSize];
  uint8_t fileEntry[cabfmt::kFileSize];
  int32_t dataHandle;
  int32_t listHandle;
  int32_t outputHandle;
  uint32_t currentFolder;
  uint32_t outputBlockSize;
  uint32_t inputBufferSize;
  int32_t continuing;
  // The open cabinet's first folder continues the previous cabinet's last
  // one: it names a previous cabinet and lists a file coming from there.
  int32_t firstFolderContinued;
  uint32_t headerReserveSize;      // the open cabinet's cbCFHeader
  uint32_t headerReserveCapacity;  // bytes allocated at headerReserve
  uint32_t folderEntrySize;
  uint32_t dataHeaderSize;
  uint16_t filesLeft;
  uint16_t skippedContinued;
  uint16_t blocksLeft;
  uint16_t selectedType;
  char fileName[cabfmt::kNameBufferSize];
  char prevCabinet[cabfmt::kNameBufferSize];
  char prevDisk[cabfmt::kNameBufferSize];
  char nextCabinet[cabfmt::kNameBufferSize];
  char nextDisk[cabfmt::kNameBufferSize];
  char cabinetPath[cabfmt::kNameBufferSize];
  char cabinetFile[cabfmt::kNameBufferSize];
  CabNotification notification;
  CabBlockHookInfo hookInfo;
  int32_t copyFlags;                         // the CAB_COPY_ bits of the running CabDecoderCopy
  uint32_t checksumMismatches;               // blocks decoded despite a bad checksum (salvage)
  const struct CabBlockSource* blockSource;  // MSZIP blocks decoded ahead, or null
};

// Header fields of the open cabinet.
inline uint16_t HeaderFlags(const CabDecoder* d) {
  return cabfmt::GetU16(d->header + cabfmt::kHeaderFlagsOffset);
}
inline uint16_t HeaderFolderCount(const CabDecoder* d) {
  return cabfmt::GetU16(d->header + cabfmt::kHeaderCFoldersOffset);
}
inline uint16_t HeaderSetId(const CabDecoder* d) {
  return cabfmt::GetU16(d->header + cabfmt::kHeaderSetIdOffset);
}
inline uint16_t HeaderCabinetIndex(const CabDecoder* d) {
  return cabfmt::GetU16(d->header + cabfmt::kHeaderICabinetOffset);
}
// Fields of the current data block's header.
inline uint16_t BlockCbData(const CabDecoder* d) {
  return cabfmt::GetU16(d->dataHeader + cabfmt::kDataCbDataOffset);
}
inline uint16_t BlockCbUncomp(const CabDecoder* d) {
  return cabfmt::GetU16(d->dataHeader + cabfmt::kDataCbUncompOffset);
}

// Stores `code` (and `detail`) in the caller's record; always returns 0 so
// that failures read `return SetError(d, ...)`.
int32_t SetError(CabDecoder* d, int32_t code, int32_t detail = 0);

// Fills the hook record's common fields for a record whose reserve bytes
// follow its first `fixedSize` of `entrySize` bytes at `entry` (a folder
// entry or a data block header) and returns the record.
CabBlockHookInfo* StartHookRecord(CabDecoder* d, int32_t kind, uint8_t* entry, uint32_t entrySize,
                                  uint32_t fixedSize);

// Copies the NUL-terminated `source` into a buffer of `capacity` bytes.
// Returns 0 (copying nothing) when it does not fit.
int32_t CopyString(char* dest, uint32_t capacity, const char* source);

// header.cpp
// With `inSet`, the cabinet must carry the expected setID and iCabinet.
int32_t OpenCabinet(CabDecoder* d, const char* name, bool inSet, uint16_t expectedSetId,
                    uint16_t expectedCabinetIndex);
int32_t ReadCabString(CabDecoder* d, char* buffer);

// extract.cpp
int32_t AnnounceCabinet(CabDecoder* d);
// Moves into the next cabinet of the set and loads the folder continued
// there.  `passOver` is the count of entries at the head of the new
// cabinet's file list that belong to files continued from the cabinet being
// left; 0 on the first move for a block, which then works it out and leaves
// it for further moves while the same block is still being joined.
int32_t NextCabinet(CabDecoder* d, uint32_t* passOver);
int32_t LoadFolder(CabDecoder* d, uint32_t index);

// data_blocks.cpp
uint32_t BlockChecksum(const uint8_t* bytes, int32_t count, uint32_t seed);
int32_t ReadDataBlock(CabDecoder* d, uint32_t offset);
int32_t NextBlock(CabDecoder* d);

// decompressor_select.cpp
int32_t SelectDecompressor(CabDecoder* d, uint16_t typeCompress);
int32_t ReleaseDecompressor(CabDecoder* d);
int32_t CreateDecompressor(CabDecoder* d);
int32_t ResetDecompressor(CabDecoder* d);
int32_t RunDecompressor(CabDecoder* d, uint16_t* length);
// Frees inputBuffer and outputBuffer (those that exist) and clears both.
void FreeBlockBuffers(CabDecoder* d);
// Makes outputBuffer hold the bytes of the block held, wherever they are.
void HoldOwnBytes(CabDecoder* d);

#endif  // ORBIVANE_CAB_DECODER_INTERNAL_H_
