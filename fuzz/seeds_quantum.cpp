// seeds_quantum.cpp: writes Quantum seeds for fuzz_quantum and fuzz_cab_copy.
//
//   seeds_quantum DIR
//
// fuzz_quantum seeds (DIR/fuzz_quantum/NAME, framed as quantum_fuzz_frame.h
// says): folders from the writer's Quantum encoder for every window size, in
// memory and paged with few or all page buffers, folders longer than their
// window, two folders with a reset between them, a full 32768-byte block,
// and the hand-written example blocks.  fuzz_cab_copy seeds
// (DIR/fuzz_cab_copy/quantum_NAME, framed as cab_set_frame.h says): Quantum
// cabinets of several window sizes, with and without checksums, folders of
// two windows, and a set of three cabinets.  Writes nothing else.  Exit
// status 0, or 1 when a file cannot be written.

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/quantum_fuzz_frame.h"
#include "writer/cab_writer.h"
#include "writer/quantum_encoder.h"

namespace {

using fuzzsupport::Bytes;
using fuzzsupport::Noise;

constexpr fuzzsupport::Words Wordy{{"interval ", "model ", "symbol ", "window ", "\r\n", "QDIC "}};

Bytes Runs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    // Two draws, in a fixed order: the order of function arguments is not.
    const size_t length = 1 + rng() % 300;
    const uint8_t value = static_cast<uint8_t>(rng() % 4);
    b.insert(b.end(), length, value);
  }
  b.resize(n);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Appends the frames of one folder, in blocks of `block` bytes.
void AppendFolder(Bytes* seed, int windowBits, const Bytes& data, size_t block, bool resetFirst) {
  cabwriter::QuantumEncoder encoder(windowBits);
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    const Bytes frame = encoder.EncodeBlock(data.data() + at, n, at + n == data.size());
    quantumfuzz::AppendFrame(seed, frame, static_cast<uint32_t>(n), resetFirst && at == 0);
  }
}

// The mode byte: paged with 3, 4, 6 or all buffers (index 0 to 3), or
// in memory only (index -1).
uint8_t Mode(int buffers) {
  return buffers < 0 ? 0 : static_cast<uint8_t>(quantumfuzz::kModePaged | (buffers << 1));
}

}  // namespace

int main(int argc, char** argv) {
  fuzzsupport::Seeds w;
  if (!w.Start(argc, argv, "seeds_quantum", {"fuzz_quantum", "fuzz_cab_copy"})) return 2;

  // Decompressor seeds, kept to a few small frames so that mutations are
  // cheap.
  const Bytes mixed = Concat({Wordy(7000, 1), Noise(2500, 2), Runs(5000, 3)});
  for (int bits = 10; bits <= 21; ++bits) {
    Bytes seed{static_cast<uint8_t>(bits - 10), Mode(bits % 5 - 1)};
    AppendFolder(&seed, bits, mixed, 5000, false);
    w.Put("fuzz_quantum", "window_" + std::to_string(bits), seed);
  }
  for (int buffers : {0, 1, 3}) {
    // Four and sixteen pages, and several times round the ring.
    for (int bits : {14, 16}) {
      Bytes seed{static_cast<uint8_t>(bits - 10), Mode(buffers)};
      AppendFolder(&seed, bits, Concat({Wordy(30000, 4), Runs(40000, 5), Wordy(20000, 4)}), 12000,
                   false);
      w.Put("fuzz_quantum", "paged_" + std::to_string(bits) + "_" + std::to_string(buffers), seed);
    }
  }
  {
    Bytes seed{2, Mode(0)};
    AppendFolder(&seed, 12, Wordy(9000, 6), 4000, false);
    AppendFolder(&seed, 12, Runs(6000, 7), 4000, true);
    w.Put("fuzz_quantum", "two_folders", seed);
  }
  {
    Bytes seed{11, 0};
    AppendFolder(&seed, 21, Wordy(32768, 8), 32768, false);
    w.Put("fuzz_quantum", "full_block", seed);
  }
  {
    // The example folder of window 2^10 (two blocks), then a reset and the
    // third example block.
    Bytes seed{0, Mode(0)};
    quantumfuzz::AppendFrame(&seed,
                             {0x94, 0xCF, 0x77, 0xEB, 0xAB, 0xF0, 0x5C, 0xCD, 0x75, 0x81, 0x51,
                              0x74, 0x24, 0xE6, 0x68, 0xFF},
                             40, false);
    quantumfuzz::AppendFrame(&seed, {0x25, 0x54, 0x77, 0xAE, 0xDE, 0x43, 0xF4, 0x2E, 0xBD, 0x51},
                             24, false);
    quantumfuzz::AppendFrame(
        &seed, {0xDB, 0xFC, 0x2E, 0xBF, 0xC0, 0xF2, 0xE3, 0x9B, 0x33, 0xF4, 0x78, 0xFB}, 24, true);
    w.Put("fuzz_quantum", "examples", seed);
  }

  // Cabinet seeds.
  cabwriter::CabinetOptions plain;
  cabwriter::CabinetOptions unchecked;
  unchecked.checksums = false;
  using fuzzsupport::CabinetFrame;
  for (int bits : {10, 12, 15, 17, 21}) {
    cabwriter::FolderEntry folder;
    folder.method = cabwriter::Method::Parse("quantum:" + std::to_string(bits));
    folder.files = {{"text.txt", Wordy(15000 + 2000 * bits, bits)},
                    {"noise.bin", Noise(3000, bits + 1)},
                    {"runs.dat", Runs(9000, bits + 2)},
                    {"empty", {}}};
    w.Put("fuzz_cab_copy", "quantum_" + std::to_string(bits),
          CabinetFrame(bits % 2 ? 0x01 : 0x00,
                       cabwriter::WriteCabinets({folder}, bits % 2 ? plain : unchecked)));
  }
  {
    // Two Quantum folders of different windows around an MSZIP one, then the
    // same as a set of three cabinets.
    std::vector<cabwriter::FolderEntry> folders(3);
    folders[0].method = cabwriter::Method::Parse("quantum:11");
    folders[0].files = {{"a", Wordy(20000, 9)}};
    folders[1].method = cabwriter::Method::Parse("mszip");
    folders[1].files = {{"b", Runs(8000, 10)}};
    folders[2].method = cabwriter::Method::Parse("quantum:18");
    folders[2].files = {{"c", Wordy(25000, 11)}, {"d", Noise(2000, 12)}};
    w.Put("fuzz_cab_copy", "quantum_two_windows",
          CabinetFrame(0x00, cabwriter::WriteCabinets(folders, plain)));
    std::vector<cabwriter::CabinetImage> images;
    if (fuzzsupport::WriteSmallSet(folders, {}, &images)) {
      w.Put("fuzz_cab_copy", "quantum_set", CabinetFrame(0x00, images));
    }
  }

  std::printf("seeds_quantum: %d seeds in %s\n", w.written, w.dir.c_str());
  return w.failed ? 1 : 0;
}
