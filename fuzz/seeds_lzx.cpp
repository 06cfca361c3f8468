// seeds_lzx.cpp: writes LZX seeds for fuzz_lzx and fuzz_cab_copy.
//
//   seeds_lzx DIR
//
// fuzz_lzx seeds (DIR/fuzz_lzx/NAME, framed as lzx_fuzz_frame.h says):
// folders from the writer's LZX encoder for every window size, each block
// type forced, translation on and off, blocks running across frames, and a
// folder followed by a reset and a second folder.  fuzz_cab_copy seeds
// (DIR/fuzz_cab_copy/lzx_NAME, framed as cab_set_frame.h says): LZX cabinets
// and sets of every window size, of text, noise and x86-like calls, with and
// without checksums.  Writes nothing else.  Exit status 0, or 1 when a file
// cannot be written.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lzx_fuzz_frame.h"
#include "writer/cab_writer.h"
#include "writer/lzx_encoder.h"

namespace {

using cabwriter::LzxEncoderOptions;
using fuzzsupport::Bytes;
using fuzzsupport::Noise;
using BlockType = cabwriter::LzxEncoderOptions::BlockType;

constexpr fuzzsupport::Words Wordy{{"window ", "tree ", "offset ", "frame ", "\r\n", "E8 "}};

// Calls with nearby targets among opcode-like bytes.
Bytes Calls(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    if (rng() % 4 == 0) {
      b.push_back(0xE8);
      const uint32_t target = rng() % 4096 - 2048;
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(target >> (8 * i)));
    } else {
      b.push_back(static_cast<uint8_t>(0x50 + rng() % 8));
    }
  }
  b.resize(n);
  return b;
}

// Appends the frames of one folder encoded with `options`.
void AppendFolder(Bytes* seed, int windowBits, const LzxEncoderOptions& options, const Bytes& data,
                  bool resetFirst) {
  auto encoder = cabwriter::MakeLzxEncoder(windowBits, options);
  for (size_t at = 0; at < data.size(); at += 32768) {
    const size_t n = std::min<size_t>(32768, data.size() - at);
    const Bytes frame = encoder->EncodeBlock(data.data() + at, n, at + n == data.size());
    lzxfuzz::AppendFrame(seed, frame, static_cast<uint32_t>(n), resetFirst && at == 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fuzzsupport::Seeds w;
  if (!w.Start(argc, argv, "seeds_lzx", {"fuzz_lzx", "fuzz_cab_copy"})) return 2;

  // Decompressor seeds.  Kept small (a few frames) so that mutations are cheap.
  const Bytes mixed = [] {
    Bytes b = Wordy(30000, 1);
    const Bytes n = Noise(12000, 2), c = Calls(30000, 3);
    b.insert(b.end(), n.begin(), n.end());
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }();
  const struct {
    const char* name;
    BlockType type;
  } types[] = {{"auto", BlockType::Automatic},
               {"verbatim", BlockType::Verbatim},
               {"aligned", BlockType::Aligned},
               {"stored", BlockType::Uncompressed}};
  for (int bits = 15; bits <= 21; ++bits) {
    Bytes seed{static_cast<uint8_t>(bits - 15)};
    AppendFolder(&seed, bits, {}, mixed, false);
    w.Put("fuzz_lzx", "window_" + std::to_string(bits), seed);
  }
  for (const auto& t : types) {
    for (bool translation : {true, false}) {
      LzxEncoderOptions options;
      options.blockType = t.type;
      options.translation = translation;
      Bytes seed{1};
      AppendFolder(&seed, 16, options, mixed, false);
      w.Put("fuzz_lzx", std::string(t.name) + (translation ? "_e8" : "_plain"), seed);
    }
    LzxEncoderOptions spanning;
    spanning.blockType = t.type;
    spanning.blockSizes = {0, 1, 40001, 7, 32767, 20000};
    Bytes seed{0};
    AppendFolder(&seed, 15, spanning, mixed, false);
    w.Put("fuzz_lzx", std::string(t.name) + "_spanning", seed);
  }
  {
    Bytes seed{3};
    AppendFolder(&seed, 18, {}, Wordy(40000, 4), false);
    AppendFolder(&seed, 18, {}, Calls(20000, 5), true);
    w.Put("fuzz_lzx", "two_folders", seed);
  }

  // Cabinet seeds.
  cabwriter::CabinetOptions plain;
  cabwriter::CabinetOptions unchecked;
  unchecked.checksums = false;
  for (int bits : {15, 16, 17, 18, 19, 20, 21}) {
    const std::string m = "lzx:" + std::to_string(bits);
    cabwriter::FolderEntry folder;
    folder.method = cabwriter::Method::Parse(m);
    folder.files = {{"text.txt", Wordy(20000 + 3000 * bits, bits)},
                    {"calls.exe", Calls(9000, bits + 1)},
                    {"noise.bin", Noise(3000, bits + 2)},
                    {"empty", {}}};
    w.Put("fuzz_cab_copy", "lzx_" + std::to_string(bits),
          fuzzsupport::CabinetFrame(
              0x01, cabwriter::WriteCabinets({folder}, bits % 2 ? plain : unchecked)));
  }
  {
    // Two LZX folders of different windows, then a set of three cabinets.
    std::vector<cabwriter::FolderEntry> folders(2);
    folders[0].method = cabwriter::Method::Parse("lzx:16");
    folders[0].files = {{"a", Calls(30000, 7)}};
    folders[1].method = cabwriter::Method::Parse("lzx:21");
    folders[1].files = {{"b", Wordy(30000, 8)}};
    w.Put("fuzz_cab_copy", "lzx_two_windows",
          fuzzsupport::CabinetFrame(0x00, cabwriter::WriteCabinets(folders, plain)));
    std::vector<cabwriter::CabinetImage> images;
    if (fuzzsupport::WriteSmallSet(folders, {}, &images)) {
      w.Put("fuzz_cab_copy", "lzx_set", fuzzsupport::CabinetFrame(0x00, images));
    }
  }

  std::printf("seeds_lzx: %d seeds in %s\n", w.written, w.dir.c_str());
  return w.failed ? 1 : 0;
}
