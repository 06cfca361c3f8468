/*
 * extract_driver.h: the extraction driver, which unpacks every file of one
 * cabinet file into one directory with the cabinet decoder.
 *
 * ExtractCabinet is the decoder's caller for the install sequence: it hands
 * the decoder the seven I/O callbacks below (the runtime's heap and
 * descriptor-based file functions, reached through the platform layer),
 * tests that the file is a cabinet, runs the extraction with ExtractNotify,
 * and releases the decoder.  ExtractNotify creates each output file under the
 * destination directory and, when the decoder reports the file complete,
 * closes it and gives it the cabinet's date, time and attributes.
 *
 * One extraction at a time: the destination directory is one program-wide
 * buffer shared by ExtractCabinet and ExtractNotify.
 */
#ifndef ORBIVANE_INSTALL_EXTRACT_DRIVER_H_
#define ORBIVANE_INSTALL_EXTRACT_DRIVER_H_

#include <stdint.h>

#include "cab/cab.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extracts every file of the cabinet `cabinetPath` into `destination`.
 * REQUIRES: `destination` ends with its separator (a backslash), since
 *   output paths are the destination followed directly by each file's name;
 *   the directories named inside the cabinet's file names exist.
 * A cabinet of a set continues into the next cabinets, looked for in the
 * cabinet's own directory (the part of `cabinetPath` up to its last
 * backslash).
 * Returns 1 when the whole cabinet was extracted, 0 on any failure:
 *  - `destination` or `cabinetPath` of 512 bytes or more (refused before
 *    anything is opened);
 *  - the cabinet file cannot be opened: the line
 *    "Unable to open '<cabinetPath>' for input\n" goes to standard output;
 *  - not a cabinet of version 1.3 (nothing printed, no output file created);
 *  - a file name that would leave the destination (absolute, a drive letter,
 *    a ".." component, a colon) or names a device (CON, NUL.txt, COM1, ...),
 *    a directory of a name that is a link (a reparse point) below the
 *    destination,
 *    an output path of 512 bytes or more, an output file that cannot be
 *    created or put in place, damaged data, a next cabinet that is missing
 *    or does not belong to the set.  Files completed earlier stay in place;
 *    the file being written when the failure came is dropped, and a file of
 *    its name that was there before stays as it was.
 * Each file is written to a temporary file "~ovXXXXXXXX.tmp" (created
 * exclusively) in the directory it goes to, and renamed over its final name
 * only once all its bytes are written and checked; an existing file of that
 * name is replaced then, read-only, hidden and system ones included. */
int32_t ExtractCabinet(const char* cabinetPath, const char* destination);

/* The notification callback given to CabDecoderCopy (see cab/cab.h).
 *  - CabNotifyFileStart: refuses (-1) a name that would leave the
 *    destination, names a device, has a link among its directories, or
 *    makes an output path that does not fit; otherwise creates the file's temporary file beside
 * destination + name and answers its descriptor, or -1.
 *  - CabNotifyFileDone: closes the file, sets its creation and last-write
 *    times from the DOS date and time taken as local time (silently skipped
 *    when that fails), renames it over destination + name, sets its
 *    attributes to attribs & 0x27 (read-only, hidden, system, archive) and
 *    answers 1; answers 0 (the decoder then stops) when the close or the
 *    rename fails, after removing the temporary file.
 *  - CabNotifyNeedCabinet: 0 (try the next cabinet in the same directory) to
 *    the first request, -1 to a repeated one (errorCode not 0), so a missing
 *    or foreign next part ends the extraction.
 *  - any other kind: 0. */
int32_t ExtractNotify(int32_t kind, CabNotification* notification);

/* The seven I/O callbacks, in CabDecoderCreate's order.  Each forwards to the
 * runtime function named and returns its result unchanged; `ExtractOpen`
 * alone recognises the Quantum spill request (the name "*" with flags 0x8102)
 * and answers it with a scratch file that disappears when closed, and
 * `ExtractClose` on the output file being written (which the decoder closes
 * only when that file failed) also removes its temporary file. */
void* ExtractAlloc(uint32_t size);                                        /* malloc */
void ExtractFree(void* memory);                                           /* free */
int32_t ExtractOpen(const char* path, int32_t flags, int32_t permission); /* _open */
int32_t ExtractRead(int32_t handle, void* buffer, uint32_t count);        /* _read */
int32_t ExtractWrite(int32_t handle, const void* buffer, uint32_t count); /* _write */
int32_t ExtractClose(int32_t handle);                                     /* _close */
int32_t ExtractSeek(int32_t handle, int32_t offset, int32_t origin);      /* _lseek */

#ifdef __cplusplus
}
#endif

#endif /* ORBIVANE_INSTALL_EXTRACT_DRIVER_H_ */
