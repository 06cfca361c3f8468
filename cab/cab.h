/*
 * cab.h: the public interface of the cabinet decoder.
 *
 * The decoder reads cabinet files ("MSCF", version 1.3) and their sets, and
 * hands every file's bytes to the caller through callbacks.  It owns no global
 * resources: every byte of memory comes from the caller's `alloc` callback and
 * every file access goes through the caller's `open`, `read`, `write`,
 * `close` and `seek` callbacks.  A C program can use this header as it is.
 *
 * Results: the decoder's operations return 1 on success and 0 on failure.  On
 * failure the reason is stored in the caller's CabError record (the record
 * given to CabDecoderCreate); the decoder never clears that record, so the
 * last failure's code wins.
 *
 * Threads: a CabDecoder must not be used by two threads at once; separate
 * decoders share nothing but the Quantum decompressor's one state per thread.
 */
#ifndef ORBIVANE_CAB_CAB_H_
#define ORBIVANE_CAB_CAB_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks ------------------------------------------------------------
 * Handles are 32-bit signed integers; -1 means failure or no handle.
 *
 * alloc: returns `size` bytes, or null on failure.
 * free:  releases what alloc returned.
 * open:  path (NUL-terminated), open flags, permission; a handle or -1.
 *        Cabinet files are opened with CAB_OPEN_BINARY (0x8000) and permission
 *        0x180.  The Quantum decompressor may ask for a scratch file with the
 *        name "*" followed, after its NUL, by the window size as 4 bytes
 *        little-endian, and flags 0x8102 (see CAB_SPILL_NAME).
 * read:  bytes read, 0 at end of file, -1 on failure.
 * write: bytes written, or -1.
 * close: 0 on success.
 * seek:  offset from origin 0 (start), 1 (current) or 2 (end); the new
 *        position from the start of the file, or -1.
 */
typedef void* (*CabAllocFn)(uint32_t size);
typedef void (*CabFreeFn)(void* memory);
typedef int32_t (*CabOpenFn)(const char* path, int32_t flags, int32_t permission);
typedef int32_t (*CabReadFn)(int32_t handle, void* buffer, uint32_t count);
typedef int32_t (*CabWriteFn)(int32_t handle, const void* buffer, uint32_t count);
typedef int32_t (*CabCloseFn)(int32_t handle);
typedef int32_t (*CabSeekFn)(int32_t handle, int32_t offset, int32_t origin);

/* Open-flag encoding passed to `open` (the runtime's low-level open). */
#define CAB_OPEN_READ_ONLY 0x0000
#define CAB_OPEN_WRITE_ONLY 0x0001
#define CAB_OPEN_READ_WRITE 0x0002
#define CAB_OPEN_SEQUENTIAL 0x0020
#define CAB_OPEN_CREATE 0x0100
#define CAB_OPEN_BINARY 0x8000
/* Permission bits, used only when a file is created. */
#define CAB_PERMISSION_READ 0x0100
#define CAB_PERMISSION_WRITE 0x0080

/* The spill-file request of the Quantum decompressor: `open` receives a name
 * whose first two bytes are '*' and NUL, followed by the window size (4 bytes,
 * little-endian, unaligned).  A host that answers it must return a scratch
 * file, readable and writable, that nobody else can open and that disappears
 * when closed; a host that answers -1 makes a Quantum window that does not
 * fit in memory fail with CabErrorNoMemory. */
#define CAB_SPILL_NAME "*"
#define CAB_SPILL_REQUEST_SIZE 6

/* ---- Errors -------------------------------------------------------------- */
typedef enum CabErrorCode {
  CabErrorNone = 0,               /* never stored by the decoder */
  CabErrorOpenFailed = 1,         /* a cabinet file could not be opened (or its path is too long) */
  CabErrorNotCabinet = 2,         /* no "MSCF" header, or the header or reserve area reads short */
  CabErrorBadVersion = 3,         /* version is not 1.3; `detail` holds the version value */
  CabErrorDamaged = 4,            /* a read or seek in an open cabinet failed, bad checksum, ... */
  CabErrorNoMemory = 5,           /* alloc returned null, or a decompressor had no memory */
  CabErrorUnknownCompression = 6, /* a folder's method or window size is not supported */
  CabErrorDecompressFailed = 7,   /* the decompressor failed or produced the wrong length */
  CabErrorOutputFile = 8,         /* a short write, or CabNotifyFileDone answered 0 */
  CabErrorReserveChanged = 9,     /* a later cabinet's folder or data reserve size differs */
  CabErrorNotInSet = 10,          /* the next cabinet's setID or iCabinet is not the one expected */
  CabErrorAborted = 11            /* a callback answered -1 */
} CabErrorCode;

/* The caller-owned error record, written only when something fails. */
typedef struct CabError {
  int32_t code;   /* a CabErrorCode */
  int32_t detail; /* the version value with CabErrorBadVersion, else 0 */
  int32_t failed; /* set to 1 whenever a code is stored */
} CabError;

/* A short English description of a code, e.g. "bad data block checksum" is
 * part of CabErrorDamaged's.  Never null; unknown codes give "unknown error". */
const char* CabErrorMessage(int32_t code);

/* ---- Cabinet header test ---------------------------------------------------- */
typedef struct CabinetInfo {
  uint32_t cbCabinet;
  uint16_t cFolders;
  uint16_t cFiles;
  uint16_t setID;
  uint16_t iCabinet;
  int32_t hasReserve; /* 1 when the header carries reserve sizes */
  int32_t hasPrev;    /* 1 when the cabinet names a previous cabinet */
  int32_t hasNext;    /* 2 (the flag bit itself) when it names a next cabinet */
} CabinetInfo;

/* ---- Notifications ------------------------------------------------------- */
typedef enum CabNotifyKind {
  CabNotifyCabinetOpened = 0,
  CabNotifyContinuedFile = 1,
  CabNotifyFileStart = 2,
  CabNotifyFileDone = 3,
  CabNotifyNeedCabinet = 4,
  CabNotifyFileList = 5
} CabNotifyKind;

/* One record per decoder, filled anew for each notification; only the fields
 * a kind names are written, the others keep earlier values.
 *
 *   kind               fields written
 *   CabinetOpened      text1 nextCabinet, text2 nextDisk, text3 cabinetPath,
 *                      userContext, setID, iCabinet
 *   ContinuedFile      size cbFile, text1 file name, text2 prevCabinet,
 *                      text3 prevDisk, userContext, date, time, attribs, iFolder
 *   FileStart          as ContinuedFile
 *   FileDone           size (1 when attribs had 0x40, the run-after-extraction
 *                      mark, else 0), text1 file name, fileHandle, date, time,
 *                      attribs without 0x40, userContext, iFolder
 *   NeedCabinet        text1 nextCabinet, text2 nextDisk, text3 cabinetPath
 *                      (writable, 257 bytes: its contents on return are used),
 *                      userContext, setID, iCabinet (the one wanted),
 *                      errorCode (0 first, then the failed attempt's code)
 *   FileList           size (file position of the next file entry), iFolder
 *                      (file entries still to read), setID, userContext
 *
 * ContinuedFile announces a file whose bytes lie in the cabinet's first
 * folder when that folder continues the previous cabinet's last one, and so
 * can only be reached from an earlier cabinet: a file marked as coming from
 * there (iFolder 0xFFFD or 0xFFFF) and, once such a file has been listed in
 * a cabinet that names a previous one, a file that begins in that folder and
 * is listed with its index (iFolder 0, or 0xFFFE when it is the only
 * folder), as some writers list them.  When a file's bytes take the walk
 * into the next cabinet, the walk extracts there the files of the folder it
 * followed, whichever way they are listed, each at its offset in the joined
 * folder, and ends at the first file of another folder: the rest of that
 * cabinet is left for a CabDecoderCopy of it, to which the files of the
 * followed folder are ContinuedFile.
 *
 * Answers: -1 aborts (CabErrorAborted) for every kind.
 *   ContinuedFile      anything else passes over the file.
 *   FileStart          0 skips the file; anything else is the output handle.
 *   FileDone           0 fails with CabErrorOutputFile; anything else is
 *                      success.  Unless the answer is -1 (the decoder then
 *                      closes it) the handle is the callback's from now on.
 *   NeedCabinet        anything else makes the decoder try cabinetPath +
 *                      nextCabinet; a failed try asks again with errorCode set
 *                      (so a person may insert the disk and answer 0 again),
 *                      at most CAB_NEED_CABINET_ATTEMPTS times in all for one
 *                      cabinet: when that many tries in a row have failed, the
 *                      copy ends with the last try's code (CabErrorOpenFailed,
 *                      CabErrorNotInSet, ...) without asking again.
 *   FileList           the count left in iFolder becomes the count still to
 *                      read (0 ends the walk); when it is not 0 and `size` was
 *                      changed, reading continues at that file position.
 */
/* The most requests (and tries) CabNotifyNeedCabinet makes for one cabinet. */
#define CAB_NEED_CABINET_ATTEMPTS 8

typedef struct CabNotification {
  int32_t size;
  char* text1;
  char* text2;
  char* text3;
  void* userContext;
  int32_t fileHandle;
  uint16_t date;
  uint16_t time;
  uint16_t attribs;
  uint16_t setID;
  uint16_t iCabinet;
  uint16_t iFolder;
  int32_t errorCode;
} CabNotification;

typedef int32_t (*CabNotifyFn)(int32_t kind, CabNotification* notification);

/* ---- Block hook ---------------------------------------------------------- */
typedef enum CabHookKind { CabHookCabinet = 0, CabHookFolder = 1, CabHookBlock = 2 } CabHookKind;

typedef struct CabBlockHookInfo {
  int32_t kind; /* a CabHookKind */
  void* userContext;
  void* reserve;        /* reserve bytes, null when there are none */
  uint16_t reserveSize; /* kind 0: this cabinet's header reserve size (0xFFFF while unknown);
                           kind 1: cbCFFolder; kind 2: cbCFData */
  union {
    uint16_t setID;       /* kind 0 */
    uint16_t folderIndex; /* kind 1 */
  } u1;
  union {
    uint32_t iCabinet; /* kind 0 */
    void* data;        /* kind 2: the compressed bytes of the piece just read */
  } u2;
  uint16_t dataSize;    /* kind 2: compressed size (of a split block: all its pieces so far) */
  int32_t isSplit;      /* kind 2: 1 for every piece of a split block */
  uint16_t pieceOffset; /* kind 2: offset of the piece in the block's input */
} CabBlockHookInfo;

/* Called after reserve bytes or a data block were read (for a block: after
 * its checksum was verified, or found wrong under CAB_COPY_SALVAGE, and
 * before it is decompressed; the bytes it leaves in `data` are what is
 * decompressed).  -1 aborts with CabErrorAborted. */
typedef int32_t (*CabBlockHookFn)(CabBlockHookInfo* info);

/* ---- Operations ---------------------------------------------------------- */
typedef struct CabDecoder CabDecoder;

/* Creates a decoder.
 * REQUIRES: all seven callbacks non-null; `error` points to a record that
 *   outlives the decoder.  `processorType` is passed through to Quantum.
 * Returns the decoder, or null (with CabErrorNoMemory stored) when alloc
 * fails. */
CabDecoder* CabDecoderCreate(CabAllocFn alloc, CabFreeFn free, CabOpenFn open, CabReadFn read,
                             CabWriteFn write, CabCloseFn close, CabSeekFn seek,
                             int32_t processorType, CabError* error);

/* Releases the decoder, its buffers and its decompressor.  Returns 1 always;
 * if the decompressor's destroy fails, CabErrorDecompressFailed is stored and
 * the rest of the clean-up still runs.  `decoder` may not be used afterwards. */
int32_t CabDecoderDestroy(CabDecoder* decoder);

/* Tests whether the next 36 bytes at `handle`'s current position are a
 * version 1.3 cabinet header, and if so fills `info`.  The position is not
 * restored.  Returns 1 for a cabinet; 0 otherwise.  A short read or a wrong
 * signature leaves the error record untouched; a wrong version stores
 * CabErrorBadVersion with the version value as detail. */
int32_t CabDecoderIsCabinet(CabDecoder* decoder, int32_t handle, CabinetInfo* info);

/* Extracts from the cabinet `cabinetPath` + `cabinetName` (plain
 * concatenation: the path carries its own trailing separator, and the two
 * together must fit in 256 characters, else CabErrorOpenFailed).  Walks the
 * file list, calling `notify` as described above, and follows the set into
 * later cabinets when a file continues there.  `flags` is 0 or
 * CAB_COPY_SALVAGE; other bits are reserved (pass them as 0).  `hook` may be
 * null.  Returns 1 when the walk ended normally, 0 on failure with the code
 * stored.  Both cabinet handles are closed on every return; reserve sizes and
 * the decompressor survive for the next call. */
int32_t CabDecoderCopy(CabDecoder* decoder, const char* cabinetName, const char* cabinetPath,
                       int32_t flags, CabNotifyFn notify, CabBlockHookFn hook, void* userContext);

/* A CabDecoderCopy flag for damaged cabinets: a data block whose checksum
 * does not match is counted (CabDecoderChecksumMismatches) and decoded
 * anyway, and reaches the block hook like any other block, instead of failing
 * with CabErrorDamaged.  Every other failure stays what it is without the
 * flag: a block that reads short or does not decode still ends the walk. */
#define CAB_COPY_SALVAGE 0x0001

/* The number of data blocks decoded despite a checksum mismatch since the
 * latest CabDecoderCopy began (0 at its start, and always 0 without
 * CAB_COPY_SALVAGE).  May be called from inside a notification, e.g. at
 * CabNotifyFileStart and CabNotifyFileDone to learn whether the blocks read
 * for one file included such a block.  REQUIRES: a decoder from
 * CabDecoderCreate.  Touches nothing. */
uint32_t CabDecoderChecksumMismatches(const CabDecoder* decoder);

/* ---- Folder query ---------------------------------------------------------
 * For listings: reads the header at `handle`'s current position (which must
 * be the cabinet's start, position 0 of the handle) and the folder entries
 * after it.  Fills up to `maxFolders` entries and stores the cabinet's folder
 * count in `*folderCount`.  Touches no decoder state but the error record.
 * Returns 1, or 0 with CabErrorNotCabinet, CabErrorBadVersion or
 * CabErrorDamaged stored. */
typedef struct CabFolderInfo {
  uint32_t coffCabStart;
  uint16_t cCFData;
  uint16_t typeCompress; /* low 4 bits: 0 none, 1 MSZIP, 2 Quantum, 3 LZX;
                            bits 8 to 12: window bits for Quantum and LZX */
} CabFolderInfo;

int32_t CabDecoderReadFolders(CabDecoder* decoder, int32_t handle, CabFolderInfo* folders,
                              uint32_t maxFolders, uint32_t* folderCount);

#ifdef __cplusplus
}
#endif

#endif /* ORBIVANE_CAB_CAB_H_ */
