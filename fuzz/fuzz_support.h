// fuzz_support.h: pieces shared by the fuzz targets and the seed programs.
//
//   - the plain malloc/free allocator the decompressor targets create their
//     handles with;
//   - the frame layout common to the LZX and Quantum inputs (a header of a
//     few bytes, then frames of: 1 byte flags, bit 0 "reset before this
//     frame"; 2 bytes little-endian input length L; 2 bytes little-endian
//     output length, cut to kFrameMaxOutput; L bytes, fewer when the input
//     ends), and the frame buffers the targets hand to a decompressor;
//   - for the seed programs: pseudo-random data, writing a seed file, and
//     cabinets framed for fuzz_cab_copy.
//
// Header-only (every fuzz_*.cpp and seeds_*.cpp is a program of its own);
// host code that touches only memory and, in Seeds::Put, the file it names.
#ifndef ORBIVANE_FUZZ_FUZZ_SUPPORT_H_
#define ORBIVANE_FUZZ_FUZZ_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codecs/decompressor.h"  // kDecompressInputPadding
#include "fuzz/cab_set_frame.h"
#include "writer/cab_writer.h"

namespace fuzzsupport {

// ---- Allocator ----------------------------------------------------------------

inline void* FuzzAlloc(uint32_t size) {
  return malloc(size);
}
inline void FuzzFree(void* memory) {
  free(memory);
}

// ---- Frames -------------------------------------------------------------------

constexpr uint32_t kFrameMaxOutput = 32768;

struct Frame {
  bool reset = false;
  uint32_t outputLength = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The frames after the first `headerSize` bytes, at most `maxFrames` of them.
inline std::vector<Frame> ParseFrames(const uint8_t* data, size_t size, size_t headerSize,
                                      size_t maxFrames) {
  std::vector<Frame> frames;
  size_t at = headerSize;
  while (at + 5 <= size && frames.size() < maxFrames) {
    Frame f;
    f.reset = (data[at] & 1) != 0;
    uint32_t length = data[at + 1] | (data[at + 2] << 8);
    f.outputLength = data[at + 3] | (data[at + 4] << 8);
    if (f.outputLength > kFrameMaxOutput) f.outputLength = kFrameMaxOutput;
    at += 5;
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    f.data = data + at;
    f.size = length;
    at += length;
    frames.push_back(f);
  }
  return frames;
}

// Appends one frame (of at most 65535 bytes).
inline void AppendFrame(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes,
                        uint32_t outputLength, bool reset) {
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  out->push_back(reset ? 1 : 0);
  out->push_back(static_cast<uint8_t>(length));
  out->push_back(static_cast<uint8_t>(length >> 8));
  out->push_back(static_cast<uint8_t>(outputLength));
  out->push_back(static_cast<uint8_t>(outputLength >> 8));
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// A frame's input (cut to `inputSize`) in a buffer of exactly its length plus
// the engine's zero padding, and an output buffer of exactly the length asked
// for (at least one byte), filled with kPoison; both freed with the object.
struct FrameBuffers {
  static constexpr uint8_t kPoison = 0xA5;

  FrameBuffers(const Frame& f, uint32_t inputSize)
      : length(f.size < inputSize ? f.size : inputSize), want(f.outputLength) {
    input = static_cast<uint8_t*>(malloc(length + kDecompressInputPadding));
    memcpy(input, f.data, length);
    memset(input + length, 0, kDecompressInputPadding);
    output = static_cast<uint8_t*>(malloc(want ? want : 1));
    memset(output, kPoison, want ? want : 1);
  }
  ~FrameBuffers() {
    free(output);
    free(input);
  }
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  uint32_t length;
  uint32_t want;
  uint8_t* input;
  uint8_t* output;
};

// ---- Seed data ----------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// Text made of six words, each seed program its own: called with `n` and
// `seed`, `n` bytes of the words in a pseudo-random order.
struct Words {
  const char* words[6];

  Bytes operator()(size_t n, uint32_t seed) const {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
      std::string w = words[rng() % 6];
      b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
  }
};

inline Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// ---- Seed files ---------------------------------------------------------------

// Writes seeds below `dir`, counting them and remembering any failure (said
// on stderr under the name `program`).
struct Seeds {
  std::string dir;
  const char* program = "seeds";
  int written = 0;
  bool failed = false;

  // Takes DIR from the command line `program DIR` and makes DIR and its
  // `subdirs`; false (after the usage line) when the command line is not so.
  bool Start(int argc, char** argv, const char* name, std::initializer_list<const char*> subdirs) {
    if (argc != 2) {
      std::fprintf(stderr, "usage: %s DIR\n", name);
      return false;
    }
    program = name;
    dir = argv[1];
    mkdir(argv[1], 0777);
    for (const char* subdir : subdirs) mkdir((dir + "/" + subdir).c_str(), 0777);
    return true;
  }

  void Put(const std::string& subdir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + subdir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) failed = true;
    if (f && std::fclose(f) != 0) failed = true;
    if (failed) std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
    ++written;
  }
};

// ---- Cabinet seeds ------------------------------------------------------------

// The cabinets, framed for fuzz_cab_copy with `control`.
inline Bytes CabinetFrame(uint8_t control, const std::vector<cabwriter::CabinetImage>& images) {
  std::vector<std::pair<std::string, Bytes>> cabinets;
  for (const auto& image : images) cabinets.push_back({image.name, image.bytes});
  return cabfuzz::BuildFrame(control, cabinets);
}

// The folders as a set of at most cabfuzz::kMaxCabinets cabinets: the
// smallest size limit (in steps) that gives so few.  False when none does.
inline bool WriteSmallSet(const std::vector<cabwriter::FolderEntry>& folders,
                          cabwriter::CabinetOptions options,
                          std::vector<cabwriter::CabinetImage>* images) {
  for (uint32_t limit = 600; limit < 200000; limit += limit / 8) {
    options.maxCabinetSize = limit;
    try {
      *images = cabwriter::WriteCabinets(folders, options);
    } catch (const std::invalid_argument&) {
      continue;  // too small for these blocks
    }
    if (images->size() <= cabfuzz::kMaxCabinets) return true;
  }
  return false;
}

}  // namespace fuzzsupport

#endif  // ORBIVANE_FUZZ_FUZZ_SUPPORT_H_
