// lzx_encoder_internal.h: pieces of the LZX encoder shared by its source
// files: the bit sink, position slots, Huffman code lengths and the coding of
// code lengths through the pre-tree.  Host code, internal to writer/.
#ifndef ORBIVANE_WRITER_LZX_ENCODER_INTERNAL_H_
#define ORBIVANE_WRITER_LZX_ENCODER_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace cabwriter::lzxenc {

constexpr uint32_t kFrameSize = 32768;
constexpr uint32_t kLiterals = 256;
constexpr uint32_t kLengthSymbols = 249;
constexpr uint32_t kPreTreeSymbols = 20;
constexpr uint32_t kAlignedSymbols = 8;
constexpr uint32_t kMinMatch = 2;
constexpr uint32_t kMaxMatch = 257;
constexpr int kMaxCodeLength = 16;
constexpr int kMaxPreTreeLength = 15;
constexpr int kMaxAlignedLength = 7;

// Extra bits and position base of a position slot (0 to 50).
constexpr uint32_t ExtraBits(uint32_t slot) {
  return slot < 4 ? 0 : (slot < 36 ? slot / 2 - 1 : 17);
}
struct PositionBases {
  uint32_t base[52];
};
constexpr PositionBases MakePositionBases() {
  PositionBases b{};
  uint32_t sum = 0;
  for (uint32_t s = 0; s < 52; ++s) {
    b.base[s] = sum;
    sum += 1u << ExtraBits(s);
  }
  return b;
}
inline constexpr PositionBases kBases = MakePositionBases();

// The slot of an explicit distance: formatted offset d + 2 (at least 3).
uint32_t SlotOfFormatted(uint32_t formatted);
uint32_t PositionSlotsFor(int windowBits);

// Appends LZX bits to a byte vector: 16-bit little-endian words filled from
// their most significant bit.
class BitSink {
 public:
  explicit BitSink(std::vector<uint8_t>* out) : out_(out) {}
  void Put(uint32_t value, int bits) {
    acc_ = (acc_ << bits) | value;
    used_ += bits;
    while (used_ >= 16) {
      const uint32_t word = static_cast<uint32_t>(acc_ >> (used_ - 16)) & 0xFFFF;
      out_->push_back(static_cast<uint8_t>(word));
      out_->push_back(static_cast<uint8_t>(word >> 8));
      used_ -= 16;
    }
    acc_ &= (uint64_t{1} << used_) - 1;
  }
  // Zero bits up to the next word boundary; none when already there.
  void PadToWord() {
    if (used_ != 0) Put(0, 16 - used_);
  }
  // An uncompressed block's header is followed by 1 to 16 zero bits: the
  // decoder drops whatever is left of the word before the last one it loaded.
  void PadForUncompressed() { Put(0, used_ == 0 ? 16 : 16 - used_); }
  void Raw(const uint8_t* bytes, size_t count) { out_->insert(out_->end(), bytes, bytes + count); }
  void RawU32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Raw(b, 4);
  }
  bool OnWord() const { return used_ == 0; }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// Code lengths (at most maxLength) of a Huffman code for `freq`; symbols of
// frequency 0 get length 0.  Deterministic for the same input.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq, int maxLength);
// The same into `lengths` (n entries, n at most 1024), allocating nothing.
void HuffmanLengths(const uint32_t* freq, size_t n, int maxLength, uint8_t* lengths);
// Gives a frequency of 1 to the first unused symbols until at least two are
// used: a code of one symbol is incomplete, and an empty one is not read the
// same way by every reader.
void EnsureTwoSymbols(std::vector<uint32_t>* freq);
void EnsureTwoSymbols(uint32_t* freq, size_t n);
std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);

// Sends `count` code lengths against the previous block's through a pre-tree
// of its own, with the run codes 17, 18 and 19 where they pay.  With a null
// sink only counts.  @return the number of bits.
uint64_t WriteLengths(BitSink* sink, const uint8_t* lengths, const uint8_t* previous, size_t count);

}  // namespace cabwriter::lzxenc

#endif  // ORBIVANE_WRITER_LZX_ENCODER_INTERNAL_H_
