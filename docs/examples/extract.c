/*
 * extract.c: extracts every file of a cabinet, of the whole set it belongs
 * to, or of every cabinet inside a file, with liborbicab's archive API: the
 * default rules (temporary files renamed into place, nothing written through
 * a link, names that would leave DIR refused), on 4 threads.
 *
 *   extract CABINET DIR
 *
 * Exit status 0 when every file came out, else 1, with one line on standard
 * error per failure.
 *
 * Build:  cc extract.c $(pkg-config --cflags --libs orbicab) -o extract
 */
#include <stdio.h>

#include <orbicab/orbicab.h>

/* Called once for every file, on the thread that called OrbicabExtract. */
static void Done(void* context, uint32_t index, int32_t result,
                 const OrbicabErrorDetail* detail) {
  int* failures = (int*)context;
  (void)index;
  if (result == ORBICAB_OK || result == ORBICAB_KEPT) return;
  fprintf(stderr, "extract: %s\n", detail->message);
  ++*failures;
}

int main(int argc, char** argv) {
  OrbicabArchive* archive;
  OrbicabExtractOptions options;
  OrbicabErrorDetail detail;
  int failures = 0;
  int32_t result;

  if (argc != 3) {
    fprintf(stderr, "usage: extract CABINET DIR\n");
    return 2;
  }
  if (OrbicabOpenPath(argv[1], NULL, &archive) != ORBICAB_OK) {
    OrbicabOpenError(&detail);
    fprintf(stderr, "extract: %s\n", detail.message);
    return 1;
  }
  OrbicabExtractOptionsInit(&options);
  options.threads = 4;
  options.done = Done;
  options.context = &failures;
  result = OrbicabExtract(archive, argv[2], &options);
  if (result != ORBICAB_OK && failures == 0) {
    /* A failure that is no file's: the directory, say. */
    OrbicabLastError(archive, &detail);
    fprintf(stderr, "extract: %s\n", detail.message);
  }
  OrbicabClose(archive);
  return result == ORBICAB_OK ? 0 : 1;
}
