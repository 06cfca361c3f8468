/*
 * cab_client.c: a C99 program that uses the installed decoder the way an
 * outside user would, compiled only against <cab/cab.h> and liborbicab as
 * installed (pkg-config or the CMake package Orbicab).
 *
 *   cab_client CABINET NAME=FILE...
 *
 * Tests CABINET with CabDecoderIsCabinet, extracts it with CabDecoderCopy
 * into memory, and requires exactly the files named: each NAME extracted
 * once, its bytes those of FILE, and no other file.  A file that goes on in
 * the next cabinet of a set is followed there (the next cabinet is looked
 * for as named, relative to the current directory); a next cabinet that
 * cannot be opened ends the run at once, with a line naming it.  Exit
 * status 0 and "cab_client: N files ok" when so, 1 with the reason
 * otherwise.  Reads the cabinets and the FILEs; writes nothing but its
 * output lines.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cab/cab.h>

#define MAX_HANDLES 16
#define MAX_FILES 16

typedef struct Handle {
  FILE* file; /* a cabinet opened for reading, or null */
  int output; /* index of the expected file being written, or -1 */
  int used;
} Handle;

typedef struct Expected {
  const char* name;
  unsigned char* bytes;
  long size;
  unsigned char* got;
  long gotSize;
  int done;
} Expected;

static Handle handles[MAX_HANDLES];
static Expected expected[MAX_FILES];
static int expectedCount;

static int Fail(const char* what, const char* name) {
  fprintf(stderr, "cab_client: %s%s%s\n", what, name ? ": " : "", name ? name : "");
  return 1;
}

static int32_t NewHandle(FILE* file, int output) {
  int32_t i;
  for (i = 0; i < MAX_HANDLES; ++i) {
    if (!handles[i].used) {
      handles[i].used = 1;
      handles[i].file = file;
      handles[i].output = output;
      return i;
    }
  }
  return -1;
}

static Handle* Get(int32_t h) {
  return (h >= 0 && h < MAX_HANDLES && handles[h].used) ? &handles[h] : NULL;
}

static void* Alloc(uint32_t size) {
  return malloc(size ? size : 1);
}
static void Free(void* p) {
  free(p);
}

static int32_t Open(const char* path, int32_t flags, int32_t permission) {
  FILE* f;
  int32_t h;
  (void)flags;
  (void)permission;
  if (path[0] == '*') return -1; /* no spill file: the cabinet here needs none */
  f = fopen(path, "rb");
  if (!f) return -1;
  h = NewHandle(f, -1);
  if (h == -1) fclose(f);
  return h;
}

static int32_t Read(int32_t h, void* buffer, uint32_t count) {
  Handle* x = Get(h);
  size_t n;
  if (!x || !x->file) return -1;
  n = fread(buffer, 1, count, x->file);
  return ferror(x->file) ? -1 : (int32_t)n;
}

static int32_t Write(int32_t h, const void* buffer, uint32_t count) {
  Handle* x = Get(h);
  Expected* e;
  unsigned char* grown;
  if (!x || x->output < 0) return -1;
  e = &expected[x->output];
  grown = realloc(e->got, (size_t)e->gotSize + count + 1);
  if (!grown) return -1;
  e->got = grown;
  memcpy(e->got + e->gotSize, buffer, count);
  e->gotSize += (long)count;
  return (int32_t)count;
}

static int32_t Close(int32_t h) {
  Handle* x = Get(h);
  if (!x) return -1;
  if (x->file) fclose(x->file);
  x->used = 0;
  return 0;
}

static int32_t Seek(int32_t h, int32_t offset, int32_t origin) {
  Handle* x = Get(h);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  if (!x || !x->file || fseek(x->file, offset, whence) != 0) return -1;
  return (int32_t)ftell(x->file);
}

static int32_t Notify(int32_t kind, CabNotification* n) {
  int i;
  switch (kind) {
    case CabNotifyFileStart:
      for (i = 0; i < expectedCount; ++i) {
        if (strcmp(expected[i].name, n->text1) == 0 && !expected[i].done && !expected[i].got) {
          expected[i].got = malloc(1);
          return expected[i].got ? NewHandle(NULL, i) : -1;
        }
      }
      Fail("a file not asked for, or twice", n->text1);
      return -1;
    case CabNotifyFileDone: {
      Handle* x = Get(n->fileHandle);
      if (!x || x->output < 0) return -1;
      expected[x->output].done = 1;
      Close(n->fileHandle);
      return 1;
    }
    case CabNotifyNeedCabinet:
      /* The first request lets the decoder try the cabinet; nobody can put
       * it in place when that failed, so asking again would be in vain. */
      if (n->errorCode == CabErrorNone) return 0;
      fprintf(stderr, "cab_client: the next cabinet, %s%s, cannot be used: %s\n", n->text3,
              n->text1, CabErrorMessage(n->errorCode));
      return -1;
    default:
      return 0;
  }
}

static unsigned char* ReadAll(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long n;
  if (!f) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)n + 1);
    if (bytes && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
      free(bytes);
      bytes = NULL;
    }
    *size = n;
  }
  fclose(f);
  return bytes;
}

int main(int argc, char** argv) {
  CabError error = {0, 0, 0};
  CabinetInfo info;
  CabDecoder* decoder;
  int32_t h, ok;
  int i;
  if (argc < 3 || argc - 2 > MAX_FILES) {
    fprintf(stderr, "usage: cab_client CABINET NAME=FILE...\n");
    return 2;
  }
  for (i = 2; i < argc; ++i) {
    char* eq = strchr(argv[i], '=');
    Expected* e = &expected[expectedCount++];
    if (!eq) return Fail("not NAME=FILE", argv[i]);
    *eq = '\0';
    e->name = argv[i];
    e->bytes = ReadAll(eq + 1, &e->size);
    if (!e->bytes) return Fail("cannot read", eq + 1);
  }

  decoder = CabDecoderCreate(Alloc, Free, Open, Read, Write, Close, Seek, 1, &error);
  if (!decoder) return Fail("CabDecoderCreate failed", NULL);
  h = Open(argv[1], CAB_OPEN_BINARY, 0);
  if (h == -1) return Fail("cannot open", argv[1]);
  ok = CabDecoderIsCabinet(decoder, h, &info);
  Close(h);
  if (!ok) return Fail("not a cabinet", argv[1]);
  if (info.cFiles != expectedCount) return Fail("cFiles is not the count of files named", NULL);

  /* The decoder joins path and name by plain concatenation. */
  ok = CabDecoderCopy(decoder, argv[1], "", 0, Notify, NULL, NULL);
  CabDecoderDestroy(decoder);
  if (!ok) return Fail("CabDecoderCopy failed", CabErrorMessage(error.code));
  for (i = 0; i < expectedCount; ++i) {
    Expected* e = &expected[i];
    if (!e->done) return Fail("not extracted", e->name);
    if (e->gotSize != e->size || memcmp(e->got, e->bytes, (size_t)e->size) != 0)
      return Fail("bytes differ", e->name);
  }
  printf("cab_client: %d files ok\n", expectedCount);
  return 0;
}
