// lzx_encoder.h: the LZX block encoder (typeCompress 3, windows of 2^15 to
// 2^21 bytes).
//
// Writes standard LZX folders: the translation header and the 0xE8 call
// translation, verbatim, aligned-offset and uncompressed blocks whose trees
// are coded against the previous block's through the pre-tree, repeated
// offsets, and matches found through hash buckets over the whole window.  Each
// data block's bits start on its first byte (the bits of every 32768-byte
// frame are padded to a 16-bit boundary).  Shown the whole folder first
// (BeginFolder, as the cabinet writer does), it lets a verbatim or
// aligned-offset block run on over up to eight frames where that pays.  To stay inside what every
// reader reads the same way it never sends an empty or one-code pre-tree, main, length or
// aligned-offset tree, no match distance above the window size minus 4, and no folder of 256 MiB or
// more.  Host code; deterministic.
#ifndef ORBIVANE_WRITER_LZX_ENCODER_H_
#define ORBIVANE_WRITER_LZX_ENCODER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "writer/cab_writer.h"

namespace cabwriter {

struct LzxEncoderOptions {
  enum class BlockType { Automatic, Verbatim, Aligned, Uncompressed };
  // Automatic picks, per block, whichever type is smallest.
  BlockType blockType = BlockType::Automatic;
  // The 0xE8 call translation and its size (1 to 2^31 - 1).
  bool translation = true;
  uint32_t translationSize = 12000000;
  // When not empty: the sizes of the LZX blocks, used in turn (the last one
  // repeats), without regard to frames, so that blocks start, end and run
  // across frames wherever these sizes put them; size 0 gives empty blocks.
  // Trees of a block that runs past its first frame give every symbol a
  // code.  Meant for tests: the folder may end inside a declared block.
  std::vector<uint32_t> blockSizes;
  // Candidates alike in six bytes looked at per position, newest first; 0:
  // 16 in windows of 256 KiB and more (all a bucket holds there), 24 in
  // smaller ones (of 32).  More than a bucket holds counts as all of them.
  int chainLength = 0;
};

// Largest folder an LZX encoder asks for (MaxFolderBytes): below 256 MiB.
constexpr uint64_t kLzxMaxFolderBytes = 240ull << 20;

std::unique_ptr<BlockEncoder> MakeLzxEncoder(int windowBits);
std::unique_ptr<BlockEncoder> MakeLzxEncoder(int windowBits, const LzxEncoderOptions& options);

}  // namespace cabwriter

#endif  // ORBIVANE_WRITER_LZX_ENCODER_H_
