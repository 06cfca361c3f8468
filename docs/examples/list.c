/*
 * list.c: lists the files of a cabinet, of the whole set it belongs to, or of
 * every cabinet inside a file, with liborbicab's archive API.
 *
 *   list CABINET
 *
 * One line per file: its size, a tab, its name (UTF-8, '/' between
 * directories).  Exit status 0 when the listing is complete, else 1 (what is
 * missing is said on standard error).
 *
 * Build:  cc list.c $(pkg-config --cflags --libs orbicab) -o list
 */
#include <inttypes.h>
#include <stdio.h>

#include <orbicab/orbicab.h>

int main(int argc, char** argv) {
  OrbicabArchive* archive;
  OrbicabInfo info;
  OrbicabEntry entry;
  OrbicabErrorDetail detail;
  uint32_t i;
  int status;

  if (argc != 2) {
    fprintf(stderr, "usage: list CABINET\n");
    return 2;
  }
  if (OrbicabOpenPath(argv[1], NULL, &archive) != ORBICAB_OK) {
    OrbicabOpenError(&detail);
    fprintf(stderr, "list: %s\n", detail.message);
    return 1;
  }
  OrbicabGetInfo(archive, &info);
  for (i = 0; i < info.entryCount; ++i) {
    OrbicabGetEntry(archive, i, &entry);
    printf("%" PRIu64 "\t%s\n", entry.size, entry.name);
  }
  for (i = 0; i < OrbicabProblemCount(archive); ++i) {
    OrbicabGetProblem(archive, i, &detail);
    fprintf(stderr, "list: %s\n", detail.message);
  }
  status = info.complete ? 0 : 1;
  OrbicabClose(archive);
  if (fflush(stdout) != 0) status = 1;
  return status;
}
