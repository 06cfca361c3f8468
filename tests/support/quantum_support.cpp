// quantum_support.cpp: the sample data of quantum_support.h.  Reads at most
// one library file from /usr/lib; everything else is computed.  Folders are
// coded with the writer and decoded with the live decoder of the calling
// thread.
#include "tests/support/quantum_support.h"

#include "codecs/quantum/quantum.h"
#include "codecs/quantum/quantum_coder.h"
#include "writer/quantum_encoder.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>

namespace qtest {
namespace {

// Makes repeatable byte samples and takes them through the Quantum encoder and decoder. The
// generators draw from this xorshift generator, so a seed and a size fix their output; Binary is
// the exception, as it prefers a library file found on the machine. Mixed and AllKinds combine the
// other generators. EncodeFolder cuts data into blocks, and DecodeFolder must feed them back in
// the same order, noting the decoder's state after each one.
struct Rng {
  uint32_t x;
  // The added constant gives seed 0 a nonzero start, which matters because a xorshift state of
  // zero stays zero.
  explicit Rng(uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  // Gives 0 to n - 1; n must not be zero.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

const char* const kWords[] = {
    "the",     "of",      "window",  "cabinet", "folder", "and",    "to",      "decoder",
    "a",       "in",      "block",   "is",      "that",   "for",    "model",   "it",
    "with",    "as",      "was",     "on",      "symbol", "screen", "saver",   "be",
    "at",      "by",      "this",    "had",     "from",   "match",  "setup",   "install",
    "program", "library", "runtime", "system",  "orbit",  "vane",   "quantum", "interval"};

}  // namespace

Bytes Text(size_t size, uint32_t seed) {
  Rng r(seed);
  std::string s;
  size_t line = 0;
  while (s.size() < size) {
    // With more than 200 bytes present, the start chosen below leaves over 100 bytes after it, so
    // the 20 to 79 bytes copied are all there.
    if (r.Below(40) == 0 && s.size() > 200) {
      // Repeat an earlier phrase, as real text does.
      size_t from = r.Below(static_cast<uint32_t>(s.size() - 100));
      s.append(s, from, 20 + r.Below(60));
    } else {
      s += kWords[r.Below(sizeof kWords / sizeof kWords[0])];
    }
    // Counts a flat 8 per step instead of real lengths, so a line breaks after 9 or 10 steps: 72
    // passes the limit only when the draw is 0 or 1, while 80 always does.
    line += 8;
    if (line > 70 + r.Below(10)) {
      s += r.Below(5) == 0 ? ".\n" : "\n";
      line = 0;
    } else {
      s += r.Below(12) == 0 ? ", " : " ";
    }
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes Binary(size_t size) {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libc.so.6",
                           "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/libc.so.6"}) {
    std::ifstream f(path, std::ios::binary);
    if (!f) continue;
    Bytes b;
    b.resize(size);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size));
    // A file shorter than size is passed over for the next path, so the sample is never part file
    // and part filler.
    if (static_cast<size_t>(f.gcount()) == size) return b;
  }
  // Instruction-like records: a few opcodes, small immediates, some
  // addresses, and a string table.
  Rng r(77);
  // The fixed seed makes this fallback the same for a given size.
  Bytes b;
  while (b.size() < size) {
    switch (r.Below(6)) {
      case 0:
        b.insert(b.end(), {0x48, 0x89, static_cast<uint8_t>(0xC0 + r.Below(64))});
        break;
      case 1:
        // A braced list is evaluated left to right, which keeps the order of the two draws fixed.
        b.insert(b.end(),
                 {0xE8, static_cast<uint8_t>(r.Next()), static_cast<uint8_t>(r.Below(16)), 0, 0});
        break;
      case 2:
        b.insert(b.end(), {0x8B, 0x45, static_cast<uint8_t>(r.Below(8) * 8)});
        break;
      case 3:
        b.insert(b.end(), {0xC3, 0x90, 0x90, 0x90});
        break;
      case 4:
        for (int i = 0; i < 8; ++i) b.push_back(i < 3 ? static_cast<uint8_t>(r.Next()) : 0);
        break;
      default: {
        const char* w = kWords[r.Below(sizeof kWords / sizeof kWords[0])];
        while (*w) b.push_back(static_cast<uint8_t>(*w++));
        b.push_back(0);
      }
    }
  }
  b.resize(size);
  return b;
}

Bytes Random(size_t size, uint32_t seed) {
  Rng r(seed);
  Bytes b(size);
  for (auto& c : b) c = static_cast<uint8_t>(r.Next() >> 24);
  return b;
}

Bytes Runs(size_t size, uint32_t seed) {
  Rng r(seed);
  Bytes b;
  while (b.size() < size) {
    uint8_t v = r.Below(3) == 0 ? 0 : static_cast<uint8_t>(r.Next());
    // The inner draw picks the limit: one run in four or so may reach 2000 bytes, the others at
    // most 40.
    size_t n = 1 + r.Below(r.Below(4) == 0 ? 2000 : 40);
    b.insert(b.end(), n, v);
  }
  b.resize(size);
  return b;
}

Bytes Mixed(size_t size, uint32_t seed, size_t piece) {
  Bytes text = Text(size, seed), bin = Binary(size), rnd = Random(size, seed),
        runs = Runs(size, seed);
  const Bytes* kinds[] = {&text, &bin, &rnd, &runs};
  Bytes b;
  // Each piece comes from the same offset in its source as it takes in the result. With size 12000
  // and piece 5000, that is text 0 to 4999, binary 5000 to 9999 and random 10000 to 11999. A piece
  // of 0 would never advance.
  for (size_t i = 0; b.size() < size; ++i) {
    size_t at = b.size();
    size_t n = std::min(piece, size - at);
    const Bytes& k = *kinds[i % 4];
    b.insert(b.end(), k.begin() + static_cast<std::ptrdiff_t>(at),
             k.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return b;
}

std::vector<Named> AllKinds(size_t size, uint32_t seed) {
  return {{"text", Text(size, seed)},
          {"binary", Binary(size)},
          {"random", Random(size, seed)},
          {"runs", Runs(size, seed)},
          {"mixed", Mixed(size, seed, 5000)}};
}

size_t Folder::CompressedSize() const {
  size_t n = 0;
  for (const Bytes& b : blocks) n += b.size();
  return n;
}

Folder EncodeFolder(int windowBits, const Bytes& data) {
  Folder f;
  f.windowBits = windowBits;
  cabwriter::QuantumEncoder encoder(windowBits);
  // 70000 bytes give blocks of 32768, 32768 and 4464, with the last-block flag set only on the
  // third. Empty data gives no blocks.
  for (size_t at = 0; at < data.size(); at += 32768) {
    size_t n = std::min<size_t>(32768, data.size() - at);
    f.blocks.push_back(encoder.EncodeBlock(data.data() + at, n, at + n == data.size()));
    f.sizes.push_back(static_cast<uint32_t>(n));
  }
  return f;
}

bool Decoded::AllOk() const {
  for (int32_t r : results)
    if (r != DecompressOk) return false;
  return true;
}

Decoded DecodeFolder(void* handle, const Folder& folder) {
  Decoded d;
  for (size_t i = 0; i < folder.blocks.size(); ++i) {
    const Bytes& in = folder.blocks[i];
    Bytes out(folder.sizes[i]);
    uint32_t n = folder.sizes[i];
    d.results.push_back(
        QuantumDecompress(handle, in.data(), static_cast<uint32_t>(in.size()), out.data(), &n));
    // Appends the full block size whatever the result, so later blocks keep their offsets; bytes
    // the decoder did not write stay zero.
    d.output.insert(d.output.end(), out.begin(), out.end());
    // Must be read before the next block is decoded, since the call takes no handle and reports
    // the current state.
    const QuantumState* s = QuantumCurrentState();
    const uint64_t consumed = QuantumBitsConsumed(&s->coder);
    d.consumedBits.push_back(consumed);
    // Adds the two end bits and rounds up to bytes: 13 bits consumed need 2 bytes, 15 need 3. The
    // loop then checks that the remaining bits, most significant first, are zero.
    bool clean = in.size() == (consumed + 2 + 7) / 8;
    for (uint64_t bit = consumed; clean && bit < in.size() * 8; ++bit)
      clean = ((in[bit / 8] >> (7 - bit % 8)) & 1) == 0;
    d.endsCleanly.push_back(clean);
  }
  return d;
}

}  // namespace qtest
