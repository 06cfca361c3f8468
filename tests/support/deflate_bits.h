// deflate_bits.h: Deflate streams written bit by bit in the tests, in
// Deflate's bit order: values go in from their low bit, Huffman codes from
// their first (most significant) bit.  Header only; touches nothing else.
#ifndef ORBIVANE_TESTS_SUPPORT_DEFLATE_BITS_H_
#define ORBIVANE_TESTS_SUPPORT_DEFLATE_BITS_H_

#include <stdint.h>

#include <utility>
#include <vector>

namespace deflatebits {

class BitWriter {
 public:
  // `prefix`: whole bytes that come first (an MSZIP block's "CK").
  explicit BitWriter(std::vector<uint8_t> prefix = {}) : bytes_(std::move(prefix)) {}

  // The low `count` bits of `value`, low bit first.
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
  }
  // A Huffman code of `length` bits, first bit first.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  // The bytes so far, the last one padded with zero bits.
  std::vector<uint8_t> Finish() const { return bytes_; }

 private:
  void PutBit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << used_);
    used_ = (used_ + 1) & 7;
  }
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits used of the last byte; 0: a new byte comes next
};

}  // namespace deflatebits

#endif  // ORBIVANE_TESTS_SUPPORT_DEFLATE_BITS_H_
