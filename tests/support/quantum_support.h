// quantum_support.h: shared pieces of the Quantum tests: deterministic sample
// data (text, machine code, random bytes, runs), folders made with the
// writer's Quantum encoder, and decoding them block by block through the
// decompressor's entry points.
#ifndef ORBIVANE_TESTS_SUPPORT_QUANTUM_SUPPORT_H_
#define ORBIVANE_TESTS_SUPPORT_QUANTUM_SUPPORT_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace qtest {

using Bytes = std::vector<uint8_t>;

// Word-salad English text with line breaks and some repeated phrases.
Bytes Text(size_t size, uint32_t seed);
// The start of a shared library from /usr/lib (machine code, tables,
// strings); a synthetic stand-in with a similar mix when none can be read.
Bytes Binary(size_t size);
// Uniformly random bytes.
Bytes Random(size_t size, uint32_t seed);
// Runs of one byte (1 to 2000 long) and stretches of zeros.
Bytes Runs(size_t size, uint32_t seed);
// The four above in turn, in pieces of `piece` bytes.
Bytes Mixed(size_t size, uint32_t seed, size_t piece = 20000);

struct Named {
  std::string name;
  Bytes data;
};
// One of each kind, `size` bytes each.
std::vector<Named> AllKinds(size_t size, uint32_t seed);

// A folder's data coded by the writer's Quantum encoder in blocks of 32768
// bytes (the last one shorter).
struct Folder {
  int windowBits = 0;
  std::vector<Bytes> blocks;
  std::vector<uint32_t> sizes;  // uncompressed size of each block
  size_t CompressedSize() const;
};
Folder EncodeFolder(int windowBits, const Bytes& data);

// What decoding a folder's blocks in order with one live decoder gave.
struct Decoded {
  std::vector<int32_t> results;  // per block
  Bytes output;                  // all blocks' bytes, as far as written
  // Per block: the bits the decoder consumed, and whether the block ends
  // exactly as the writer must end it (two zero bits after the last bit
  // read, zero bits to the byte boundary, nothing more).
  std::vector<uint64_t> consumedBits;
  std::vector<bool> endsCleanly;
  bool AllOk() const;
};
Decoded DecodeFolder(void* handle, const Folder& folder);

}  // namespace qtest

#endif  // ORBIVANE_TESTS_SUPPORT_QUANTUM_SUPPORT_H_
