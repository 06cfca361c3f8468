// lzx_fuzz_frame.h: the framing of one fuzz_lzx input.
//
// Shared by fuzz_lzx (which takes inputs apart) and seeds_lzx (which writes
// seeds in the same form).  An input is:
//
//   byte 0      window: 2^(15 + byte % 7) bytes; bit 0 of byte / 7 asks
//               for the baseline build of the chunk decoders
//   then frames, each
//     1 byte    flags: bit 0 "reset before this frame"
//     2 bytes   little-endian: the input length L (cut to 38912, the
//               engine's input-buffer size, by the harness)
//     2 bytes   little-endian: the output length asked for (cut to 32768)
//     L bytes   the frame's compressed bytes (fewer when the input ends)
//
// The frame layout is fuzz_support.h's.  Header-only, host code.
#ifndef ORBIVANE_FUZZ_LZX_FUZZ_FRAME_H_
#define ORBIVANE_FUZZ_LZX_FUZZ_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/fuzz_support.h"

namespace lzxfuzz {

constexpr uint32_t kMaxInput = 32768 + 6144;
constexpr uint32_t kMaxOutput = fuzzsupport::kFrameMaxOutput;

using fuzzsupport::AppendFrame;
using fuzzsupport::Frame;

inline int WindowBits(uint8_t b) {
  return 15 + b % 7;
}

inline std::vector<Frame> ParseFrames(const uint8_t* data, size_t size) {
  return fuzzsupport::ParseFrames(data, size, 1, SIZE_MAX);
}

}  // namespace lzxfuzz

#endif  // ORBIVANE_FUZZ_LZX_FUZZ_FRAME_H_
