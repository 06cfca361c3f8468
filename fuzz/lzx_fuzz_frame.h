// lzx_fuzz_frame.h: the framing of one fuzz_lzx input.
//
// Shared by fuzz_lzx (which takes inputs apart) and seeds_lzx (which writes
// seeds in the same form).  An input is:
//
//   byte 0      window: 2^(15 + byte % 7) bytes
//   then frames, each
//     1 byte    flags: bit 0 "reset before this frame"
//     2 bytes   little-endian: the input length L (cut to 38912, the
//               engine's input-buffer size, by the harness)
//     2 bytes   little-endian: the output length asked for (cut to 32768)
//     L bytes   the frame's compressed bytes (fewer when the input ends)
//
// Header-only, host code.
#ifndef ORBIVANE_FUZZ_LZX_FUZZ_FRAME_H_
#define ORBIVANE_FUZZ_LZX_FUZZ_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace lzxfuzz {

constexpr uint32_t kMaxInput = 32768 + 6144;
constexpr uint32_t kMaxOutput = 32768;

struct Frame {
  bool reset = false;
  uint32_t outputLength = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

inline int WindowBits(uint8_t b) {
  return 15 + b % 7;
}

inline std::vector<Frame> ParseFrames(const uint8_t* data, size_t size) {
  std::vector<Frame> frames;
  size_t at = 1;
  while (at + 5 <= size) {
    Frame f;
    f.reset = (data[at] & 1) != 0;
    uint32_t length = data[at + 1] | (data[at + 2] << 8);
    f.outputLength = data[at + 3] | (data[at + 4] << 8);
    if (f.outputLength > kMaxOutput) f.outputLength = kMaxOutput;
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

}  // namespace lzxfuzz

#endif  // ORBIVANE_FUZZ_LZX_FUZZ_FRAME_H_
