/*
 * orbicab.h: the archive interface of liborbicab.
 *
 * Where cab/cab.h is the decoder itself (callbacks for every byte and every
 * file), this interface is the reader that orbicab is: it opens a cabinet, any
 * member of a cabinet set (the whole set is found), or any file that holds
 * cabinets (a setup program: every cabinet in it), lists every file of them
 * once with its name in UTF-8, reads one file into memory or through a
 * callback, and extracts files into a directory safely, on many threads.  A C
 * program can use this header as it is; it is installed as
 * <orbicab/orbicab.h> in the same library as <cab/cab.h>.
 *
 * Results: every operation that can fail returns an OrbicabResult: ORBICAB_OK
 * (0) on success, a positive code otherwise.  OrbicabResultMessage gives a
 * code's text; OrbicabLastError gives the detail of a handle's latest
 * failure (which file, which cabinet, the system's errno), and
 * OrbicabOpenError that of the latest failed open on the calling thread.
 *
 * Threads: an OrbicabArchive is used by one thread at a time (any thread; the
 * caller serialises).  The one exception is OrbicabCancel, which any thread
 * may call at any time while the archive is open.  Separate archives share
 * nothing the caller can see and may be used on separate threads at once.
 * Callbacks are called on the thread that called the operation, never two
 * at once, and never after the operation has returned; the library's own
 * threads (OrbicabExtract's) end before it returns.
 *
 * Strings: every name is NUL-terminated UTF-8.  Strings the library returns
 * belong to it: those of an archive stay valid until OrbicabClose, those of
 * an error detail until the next failure stored in the same place.
 */
#ifndef ORBIVANE_ARCHIVE_ORBICAB_H_
#define ORBIVANE_ARCHIVE_ORBICAB_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------
 * The version of this header.  OrbicabVersion() is that of the library in use,
 * as ORBICAB_VERSION_NUMBER encodes it (major * 10000 + minor * 100 + patch);
 * a program built against this header runs with any library of the same
 * major version and at least its minor version. */
#define ORBICAB_VERSION_MAJOR 1
#define ORBICAB_VERSION_MINOR 0
#define ORBICAB_VERSION_PATCH 0
#define ORBICAB_VERSION_NUMBER \
  (ORBICAB_VERSION_MAJOR * 10000 + ORBICAB_VERSION_MINOR * 100 + ORBICAB_VERSION_PATCH)
#define ORBICAB_VERSION_STRING "1.0.0"

/* The library's version number, e.g. 10000 for 1.0.0.  Never fails. */
uint32_t OrbicabVersion(void);
/* The library's version as text, e.g. "1.0.0".  Never null. */
const char* OrbicabVersionString(void);

/* ---- Results ------------------------------------------------------------- */
typedef enum OrbicabResult {
  ORBICAB_OK = 0,
  ORBICAB_KEPT = 1,               /* extraction only: the file exists and was kept (not an error) */
  ORBICAB_ERROR_ARGUMENT = 2,     /* a null pointer, an index out of range, a bad option */
  ORBICAB_ERROR_NO_MEMORY = 3,    /* memory ran out */
  ORBICAB_ERROR_OPEN = 4,         /* a file or directory cannot be opened or read */
  ORBICAB_ERROR_NOT_CABINET = 5,  /* no cabinet in what was given */
  ORBICAB_ERROR_BAD_VERSION = 6,  /* a cabinet of a version other than 1.3 */
  ORBICAB_ERROR_CHARSET = 7,      /* the character set named in the options is unknown */
  ORBICAB_ERROR_DAMAGED = 8,      /* damaged data: a bad checksum, a block that reads short or
                                     does not decode; nothing is kept of the file */
  ORBICAB_ERROR_SALVAGED = 9,     /* with ORBICAB_OPEN_SALVAGE: damaged, and what could be
                                     decoded was kept (extracted, or handed to the caller) */
  ORBICAB_ERROR_UNSUPPORTED = 10, /* a compression method or window size not supported */
  ORBICAB_ERROR_MISSING_CABINET = 11,  /* the file needs a cabinet of its set that is not there */
  ORBICAB_ERROR_REFUSED_NAME = 12,     /* a name that would leave the directory, names a
                                          device, passes through a link, or cannot be had in
                                          UTF-8 */
  ORBICAB_ERROR_OUTPUT = 13,           /* writing failed (the caller's write function, or the
                                          file system: see the detail's systemError) */
  ORBICAB_ERROR_DISK_FULL = 14,        /* the device or quota is full; extraction stopped */
  ORBICAB_ERROR_CANCELLED = 15,        /* OrbicabCancel, or the progress callback, stopped it */
  ORBICAB_ERROR_BUFFER_TOO_SMALL = 16, /* OrbicabReadEntryToBuffer: the file does not fit */
  ORBICAB_ERROR_INCOMPLETE = 17        /* OrbicabExtract: some files did not come out */
} OrbicabResult;

/* A short English description of a code.  Never null; unknown codes give
 * "unknown result". */
const char* OrbicabResultMessage(int32_t code);

/* The detail of a failure.  `entry` and `cabinet` are indexes (as
 * OrbicabGetEntry and OrbicabCabinetName take them) or -1 when the failure is
 * about none; `file` is the entry's name or the path concerned ("" when
 * none); `systemError` the errno value (0 when the system did not fail);
 * `message` one line of English saying all of it. */
typedef struct OrbicabErrorDetail {
  int32_t code;
  int32_t systemError;
  int32_t entry;
  int32_t cabinet;
  const char* file;
  const char* cabinetName;
  const char* message;
} OrbicabErrorDetail;

/* ---- Options and opening --------------------------------------------------- */
typedef struct OrbicabArchive OrbicabArchive;

/* Flags of OrbicabOptions. */
#define ORBICAB_OPEN_SALVAGE 0x0001u /* keep what can be decoded of damaged files */
#define ORBICAB_OPEN_FOLLOW_LINKS                     \
  0x0002u /* extraction follows directories below the \
             destination that are symbolic links */

#define ORBICAB_OPEN_STANDARD_INPUT                                        \
  0x0004u /* OrbicabOpenPath: `path` is the file that holds what was read  \
             from standard input: its cabinets are named "-" (or "- @      \
             0xOFFSET"), and no other member of a set is looked for beside \
             it.  One such file per process: the latest open names it. */

/* Whether the set of the cabinet at `offset` of `file` (as OrbicabCabinet
 * names them) is passed over: nonzero passes it over.  `identity` is what
 * OrbicabCabinetIdentity gives for that cabinet once read, so that a caller
 * that opens several files can pass over the sets it has read already. */
typedef int32_t (*OrbicabSkipFn)(void* context, const char* identity, const char* file,
                                 uint64_t offset);

typedef struct OrbicabOptions {
  uint32_t size; /* sizeof(OrbicabOptions): set by OrbicabOptionsInit */
  uint32_t flags;
  /* The character set of the names stored without the UTF-8 mark ("CP932",
   * "SHIFT_JIS", "WINDOWS-1251", ...), converted to UTF-8; null keeps their
   * bytes as they are (on Windows: read as Windows-1252). */
  const char* charset;
  /* OrbicabOpenPath: called for each cabinet found in the file, in the file's
   * order, before its set is read from it (a cabinet read already as part of
   * an earlier set of the same open is passed over without asking); null
   * passes over none.  When every cabinet found is passed over the open
   * succeeds with no cabinet at all. */
  OrbicabSkipFn skip;
  void* skipContext; /* given to `skip` */
} OrbicabOptions;

/* Fills `options` with the defaults: no flags, no character set.
 * REQUIRES: `options` non-null. */
void OrbicabOptionsInit(OrbicabOptions* options);

/* Opens the file `path` (UTF-8): a cabinet, any member of a cabinet set (the
 * set's other members are looked for in the same directory, by the names its
 * headers give, without regard to case, back to its first cabinet and on to
 * its last), or a file with cabinets inside it (every cabinet whose header
 * holds up, each named "PATH @ 0xOFFSET").  `options` may be null (the
 * defaults).
 * REQUIRES: `path` and `archive` non-null.
 * Returns ORBICAB_OK with the handle in *archive when at least one cabinet
 * was found; a set member that is missing or damaged does not fail the open
 * but shows in the entries (readable 0) and in OrbicabGetInfo's `complete`.
 * Otherwise *archive is null and the code is ORBICAB_ERROR_OPEN (with errno),
 * ORBICAB_ERROR_NOT_CABINET, ORBICAB_ERROR_BAD_VERSION, ORBICAB_ERROR_CHARSET
 * or ORBICAB_ERROR_NO_MEMORY, its detail in OrbicabOpenError. */
int32_t OrbicabOpenPath(const char* path, const OrbicabOptions* options, OrbicabArchive** archive);

/* Opens the `size` bytes at `data`: one cabinet, or data holding cabinets,
 * found as OrbicabOpenPath finds them (each named "memory @ 0xOFFSET").  The
 * bytes are not copied.
 * REQUIRES: `data` readable for `size` bytes and unchanged until OrbicabClose;
 *   `archive` non-null.
 * Memory has no directory to find the other cabinets of a set in: a file
 * that begins or goes on in another cabinet is listed with readable 0 and
 * that cabinet's name.  Returns as OrbicabOpenPath. */
int32_t OrbicabOpenMemory(const void* data, uint64_t size, const OrbicabOptions* options,
                          OrbicabArchive** archive);

/* The caller's source.  read: up to `count` bytes into `buffer` from the
 * current position; the bytes read, 0 at the end, -1 on failure.  seek: to
 * `offset` from `origin` (0 start, 1 current, 2 end); the new position from
 * the start, or -1.  Offsets are 64-bit: sources past 4 GiB are fine. */
typedef int64_t (*OrbicabReadFn)(void* context, void* buffer, uint64_t count);
typedef int64_t (*OrbicabSeekFn)(void* context, int64_t offset, int32_t origin);

/* Opens the source the two functions read, as OrbicabOpenMemory opens
 * memory (cabinets named "stream @ 0xOFFSET").
 * REQUIRES: `read`, `seek`, `archive` non-null; the source stays readable
 *   and unchanged until OrbicabClose.  The functions are called with
 *   `context` only while an operation on the archive runs (OrbicabExtract's
 *   threads take turns: never two calls at once), and are always given a
 *   position with seek before they are read.
 * Returns as OrbicabOpenPath; a source whose seek or read fails gives
 * ORBICAB_ERROR_OPEN. */
int32_t OrbicabOpenCallbacks(OrbicabReadFn read, OrbicabSeekFn seek, void* context,
                             const OrbicabOptions* options, OrbicabArchive** archive);

/* The detail of the latest failed open on the calling thread (code
 * ORBICAB_OK when none failed yet).  Its strings stay valid until the next
 * open on this thread.  REQUIRES: `detail` non-null. */
void OrbicabOpenError(OrbicabErrorDetail* detail);

/* Closes the archive and frees everything it holds; waits for nothing but
 * its own reading thread (see OrbicabReadEntry).  `archive` may be null.
 * It may not be used afterwards. */
void OrbicabClose(OrbicabArchive* archive);

/* ---- What the archive holds -------------------------------------------------- */
typedef struct OrbicabInfo {
  uint32_t entryCount;   /* files, each once */
  uint32_t cabinetCount; /* cabinets read, in the order of their entries */
  uint32_t setCount;     /* sets (a lone cabinet is a set of one) */
  int32_t complete;      /* 1 when every cabinet was read whole and no member of a set is
                            missing: the entries are every file there is */
} OrbicabInfo;

/* Fills `info`.  REQUIRES: both non-null.  Returns ORBICAB_OK (or
 * ORBICAB_ERROR_ARGUMENT for a null). */
int32_t OrbicabGetInfo(const OrbicabArchive* archive, OrbicabInfo* info);

/* The name of cabinet `index` ("PATH", or "PATH @ 0x1c400" for one inside a
 * file or one of several); null when `index` is out of range. */
const char* OrbicabCabinetName(const OrbicabArchive* archive, uint32_t index);

/* The problems met while opening, which left `complete` 0: a member of a set
 * that is missing or not the one named, a cabinet whose file list is
 * damaged, a set whose names go round.  OrbicabProblemCount gives how many;
 * OrbicabGetProblem fills `detail` with problem `index` (its strings live as
 * long as the archive) and returns ORBICAB_OK, or ORBICAB_ERROR_ARGUMENT. */
uint32_t OrbicabProblemCount(const OrbicabArchive* archive);
int32_t OrbicabGetProblem(const OrbicabArchive* archive, uint32_t index,
                          OrbicabErrorDetail* detail);

/* What orbicab says about the sets of an open path as it shows them, in its
 * words (names escaped as OrbicabEvent's texts are, each line beginning with
 * the cabinet or file it is about) and in its order: the remarks of set 0
 * said before its cabinets (ORBICAB_REMARK_BEFORE: a cabinet found that is
 * none, a previous cabinet that is missing), then those said after them
 * (ORBICAB_REMARK_AFTER: a next cabinet that is missing, names that go
 * round), then set 1's, and so on; a remark whose `set` is setCount is said
 * after every set.  The first remark of an open whose file is damaged past
 * its first cabinet's header says so, before set 0.  Remarks are given for
 * OrbicabOpenPath only (the other opens have none).
 * OrbicabRemarkCount gives how many; OrbicabGetRemark fills `remark` with
 * remark `index` (its string lives as long as the archive) and returns
 * ORBICAB_OK, or ORBICAB_ERROR_ARGUMENT. */
#define ORBICAB_REMARK_BEFORE 0
#define ORBICAB_REMARK_AFTER 1
typedef struct OrbicabRemark {
  int32_t code;     /* an ORBICAB_ERROR_* code: what kind of problem */
  uint32_t set;     /* the set it goes with: 0 to setCount */
  int32_t when;     /* ORBICAB_REMARK_BEFORE or ORBICAB_REMARK_AFTER */
  int32_t cabinet;  /* the cabinet it is about, -1 for none read */
  const char* text; /* the line, escaped: ABOUT ": " MESSAGE */
  /* What it is about as messages name it (a cabinet, or a file that holds
   * none), and the message alone, unescaped (as a JSON string would hold
   * it). */
  const char* about;
  const char* message;
  /* The cabinet it goes with as OrbicabCabinetIdentity names it, also when
   * that cabinet was not read (`cabinet` -1); "" when it is about a file
   * that holds no cabinet. */
  const char* identity;
} OrbicabRemark;
uint32_t OrbicabRemarkCount(const OrbicabArchive* archive);
int32_t OrbicabGetRemark(const OrbicabArchive* archive, uint32_t index, OrbicabRemark* remark);

/* A text that names cabinet `index` the same way however its file was named
 * (its whole path and its offset), as OrbicabSkipFn receives it; null when
 * `index` is out of range. */
const char* OrbicabCabinetIdentity(const OrbicabArchive* archive, uint32_t index);

/* Whether `name` matches the shell pattern `pattern` as OrbicabExtract's
 * `pattern` takes it ('*', '?', "[a-z]", '/' and '\' the same, case
 * ignored): 1 yes, 0 no (also when either is null). */
int32_t OrbicabMatchPattern(const char* pattern, const char* name);

/* ---- Cabinets, their folders and their file lists ------------------------- */

/* Flags of OrbicabCabinet. */
#define ORBICAB_CABINET_HAS_PREVIOUS 0x0001u /* its header names a previous cabinet */
#define ORBICAB_CABINET_HAS_NEXT 0x0002u     /* its header names a next cabinet */
#define ORBICAB_CABINET_HAS_RESERVE 0x0004u  /* its header holds reserve sizes */
#define ORBICAB_CABINET_EMBEDDED 0x0008u     /* found inside another file, or one of several */
#define ORBICAB_CABINET_LISTED 0x0010u       /* its file list was read to its end */
#define ORBICAB_CABINET_FOLDERS_READ 0x0020u /* its folder table was read */

/* One cabinet of the archive, as its header and its lists say.  Its strings
 * live as long as the archive. */
typedef struct OrbicabCabinet {
  const char* name;   /* as OrbicabCabinetName gives it */
  const char* file;   /* the file that holds it (UTF-8); "" for memory and the caller's
                         functions */
  uint64_t offset;    /* where it begins in that file */
  uint32_t size;      /* its length, as its header says (cbCabinet) */
  uint32_t set;       /* the set it belongs to: 0 to setCount - 1, in the order of the
                         cabinets */
  uint16_t setID;     /* as its header says */
  uint16_t iCabinet;  /* its number in the set, as its header says (0 first) */
  uint16_t folderCount, fileCount; /* as its header says (cFolders, cFiles) */
  uint32_t flags;     /* ORBICAB_CABINET_* */
  /* The previous and next cabinet and their disks, as the header names them
   * (through the character set of the options, like entry names); "" when
   * it names none. */
  const char* previousCabinet;
  const char* previousDisk;
  const char* nextCabinet;
  const char* nextDisk;
  uint32_t folderTableCount; /* folders read (OrbicabGetFolder) */
  uint32_t listedCount;      /* files in its list as read (OrbicabGetListedFile) */
  const char* listProblem;   /* without ORBICAB_CABINET_LISTED: why its list ends early */
  const char* folderProblem; /* without ORBICAB_CABINET_FOLDERS_READ: why no folder could be
                                read */
} OrbicabCabinet;

/* Fills `cabinet` with cabinet `index` (0 to cabinetCount - 1).  Returns
 * ORBICAB_OK, or ORBICAB_ERROR_ARGUMENT for an index out of range or a
 * null. */
int32_t OrbicabGetCabinet(const OrbicabArchive* archive, uint32_t index, OrbicabCabinet* cabinet);

/* A folder of a cabinet's folder table. */
typedef struct OrbicabFolder {
  uint16_t method; /* as stored (typeCompress): ORBICAB_METHOD_* in the low 4 bits, for
                      Quantum and LZX the window bits in bits 8 to 12 */
  uint16_t blocks; /* its data blocks in this cabinet */
} OrbicabFolder;

/* Fills `folder` with folder `index` (0 to folderTableCount - 1) of
 * `cabinet`.  Returns ORBICAB_OK or ORBICAB_ERROR_ARGUMENT. */
int32_t OrbicabGetFolder(const OrbicabArchive* archive, uint32_t cabinet, uint32_t index,
                         OrbicabFolder* folder);

/* A file of a cabinet's list, as the cabinet lists it: a file that spans
 * cabinets is listed by each of them (OrbicabGetEntry gives it once).  Its
 * strings live as long as the archive. */
typedef struct OrbicabListedFile {
  const char* name;            /* as OrbicabEntry's */
  const char* storedName;      /* the bytes as the cabinet stores them */
  uint32_t storedNameSize;     /* their count */
  const char* nameProblem;     /* "" when the name is good, else why it cannot be written */
  uint32_t size;               /* bytes */
  uint16_t dosDate, dosTime;   /* as stored */
  uint16_t attributes;         /* ORBICAB_ATTRIBUTE_* */
  uint16_t folderField;        /* as stored: a folder index, or 0xFFFD (continued from the
                                  previous cabinet), 0xFFFE (goes on in the next), 0xFFFF
                                  (both) */
  uint32_t folder;             /* the folder of this cabinet that holds its bytes here */
  int32_t continuedFromPrevious; /* 1 when it begins in the previous cabinet */
  int32_t continuesInNext;       /* 1 when it goes on in the next cabinet */
  int32_t entry;               /* its entry (OrbicabGetEntry); -1 when it has none (it
                                  begins in a cabinet that is not present) */
} OrbicabListedFile;

/* Fills `file` with file `index` (0 to listedCount - 1) of `cabinet`'s list,
 * in the cabinet's order.  Returns ORBICAB_OK or ORBICAB_ERROR_ARGUMENT. */
int32_t OrbicabGetListedFile(const OrbicabArchive* archive, uint32_t cabinet, uint32_t index,
                             OrbicabListedFile* file);

/* Attributes of an entry (the cabinet's own bits). */
#define ORBICAB_ATTRIBUTE_READ_ONLY 0x01u
#define ORBICAB_ATTRIBUTE_HIDDEN 0x02u
#define ORBICAB_ATTRIBUTE_SYSTEM 0x04u
#define ORBICAB_ATTRIBUTE_ARCHIVE 0x20u
#define ORBICAB_ATTRIBUTE_EXECUTE 0x40u
#define ORBICAB_ATTRIBUTE_UTF8_NAME 0x80u

/* Compression methods (the low 4 bits of `method`; for Quantum and LZX bits 8
 * to 12 hold the window bits). */
#define ORBICAB_METHOD_NONE 0
#define ORBICAB_METHOD_MSZIP 1
#define ORBICAB_METHOD_QUANTUM 2
#define ORBICAB_METHOD_LZX 3

/* One file of the archive.  Its strings live as long as the archive. */
typedef struct OrbicabEntry {
  /* UTF-8, '/' between directories, as it is written when extracted (before
   * lowercasing); the stored bytes when it cannot be had (nameProblem). */
  const char* name;
  const char* storedName;     /* the bytes as the cabinet stores them */
  uint32_t storedNameSize;    /* their count (without the NUL) */
  const char* nameProblem;    /* "" when the name is good, else why it cannot be written */
  uint64_t size;              /* bytes */
  int64_t time;               /* its date and time as local time, in seconds since the epoch (a
                                 time_t); -1 when the date is no valid date */
  uint16_t dosDate, dosTime;  /* as stored */
  uint16_t attributes;        /* ORBICAB_ATTRIBUTE_* */
  uint16_t method;            /* its folder's compression, ORBICAB_METHOD_* */
  uint32_t folder;            /* its folder, an index in `cabinet` */
  uint32_t cabinet;           /* the cabinet that holds its first bytes; for a file that
                                 begins in a missing cabinet, the first one present */
  int32_t readable;           /* 1 when every cabinet it needs is present */
  const char* missingCabinet; /* readable 0: the name of the cabinet that is missing (or
                                 cannot be read); "" otherwise */
} OrbicabEntry;

/* Fills `entry` with entry `index` (0 to entryCount - 1, in cabinet order: the
 * set's cabinets from the first, their files as listed, each file once where
 * it begins).  Returns ORBICAB_OK, or ORBICAB_ERROR_ARGUMENT for an index out
 * of range or a null.  Touches nothing else. */
int32_t OrbicabGetEntry(const OrbicabArchive* archive, uint32_t index, OrbicabEntry* entry);

/* ---- Reading one file -------------------------------------------------------- */

/* Receives a file's bytes in order, in pieces of up to 32 KiB; returns 0 to
 * go on, anything else stops with ORBICAB_ERROR_OUTPUT. */
typedef int32_t (*OrbicabWriteFn)(void* context, const void* data, uint32_t size);

/* Decodes entry `index` and hands its bytes to `write`.  Entries read in
 * cabinet order (ascending indexes) cost one pass over each folder: the
 * decoding waits, on a thread of the archive's own, right after the entry,
 * for the next call.  Any other order decodes from the start of the entry's
 * folder, as it must.
 * REQUIRES: `archive`, `write` non-null.
 * Returns ORBICAB_OK when every byte was handed over; ORBICAB_ERROR_ARGUMENT,
 * ORBICAB_ERROR_MISSING_CABINET (readable 0: nothing is decoded),
 * ORBICAB_ERROR_DAMAGED, ORBICAB_ERROR_UNSUPPORTED, ORBICAB_ERROR_NO_MEMORY,
 * ORBICAB_ERROR_OUTPUT (`write` said stop), ORBICAB_ERROR_CANCELLED; with
 * ORBICAB_OPEN_SALVAGE, ORBICAB_ERROR_SALVAGED when a block's checksum did
 * not match (its bytes were handed over as decoded).  On failure the bytes
 * handed over before it are all there is. */
int32_t OrbicabReadEntry(OrbicabArchive* archive, uint32_t index, OrbicabWriteFn write,
                         void* context);

/* OrbicabReadEntry into `buffer`, which holds `capacity` bytes; *size is the
 * count written (on ORBICAB_ERROR_BUFFER_TOO_SMALL, the entry's size, and
 * nothing is decoded).  REQUIRES: `buffer` writable for `capacity` bytes (may
 * be null when `capacity` is 0), `size` non-null.  Returns as
 * OrbicabReadEntry. */
int32_t OrbicabReadEntryToBuffer(OrbicabArchive* archive, uint32_t index, void* buffer,
                                 uint64_t capacity, uint64_t* size);

/* ---- Extracting ------------------------------------------------------------------ */

/* Flags of OrbicabExtractOptions. */
#define ORBICAB_EXTRACT_KEEP_EXISTING 0x0001u /* existing files are kept, not replaced */
#define ORBICAB_EXTRACT_LOWERCASE 0x0002u     /* names are written in lowercase */
#define ORBICAB_EXTRACT_TEST                                   \
  0x0004u /* nothing is written: every chosen entry is decoded \
             and its checksums checked ("testing") */

/* Kinds of OrbicabEvent. */
#define ORBICAB_EVENT_EXTRACTING 1 /* `path` is being written */
#define ORBICAB_EVENT_KEPT 2       /* `path` exists and is kept (ORBICAB_EXTRACT_KEEP_EXISTING) */
#define ORBICAB_EVENT_NOTE                                                                 \
  3                             /* `message` says what became of the entry besides (a file \
                                   that appeared meanwhile, kept after all) */
#define ORBICAB_EVENT_FAILURE 4 /* `message` says what failed; `result` is its code */

/* What an extraction has to say, one line each, as orbicab prints it: the
 * texts show every name escaped (control characters, bytes that are not
 * UTF-8 and format characters as backslash sequences), a failure's message
 * begins with the cabinet it is about ("CABINET: 'NAME': what").  Failures
 * about no chosen entry (a cabinet whose list is damaged, a file that begins
 * in a missing cabinet) have `entry` -1.  The strings live until the
 * callback returns. */
typedef struct OrbicabEvent {
  int32_t kind;        /* ORBICAB_EVENT_* */
  int32_t result;      /* FAILURE: an ORBICAB_ERROR_* code; otherwise ORBICAB_OK */
  int32_t entry;       /* the entry it is about, -1 for none */
  int32_t cabinet;     /* the cabinet it is about, -1 for none */
  const char* path;    /* EXTRACTING, KEPT: the file below the destination as the system
                          names it; "" otherwise */
  const char* message; /* NOTE, FAILURE: the line; "" otherwise */
} OrbicabEvent;
typedef void (*OrbicabEventFn)(void* context, const OrbicabEvent* event);

/* Whether entry `index` is to be extracted: nonzero yes. */
typedef int32_t (*OrbicabFilterFn)(void* context, uint32_t index, const OrbicabEntry* entry);
/* Progress: `done` of `total` bytes written (total: the sizes of the files
 * chosen that can be read).  Nonzero cancels. */
typedef int32_t (*OrbicabProgressFn)(void* context, uint64_t done, uint64_t total);
/* The outcome of one chosen entry: ORBICAB_OK, ORBICAB_KEPT, or the failure,
 * with `detail` saying what and where (`path`: the file below the
 * destination as the system names it, "" when there is none yet). */
typedef void (*OrbicabEntryDoneFn)(void* context, uint32_t index, int32_t result,
                                   const OrbicabErrorDetail* detail);

typedef struct OrbicabExtractOptions {
  uint32_t size;    /* sizeof(OrbicabExtractOptions): set by OrbicabExtractOptionsInit */
  uint32_t flags;   /* ORBICAB_EXTRACT_* */
  uint32_t threads; /* threads that decode: 0 the available cores (at most 16), 1 one */
  /* Only entries whose name matches this shell pattern ('*', '?', "[a-z]",
   * '/' and '\' the same, case ignored) and which `filter` accepts; null
   * (each) accepts all. */
  const char* pattern;
  OrbicabFilterFn filter;
  OrbicabProgressFn progress; /* may be null */
  OrbicabEntryDoneFn done;    /* may be null */
  void* context;              /* given to the functions */
  /* Events in the order one thread would have met them, whatever `threads`
   * is; may be null. */
  OrbicabEventFn event;
  /* Non-null: the chosen entries' bytes, one entry after the other in
   * cabinet order, are handed to `stream` (in pieces of up to 32 KiB) instead
   * of being written as files; one thread decodes, the others decode blocks
   * ahead of it.  An entry that fails part way leaves what was handed over;
   * a nonzero answer fails the entry with ORBICAB_ERROR_OUTPUT. */
  OrbicabWriteFn stream;
} OrbicabExtractOptions;

/* Fills `options` with the defaults: every entry, threads 0, no callbacks.
 * REQUIRES: `options` non-null.  `size` lets a program built against an
 * older header pass the shorter structure it knows: the fields past `size`
 * are taken as their defaults. */
void OrbicabExtractOptionsInit(OrbicabExtractOptions* options);

/* Extracts the chosen entries below `directory` (UTF-8; made, with its
 * parents, when it does not exist).  orbicab's rules hold:
 *  - each file is written to a fresh temporary file beside it and renamed
 *    into place when complete; on any failure the temporary file is removed
 *    and an old file of the name stays as it was;
 *  - nothing is written through a symbolic link below `directory` (a link of
 *    the file's own name is replaced, not followed; a directory that is a
 *    link is refused unless ORBICAB_OPEN_FOLLOW_LINKS);
 *  - names that would leave `directory` (absolute, "..", drive letters), and
 *    on Windows names of devices (CON, NUL, COM1, ...), are refused;
 *  - the file gets the entry's date and time, and is read-only when the
 *    entry is.
 * Files are decoded by up to `threads` threads, a folder each; the tree
 * written is the same as with one.  A failure costs its file only (a
 * damaged block: the rest of its folder), except a full disk, which stops
 * the run.  `done` is called once for every chosen entry, in cabinet order
 * with one thread, in any order with more; `progress` at least at the start
 * and the end.  `options` may be null (the defaults).
 * With ORBICAB_EXTRACT_TEST or `stream` nothing is written below a
 * directory, and `directory` may be null; `done` then says whether each
 * entry decoded whole with good checksums (ORBICAB_OK) or why not.
 * REQUIRES: `archive` non-null; `directory` non-null unless testing or
 * streaming.
 * Returns ORBICAB_OK when every chosen entry came out (or was kept);
 * ORBICAB_ERROR_CANCELLED when cancelled (the files finished before stay);
 * ORBICAB_ERROR_DISK_FULL; ORBICAB_ERROR_OPEN when `directory` cannot be
 * made or opened; ORBICAB_ERROR_INCOMPLETE when some entries failed, the
 * first failure's detail then in OrbicabLastError. */
int32_t OrbicabExtract(OrbicabArchive* archive, const char* directory,
                       const OrbicabExtractOptions* options);

/* Asks the operation running on `archive` (OrbicabReadEntry, OrbicabExtract),
 * or the next one to start, to stop as soon as it can with
 * ORBICAB_ERROR_CANCELLED; the request is used up by that operation.  Any
 * thread, any time while the archive is open.  A file being written is
 * removed. */
void OrbicabCancel(OrbicabArchive* archive);

/* ---- Errors ------------------------------------------------------------------------ */

/* Fills `detail` with the latest failure of an operation on `archive`
 * (code ORBICAB_OK when none failed yet); its strings stay valid until the
 * next operation on it.  REQUIRES: both non-null. */
void OrbicabLastError(const OrbicabArchive* archive, OrbicabErrorDetail* detail);

#ifdef __cplusplus
}
#endif

#endif /* ORBIVANE_ARCHIVE_ORBICAB_H_ */
