// quantum_fuzz_frame.h: the framing of one fuzz_quantum input.
//
// Shared by fuzz_quantum (which takes inputs apart) and seeds_quantum (which
// writes seeds in the same form).  An input is:
//
//   byte 0      window: 2^(10 + byte % 12) bytes
//   byte 1      mode: bit 0 also decode through the paged window; bits 1-2
//               page buffers granted: 3, 4, 6 or all
//   then up to kMaxFrames frames, each
//     1 byte    flags: bit 0 "reset before this frame"
//     2 bytes   little-endian: the input length L (cut to 43008, the
//               engine's input-buffer size, by the harness)
//     2 bytes   little-endian: the output length asked for (cut to 32768)
//     L bytes   the frame's compressed bytes (fewer when the input ends)
//
// The frame layout is fuzz_support.h's.  Header-only, host code.
#ifndef ORBIVANE_FUZZ_QUANTUM_FUZZ_FRAME_H_
#define ORBIVANE_FUZZ_QUANTUM_FUZZ_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/fuzz_support.h"

namespace quantumfuzz {

constexpr uint32_t kMaxInput = 32768 + 10240;
constexpr uint32_t kMaxOutput = fuzzsupport::kFrameMaxOutput;
constexpr size_t kMaxFrames = 24;
constexpr uint8_t kModePaged = 0x01;

using fuzzsupport::AppendFrame;
using fuzzsupport::Frame;

inline int WindowBits(uint8_t b) {
  return 10 + b % 12;
}

// Page buffers the paged decoder may have (0: as many as it asks for).
inline int PageBuffers(uint8_t mode) {
  static const int kBuffers[4] = {3, 4, 6, 0};
  return kBuffers[(mode >> 1) & 3];
}

inline std::vector<Frame> ParseFrames(const uint8_t* data, size_t size) {
  return fuzzsupport::ParseFrames(data, size, 2, kMaxFrames);
}

}  // namespace quantumfuzz

#endif  // ORBIVANE_FUZZ_QUANTUM_FUZZ_FRAME_H_
