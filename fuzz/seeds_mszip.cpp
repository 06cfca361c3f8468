// seeds_mszip.cpp: writes MSZIP seeds for fuzz_mszip.
//
//   seeds_mszip DIR
//
// Seeds (DIR/fuzz_mszip/NAME, framed as fuzz_mszip.cpp says): folders from
// the writer's MSZIP encoder at several levels, so that later blocks reach
// back into the one before; two folders with a reset between them; a block
// decoded under a small output limit; and a few hand-written blocks (fixed
// codes, stored, an empty final block).  Writes nothing else.  Exit status 0,
// or 1 when a file cannot be written.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "writer/cab_writer.h"

namespace {

using fuzzsupport::AppendFrame;
using fuzzsupport::Bytes;
using fuzzsupport::Noise;

Bytes Wordy(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"deflate ", "block ", "history ", "window ", "\r\n", "CK "};
  return fuzzsupport::Wordy(n, seed, kWords);
}

// Appends the frames of one folder encoded at `level`.
void AppendFolder(Bytes* seed, int level, const Bytes& data, bool resetFirst) {
  auto encoder =
      cabwriter::MakeBlockEncoder(cabwriter::Method::Parse("mszip:" + std::to_string(level)));
  encoder->BeginFolder(data.data(), data.size());
  for (size_t at = 0; at < data.size(); at += 32768) {
    const size_t n = std::min<size_t>(32768, data.size() - at);
    const Bytes frame = encoder->EncodeBlock(data.data() + at, n, at + n == data.size());
    AppendFrame(seed, frame, static_cast<uint32_t>(n), resetFirst && at == 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fuzzsupport::Seeds w;
  if (!w.Start(argc, argv, "seeds_mszip", {"fuzz_mszip"})) return 2;

  // Two frames each: the second has the first as history.
  Bytes mixed = Wordy(36000, 1);
  const Bytes noise = Noise(3000, 2);
  mixed.insert(mixed.begin() + 20000, noise.begin(), noise.end());
  for (int level : {0, 1, 6, 9}) {
    Bytes seed;
    AppendFolder(&seed, level, mixed, false);
    w.Put("fuzz_mszip", "level_" + std::to_string(level), seed);
  }
  {
    Bytes seed;
    AppendFolder(&seed, 6, Wordy(40000, 3), false);
    AppendFolder(&seed, 6, Wordy(9000, 4), true);
    w.Put("fuzz_mszip", "two_folders", seed);
  }
  {
    // One block decoded only as far as a limit of 1000 bytes.
    Bytes seed;
    auto encoder = cabwriter::MakeBlockEncoder(cabwriter::Method::Parse("mszip:9"));
    const Bytes data = Wordy(5000, 5);
    AppendFrame(&seed, encoder->EncodeBlock(data.data(), data.size(), true), 1000, false);
    w.Put("fuzz_mszip", "limit", seed);
  }
  {
    // A final fixed block with only end of block, then a stored "abc".
    Bytes seed;
    AppendFrame(&seed, {'C', 'K', 0x03, 0x00}, 0, false);
    AppendFrame(&seed, {'C', 'K', 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 0, false);
    w.Put("fuzz_mszip", "hand_written", seed);
  }

  std::printf("seeds_mszip: %d seeds in %s\n", w.written, w.dir.c_str());
  return w.failed ? 1 : 0;
}
