/*
 * platform.h: the operating-system services of the installer and the tools.
 *
 * A small C interface over what the extraction driver, the install sequence
 * and orbicab need from the system: environment values, file attributes, the
 * runtime's descriptor-based file functions with their open-flag encoding,
 * scratch files, and file times given as MS-DOS dates and times.  Every
 * operation mirrors one Windows service (named beside it) and keeps its
 * results, so that code written for Windows runs unchanged elsewhere.
 *
 * Two implementations exist and are chosen at build time:
 *  - platform/win32/ makes the real Windows calls (the 8-bit "A" forms and the
 *    C runtime's _open family);
 *  - platform/posix/ is a layer of our own for Linux.  It treats a backslash
 *    in a path as a separator, so Windows-style paths ("dir\\file") work as
 *    they are; it keeps read-only in the permission bits and the hidden and
 *    system bits in the extended attribute "user.DOSATTRIB" where the file
 *    system supports one (the form Wine and Samba read, e.g. "0x2").
 *
 * Results follow the Windows services: 1 (TRUE) for success and 0 for
 * failure where the service returns a BOOL, -1 for a failed descriptor
 * operation.  No operation keeps state between calls, and all are safe to
 * call from one thread at a time.
 */
#ifndef ORBIVANE_PLATFORM_PLATFORM_H_
#define ORBIVANE_PLATFORM_PLATFORM_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Buffers ----------------------------------------------------------------
 * Paths and environment values of the installer live in buffers of this size;
 * a value is read with one character less of capacity, so the buffer always
 * keeps a terminating NUL. */
#define PLATFORM_PATH_BUFFER_SIZE 512
#define PLATFORM_ENVIRONMENT_CAPACITY 511

/* ---- Environment -------------------------------------------------------------
 * GetEnvironmentVariableA.  Looks `name` up (names compare without regard to
 * ASCII case, as on Windows; an exact match is preferred).  When the value and
 * its NUL fit in `capacity` characters, copies them and returns the value's
 * length.  When they do not fit, returns the size needed (length + 1) and
 * leaves the buffer's contents undefined.  Returns 0 when the variable is
 * missing (or empty). */
uint32_t PlatformGetEnvironmentVariable(const char* name, char* buffer, uint32_t capacity);

/* Reads an environment value with the installer's rule: zeroes all
 * PLATFORM_PATH_BUFFER_SIZE bytes of `buffer`, reads the value with a capacity
 * of PLATFORM_ENVIRONMENT_CAPACITY characters, and counts it as absent when
 * the buffer's first character is NUL afterwards (missing, empty, or too long
 * to fit; a value that did not fit leaves the buffer all zeros).
 * Returns 1 when a value is present, else 0. */
int32_t PlatformReadEnvironmentValue(const char* name, char buffer[PLATFORM_PATH_BUFFER_SIZE]);

/* ---- File attributes ------------------------------------------------------- */
#define PLATFORM_ATTRIBUTE_READONLY 0x01u
#define PLATFORM_ATTRIBUTE_HIDDEN 0x02u
#define PLATFORM_ATTRIBUTE_SYSTEM 0x04u
#define PLATFORM_ATTRIBUTE_DIRECTORY 0x10u
#define PLATFORM_ATTRIBUTE_ARCHIVE 0x20u
#define PLATFORM_ATTRIBUTE_NORMAL 0x80u
#define PLATFORM_ATTRIBUTE_REPARSE_POINT 0x400u /* a link: the name leads elsewhere */
/* What GetFileAttributesA answers when nothing of the name exists. */
#define PLATFORM_INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

/* GetFileAttributesA: the attribute bits of a file or directory, or
 * PLATFORM_INVALID_FILE_ATTRIBUTES when nothing of that name exists.
 * posix: DIRECTORY for a directory, otherwise ARCHIVE (as Wine reports every
 * file); READONLY when the owner may not write; HIDDEN and SYSTEM from
 * "user.DOSATTRIB".  A symbolic link is reported as Windows reports a link
 * itself: REPARSE_POINT, with DIRECTORY when it leads to a directory (and
 * READONLY as its target has it); a dangling link still exists. */
uint32_t PlatformGetFileAttributes(const char* path);

/* SetFileAttributesA: sets READONLY, HIDDEN, SYSTEM and ARCHIVE as given in
 * `attributes` (NORMAL alone, or 0, clears them); other bits are ignored.
 * Returns 1 on success, 0 on failure (nothing of the name exists, ...).
 * posix: READONLY clears every write permission bit, its absence gives the
 * owner write permission back; HIDDEN and SYSTEM are stored in
 * "user.DOSATTRIB" (removed when neither is set); a file system without
 * extended attributes keeps only READONLY; ARCHIVE is not stored. */
int32_t PlatformSetFileAttributes(const char* path, uint32_t attributes);

/* Convenience over PlatformGetFileAttributes: 1 when anything of the name
 * exists (a directory included), else 0. */
int32_t PlatformPathExists(const char* path);
/* 1 when the name is an existing directory, else 0. */
int32_t PlatformIsDirectory(const char* path);

/* ---- Descriptor-based file functions ------------------------------------------
 * The runtime's low-level open, read, write, close and lseek (_open, ...).
 * Open flags, in the runtime's encoding: */
#define PLATFORM_OPEN_READ_ONLY 0x0000
#define PLATFORM_OPEN_WRITE_ONLY 0x0001
#define PLATFORM_OPEN_READ_WRITE 0x0002
#define PLATFORM_OPEN_ACCESS_MASK 0x0003
#define PLATFORM_OPEN_APPEND 0x0008
#define PLATFORM_OPEN_RANDOM 0x0010     /* random-access hint */
#define PLATFORM_OPEN_SEQUENTIAL 0x0020 /* sequential-access hint */
#define PLATFORM_OPEN_NO_INHERIT 0x0080
#define PLATFORM_OPEN_CREATE 0x0100    /* create the file when it does not exist */
#define PLATFORM_OPEN_TRUNCATE 0x0200  /* empty an existing file */
#define PLATFORM_OPEN_EXCLUSIVE 0x0400 /* with CREATE: fail when the file exists */
#define PLATFORM_OPEN_TEXT 0x4000
#define PLATFORM_OPEN_BINARY 0x8000 /* no text translation */
/* Permission bits, used only when a file is created; a file created without
 * PLATFORM_PERMISSION_WRITE is read-only. */
#define PLATFORM_PERMISSION_READ 0x0100
#define PLATFORM_PERMISSION_WRITE 0x0080

/* Opens `path` with the flags and permission above; returns a descriptor or
 * -1.  Other openers may read and write the file at the same time.
 * posix: flags outside the list above, or an access value of 3, fail; TEXT
 * and BINARY make no difference; the hints become posix_fadvise advice;
 * permission READ gives r--r--r-- and WRITE adds -w--w--w- (less the umask);
 * descriptors are not inherited by child programs. */
int32_t PlatformOpen(const char* path, int32_t flags, int32_t permission);
/* Bytes read (up to `count`), 0 at end of file, -1 on failure. */
int32_t PlatformRead(int32_t descriptor, void* buffer, uint32_t count);
/* Bytes written, or -1.  A count smaller than asked means the device is
 * full. */
int32_t PlatformWrite(int32_t descriptor, const void* buffer, uint32_t count);
/* 0 on success, -1 on failure. */
int32_t PlatformClose(int32_t descriptor);
/* Moves by `offset` from origin 0 (start), 1 (current position) or 2 (end);
 * returns the new position from the start, or -1 (also when the position
 * does not fit in 31 bits). */
int32_t PlatformSeek(int32_t descriptor, int32_t offset, int32_t origin);

/* A scratch file for the Quantum decompressor's spill request: opened for
 * reading and writing, in the temporary directory, that no other opener can
 * reach and that disappears when its descriptor is closed.  Returns a
 * descriptor for the functions above, or -1.
 * win32: a file of GetTempPathA's directory created with share mode 0 and
 * FILE_FLAG_DELETE_ON_CLOSE.  posix: an unnamed file (O_TMPFILE, else
 * created and unlinked at once) in $TMPDIR, else /tmp. */
int32_t PlatformOpenScratchFile(void);

/* ---- Moving and removing files ------------------------------------------------ */

/* MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING): gives the file `from` the
 * name `to` in one step, replacing a file already called `to` (the name
 * itself: a symbolic link of that name is replaced, not followed).  Returns
 * 1 on success, 0 on failure (`to` is a directory, the two are on different
 * volumes, ...); `to` is then left as it was.
 * A read-only, hidden or system `to` is replaced as well.
 * win32: Windows refuses to replace a read-only file, so when the move is
 * refused and `to` is a read-only file (not a directory nor a reparse
 * point), its read-only attribute is cleared and the move tried again; its
 * attributes are put back when that fails too.  posix: rename(), for which
 * the permissions of `to` do not matter. */
int32_t PlatformMoveFileReplace(const char* from, const char* to);

/* DeleteFileA: removes the file `path` (not a directory).  Returns 1 or 0. */
int32_t PlatformDeleteFile(const char* path);

/* True (1) when the component of a Windows path in the first `length` bytes
 * of `component` names a device: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
 * LPT9, CONIN$ or CONOUT$, in any case, alone or followed by an extension
 * ("nul.txt", "Com1.tar.gz") and with trailing spaces before it ("CON .x"),
 * as Windows reads them.  Such a name opens the device, not a file, in every
 * directory.  Pure string work, the same on every system. */
int32_t PlatformIsReservedDeviceName(const char* component, uint32_t length);

/* ---- File times ---------------------------------------------------------------
 * A file time as Windows keeps it: 100-nanosecond intervals since 1 January
 * 1601, in two 32-bit halves (the layout of FILETIME). */
typedef struct PlatformFileTime {
  uint32_t lowDateTime;
  uint32_t highDateTime;
} PlatformFileTime;

/* A handle for the time services (a Windows HANDLE; a descriptor on posix). */
typedef intptr_t PlatformFileHandle;
#define PLATFORM_INVALID_HANDLE ((PlatformFileHandle)-1)

/* CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, no
 * security attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, no template):
 * an existing file opened so that its times can be set.  Returns
 * PLATFORM_INVALID_HANDLE on failure. */
PlatformFileHandle PlatformOpenExistingFile(const char* path);

/* CloseHandle on a handle from PlatformOpenExistingFile.  Returns 1 or 0. */
int32_t PlatformCloseHandle(PlatformFileHandle handle);

/* The handle behind a descriptor of PlatformOpen (_get_osfhandle), for the
 * time services; it belongs to the descriptor: never close it.
 * PLATFORM_INVALID_HANDLE for a descriptor that is not open. */
PlatformFileHandle PlatformDescriptorHandle(int32_t descriptor);

/* DosDateTimeToFileTime: the MS-DOS date (bits 15-9 years since 1980, 8-5
 * month, 4-0 day) and time (bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2)
 * as a file time, with no time-zone conversion.  Returns 1, or 0 for a field
 * out of range (month 0 or above 12, a day the month does not have, hour
 * above 23, minute or second above 59). */
int32_t PlatformDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime,
                                      PlatformFileTime* fileTime);

/* LocalFileTimeToFileTime: takes `localTime` as local time and converts it
 * to UTC with the time-zone bias in force now (not the bias of the date
 * being converted; daylight saving time counts when it is in force now).
 * Returns 1, or 0 on failure. */
int32_t PlatformLocalFileTimeToFileTime(const PlatformFileTime* localTime,
                                        PlatformFileTime* utcTime);

/* The MS-DOS date and time read as the local time of that date, by the
 * time zone's rules for the date itself (daylight saving time when it was
 * in force then, whatever is in force now), converted to UTC: the moment a
 * Windows program meant when it stored the stamp.  A local time that the
 * clocks skipped reads with the offset in force before the change; one they
 * passed twice is the first.  Returns 1, or 0 for a field out of range (as
 * PlatformDosDateTimeToFileTime) or a time the system cannot convert.
 * posix: the zone (TZ) is read once per process; Windows: the system's time
 * zone, through TzSpecificLocalTimeToSystemTime. */
int32_t PlatformDosDateTimeToUtcFileTime(uint16_t dosDate, uint16_t dosTime,
                                         PlatformFileTime* utcTime);

/* SetFileTime: sets the times given; a null pointer leaves that time as it
 * is.  Returns 1 or 0.  posix: the creation time cannot be set (POSIX has no
 * such time stamp) and is ignored; the last-access and last-write times
 * become atime and mtime. */
int32_t PlatformSetFileTime(PlatformFileHandle handle, const PlatformFileTime* creationTime,
                            const PlatformFileTime* lastAccessTime,
                            const PlatformFileTime* lastWriteTime);

/* GetFileTime: reads the times asked for (null pointers are skipped).
 * Returns 1 or 0.  posix: the creation time reported is the last-write time,
 * since POSIX keeps no creation time that can be set (Wine reports the same). */
int32_t PlatformGetFileTime(PlatformFileHandle handle, PlatformFileTime* creationTime,
                            PlatformFileTime* lastAccessTime, PlatformFileTime* lastWriteTime);

/* The whole stamping sequence of an extracted file: PlatformOpenExistingFile;
 * when that handle is valid, the DOS date and time converted as local time
 * with the bias in force, and, only when both conversions return 1, set as
 * creation and last-write time with the last-access time unchanged; then the
 * handle is closed.  Returns 1 when the times were set, else 0. */
int32_t PlatformStampDosDateTime(const char* path, uint16_t dosDate, uint16_t dosTime);

#ifdef __cplusplus
}
#endif

#endif /* ORBIVANE_PLATFORM_PLATFORM_H_ */
