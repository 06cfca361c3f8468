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
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/cab_set_frame.h"
#include "fuzz/lzx_fuzz_frame.h"
#include "writer/cab_writer.h"
#include "writer/lzx_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cabwriter::LzxEncoderOptions;
using BlockType = cabwriter::LzxEncoderOptions::BlockType;

Bytes Wordy(size_t n, uint32_t seed) {
  static const char* kWords[] = {"window ", "tree ", "offset ", "frame ", "\r\n", "E8 "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    std::string w = kWords[rng() % 6];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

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

struct Writer {
  std::string dir;
  int written = 0;
  bool failed = false;

  void Put(const std::string& subdir, const std::string& name, const Bytes& bytes) {
    const std::string path = dir + "/" + subdir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) failed = true;
    if (f && std::fclose(f) != 0) failed = true;
    if (failed) std::fprintf(stderr, "seeds_lzx: cannot write %s\n", path.c_str());
    ++written;
  }
};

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
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_lzx DIR\n");
    return 2;
  }
  Writer w;
  w.dir = argv[1];
  mkdir(argv[1], 0777);
  mkdir((w.dir + "/fuzz_lzx").c_str(), 0777);
  mkdir((w.dir + "/fuzz_cab_copy").c_str(), 0777);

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
    const auto images = cabwriter::WriteCabinets({folder}, bits % 2 ? plain : unchecked);
    std::vector<std::pair<std::string, Bytes>> cabinets;
    for (const auto& image : images) cabinets.push_back({image.name, image.bytes});
    w.Put("fuzz_cab_copy", "lzx_" + std::to_string(bits), cabfuzz::BuildFrame(0x01, cabinets));
  }
  {
    // Two LZX folders of different windows, then a set of three cabinets.
    std::vector<cabwriter::FolderEntry> folders(2);
    folders[0].method = cabwriter::Method::Parse("lzx:16");
    folders[0].files = {{"a", Calls(30000, 7)}};
    folders[1].method = cabwriter::Method::Parse("lzx:21");
    folders[1].files = {{"b", Wordy(30000, 8)}};
    std::vector<std::pair<std::string, Bytes>> cabinets;
    for (const auto& image : cabwriter::WriteCabinets(folders, plain)) {
      cabinets.push_back({image.name, image.bytes});
    }
    w.Put("fuzz_cab_copy", "lzx_two_windows", cabfuzz::BuildFrame(0x00, cabinets));
    cabwriter::CabinetOptions set;
    for (uint32_t limit = 600; limit < 200000; limit += limit / 8) {
      set.maxCabinetSize = limit;
      std::vector<cabwriter::CabinetImage> images;
      try {
        images = cabwriter::WriteCabinets(folders, set);
      } catch (const std::invalid_argument&) {
        continue;
      }
      if (images.size() <= cabfuzz::kMaxCabinets) {
        cabinets.clear();
        for (const auto& image : images) cabinets.push_back({image.name, image.bytes});
        w.Put("fuzz_cab_copy", "lzx_set", cabfuzz::BuildFrame(0x00, cabinets));
        break;
      }
    }
  }

  std::printf("seeds_lzx: %d seeds in %s\n", w.written, w.dir.c_str());
  return w.failed ? 1 : 0;
}
