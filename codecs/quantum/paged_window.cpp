// paged_window.cpp: the Quantum window kept in a spill file, with a few
// 4096-byte page buffers in memory as a least-recently-used cache.
//
// Used when the whole window cannot be allocated at create.  The output is
// byte for byte that of the in-memory window: no match reaches a page not
// written since the reset (the block loop refuses matches before the
// folder's start), and such a page would read as zeros anyway, as the
// cleared in-memory window does.  It reaches the
// spill file only through the current handle's open, read, write, seek and
// close callbacks, whole pages at offsets that are multiples of 4096, and it
// never writes outside a page buffer, the page table or the caller's output.
#include <string.h>

#include "codecs/quantum/quantum_state.h"

namespace {

// Bytes of the ring that page 0 holds (all of it for a window under a page).
inline uint32_t QuantumPageSpan(const QuantumState* s) {
  return s->windowSize < kQuantumPageSize ? s->windowSize : kQuantumPageSize;
}

void QuantumLruUnlink(QuantumState* s, QuantumPageBuffer* b) {
  if (b->prev != nullptr)
    b->prev->next = b->next;
  else
    s->lruHead = b->next;
  if (b->next != nullptr)
    b->next->prev = b->prev;
  else
    s->lruTail = b->prev;
  b->prev = nullptr;
  b->next = nullptr;
}

void QuantumLruPushHead(QuantumState* s, QuantumPageBuffer* b) {
  b->prev = nullptr;
  b->next = s->lruHead;
  if (s->lruHead != nullptr) s->lruHead->prev = b;
  s->lruHead = b;
  if (s->lruTail == nullptr) s->lruTail = b;
}

void QuantumLruTouch(QuantumState* s, QuantumPageBuffer* b) {
  if (s->lruHead == b) return;
  QuantumLruUnlink(s, b);
  QuantumLruPushHead(s, b);
}

bool QuantumSpillTransfer(QuantumState* s, QuantumPageBuffer* b, int32_t page, bool write) {
  const QuantumHandle* h = s->currentHandle;
  const int32_t offset = page * static_cast<int32_t>(kQuantumPageSize);
  if (h->seek(s->spillFile, offset, 0) != offset) return false;
  const int32_t done = write ? h->write(s->spillFile, b->data, kQuantumPageSize)
                             : h->read(s->spillFile, b->data, kQuantumPageSize);
  return done == static_cast<int32_t>(kQuantumPageSize);
}

// Moves the output to the page after the full one; on failure the block ends.
void QuantumNextOutputPage(QuantumState* s) {
  const int32_t ringPages = static_cast<int32_t>(s->windowSize / kQuantumPageSize);
  int32_t next = s->outputPage->pageIndex + 1;
  if (next >= ringPages) next = 0;
  QuantumPageBuffer* b = QuantumPageFetch(s, next, true);
  if (b == nullptr) {
    s->windowFailed = 1;
    s->outputLeft = 0;
    return;
  }
  s->outputPage = b;
  s->pageWrite = b->data;
  s->pageEnd = b->data + QuantumPageSpan(s);
}

}  // namespace

bool QuantumSpillOpen(QuantumState* s) {
  const QuantumHandle* h = s->currentHandle;
  if (h->open == nullptr || h->read == nullptr || h->write == nullptr || h->close == nullptr ||
      h->seek == nullptr)
    return false;
  char request[kQuantumSpillRequestSize] = {'*', '\0'};
  for (int i = 0; i < 4; ++i) request[2 + i] = static_cast<char>(s->windowSize >> (8 * i));
  s->spillFile = h->open(request, kQuantumSpillFlags, kQuantumSpillPermission);
  if (s->spillFile == -1) return false;

  s->pageCount = static_cast<int32_t>(s->windowSize / kQuantumPageSize);
  if (s->pageCount < kQuantumMinPageBuffers) s->pageCount = kQuantumMinPageBuffers;
  s->lruHead = nullptr;
  s->lruTail = nullptr;
  s->outputPage = nullptr;
  s->pageTable = static_cast<QuantumPageSlot*>(
      QuantumAlloc(s, static_cast<uint32_t>(s->pageCount) * sizeof(QuantumPageSlot)));
  if (s->pageTable == nullptr) {
    h->close(s->spillFile);
    s->spillFile = -1;
    return false;
  }
  for (int32_t i = 0; i < s->pageCount; ++i) {
    QuantumPageBuffer* b =
        static_cast<QuantumPageBuffer*>(QuantumAlloc(s, sizeof(QuantumPageBuffer)));
    if (b == nullptr) {
      if (i >= kQuantumMinPageBuffers) break;
      QuantumSpillClose(s);
      return false;
    }
    QuantumLruPushHead(s, b);
  }
  QuantumSpillReset(s);
  return true;
}

void QuantumSpillReset(QuantumState* s) {
  for (QuantumPageBuffer* b = s->lruHead; b != nullptr; b = b->next) {
    b->pageIndex = -1;
    b->dirty = 0;
  }
  for (int32_t i = 0; i < s->pageCount; ++i) {
    s->pageTable[i].buffer = nullptr;
    s->pageTable[i].onDisk = 0;
  }
  s->outputPage = nullptr;
  // Every buffer is free, so taking page 0 cannot fail or touch the file.
  QuantumPageBuffer* b = QuantumPageFetch(s, 0, true);
  s->outputPage = b;
  s->pageWrite = b->data;
  s->pageEnd = b->data + QuantumPageSpan(s);
}

void QuantumSpillClose(QuantumState* s) {
  QuantumFree(s, s->pageTable);
  s->pageTable = nullptr;
  QuantumPageBuffer* b = s->lruHead;
  while (b != nullptr) {
    QuantumPageBuffer* next = b->next;
    QuantumFree(s, b);
    b = next;
  }
  s->lruHead = nullptr;
  s->lruTail = nullptr;
  s->outputPage = nullptr;
  s->pageWrite = nullptr;
  s->pageEnd = nullptr;
  s->currentHandle->close(s->spillFile);
  s->spillFile = -1;
}

QuantumPageBuffer* QuantumPageFetch(QuantumState* s, int32_t page, bool forWriting) {
  QuantumPageSlot* slot = &s->pageTable[page];
  if (slot->buffer != nullptr) {
    QuantumPageBuffer* b = slot->buffer;
    QuantumLruTouch(s, b);
    b->dirty |= forWriting ? 1u : 0u;
    return b;
  }

  // The least recently used buffer, unless it holds the page being written:
  // then the one used just after it (there are at least three).
  QuantumPageBuffer* b = s->lruTail;
  if (b == s->outputPage) b = b->prev;
  if (b->pageIndex != -1) {
    const int32_t old = b->pageIndex;
    s->pageTable[old].buffer = nullptr;
    b->pageIndex = -1;
    if (b->dirty) {
      b->dirty = 0;
      if (!QuantumSpillTransfer(s, b, old, true)) return nullptr;
      s->pageTable[old].onDisk = 1;
    }
  }
  QuantumLruTouch(s, b);
  if (s->pageTable[page].onDisk) {
    if (!QuantumSpillTransfer(s, b, page, false)) return nullptr;
  } else {
    // Not written since the reset: it reads as zeros.
    memset(b->data, 0, kQuantumPageSize);
  }
  slot->buffer = b;
  b->dirty = forWriting ? 1u : 0u;
  b->pageIndex = page;
  return b;
}

void QuantumPagedPutLiteral(QuantumState* s, uint8_t byte) {
  --s->outputLeft;
  *s->outputNext++ = byte;
  ++s->position;
  *s->pageWrite++ = byte;
  if (s->pageWrite == s->pageEnd) QuantumNextOutputPage(s);
}

void QuantumPagedCopyMatch(QuantumState* s, uint32_t length, uint32_t offset) {
  if (s->outputLeft < length) {
    s->matchOverrun = 1;
    s->outputLeft = 0;
    return;
  }
  s->outputLeft -= length;
  uint32_t from = (s->position - offset) & s->windowMask;
  s->position += length;

  // Makes the page being written the most recently used one.
  if (QuantumPageFetch(s, s->outputPage->pageIndex, false) == nullptr) {
    s->windowFailed = 1;
    s->outputLeft = 0;
    return;
  }
  const uint32_t span = QuantumPageSpan(s);
  while (length != 0) {
    uint32_t run = static_cast<uint32_t>(s->pageEnd - s->pageWrite);
    if (run > length) run = length;
    // The source page is fetched on every pass: moving to a new output page
    // may have taken its buffer.
    const QuantumPageBuffer* source =
        QuantumPageFetch(s, static_cast<int32_t>(from / kQuantumPageSize), false);
    if (source == nullptr) {
      s->windowFailed = 1;
      s->outputLeft = 0;
      return;
    }
    const uint32_t at = from % kQuantumPageSize;
    if (run > span - at) run = span - at;
    length -= run;
    // A byte at a time: a source overlapping the bytes being written repeats
    // them, as in the in-memory window.
    const uint8_t* src = source->data + at;
    uint8_t* dst = s->pageWrite;
    uint8_t* out = s->outputNext;
    for (uint32_t i = 0; i < run; ++i) {
      const uint8_t b = src[i];
      dst[i] = b;
      out[i] = b;
    }
    s->pageWrite = dst + run;
    s->outputNext = out + run;
    from = (from + run) & s->windowMask;
    if (s->pageWrite == s->pageEnd) {
      QuantumNextOutputPage(s);
      if (s->windowFailed) return;
    }
  }
}
