// memory_files.h: the file side of the fuzz targets' decoder callbacks.
//
// A table of open handles of the target's own record type, which aborts (so
// that libFuzzer reports the input) on any use of a handle that is not open,
// and reading, seeking and writing over bytes in memory with the decoder's
// callback results.  Shared by fuzz_cab_copy and fuzz_roundtrip.
// Header-only, host code that touches nothing but memory.
#ifndef ORBIVANE_FUZZ_MEMORY_FILES_H_
#define ORBIVANE_FUZZ_MEMORY_FILES_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <utility>
#include <vector>

namespace memoryfiles {

[[noreturn]] inline void Fail(const char* target, const char* what) {
  fprintf(stderr, "%s: %s\n", target, what);
  abort();
}

template <typename Handle>
struct HandleTable {
  // `target` names the fuzz target in the abort message.
  explicit HandleTable(const char* target) : target(target) {}

  const char* target;
  std::map<int32_t, Handle> open;
  int32_t next = 10;

  int32_t Add(Handle h) {
    int32_t id = next++;
    open[id] = std::move(h);
    return id;
  }
  Handle* Find(int32_t id) {
    auto it = open.find(id);
    if (it == open.end()) Fail(target, "use of a handle that is not open");
    return &it->second;
  }
  void Remove(int32_t id) {
    if (open.erase(id) != 1) Fail(target, "close of a handle that is not open (or closed twice)");
  }
};

// `read` over `size` bytes at `data` from `*position`.
inline int32_t ReadAt(const uint8_t* data, size_t size, int64_t* position, void* buffer,
                      uint32_t count) {
  if (*position >= static_cast<int64_t>(size)) return 0;
  size_t n = size - static_cast<size_t>(*position);
  if (n > count) n = count;
  memcpy(buffer, data + *position, n);
  *position += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

// `seek` in a file of `size` bytes; -1 for an unknown origin or a position
// before the start or beyond what a 32-bit result can say.
inline int32_t SeekIn(size_t size, int64_t* position, int32_t offset, int32_t origin) {
  int64_t base = origin == 0   ? 0
                 : origin == 1 ? *position
                 : origin == 2 ? static_cast<int64_t>(size)
                               : -1;
  if (base < 0) return -1;
  int64_t to = base + offset;
  if (to < 0 || to > 0x7FFFFFFF) return -1;
  *position = to;
  return static_cast<int32_t>(to);
}

// `write` into a growing file of at most `limit` bytes (-1 past it).
inline int32_t WriteAt(std::vector<uint8_t>* bytes, int64_t* position, const void* buffer,
                       uint32_t count, size_t limit) {
  size_t end = static_cast<size_t>(*position) + count;
  if (end > limit) return -1;
  if (end > bytes->size()) bytes->resize(end);
  memcpy(bytes->data() + *position, buffer, count);
  *position = static_cast<int64_t>(end);
  return static_cast<int32_t>(count);
}

}  // namespace memoryfiles

#endif  // ORBIVANE_FUZZ_MEMORY_FILES_H_
