// lzx_stream.h: hand-built LZX bit streams for the decompressor's tests.
//
// A small, independent writer of the LZX format: 16-bit little-endian words
// filled from their most significant bit, canonical codes from code lengths,
// code lengths sent through a pre-tree as plain deltas (or as any pre-tree
// symbol sequence a test spells out), and a block builder that emits
// literals and matches with exactly the position slot and extra bits the test
// names.  It shares no code with the decoder or with the writer's encoder, so
// that a misunderstanding in either cannot hide here.  Test-only, header-only.
#ifndef ORBIVANE_TESTS_SUPPORT_LZX_STREAM_H_
#define ORBIVANE_TESTS_SUPPORT_LZX_STREAM_H_

#include <stdint.h>

#include <stdexcept>
#include <vector>

namespace lzxtest {

class BitWriter {
 public:
  // Appends the low `bits` bits of value, most significant first.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      word_ = static_cast<uint16_t>((word_ << 1) | ((value >> i) & 1));
      if (++used_ == 16) FlushWord();
    }
    bitCount_ += static_cast<uint64_t>(bits);
  }
  // Zero bits up to the next 16-bit boundary (none when already there).
  void PadToWord() {
    if (used_ != 0) Put(0, 16 - used_);
  }
  // What an uncompressed block header needs: 1 to 16 zero bits.
  void PadForUncompressed() { Put(0, used_ == 0 ? 16 : 16 - used_); }
  // Raw bytes; only on a word boundary.
  void Raw(const std::vector<uint8_t>& raw) {
    if (used_ != 0) throw std::logic_error("raw bytes off a word boundary");
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
  }
  void RawU32(uint32_t v) {
    Raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  bool OnWord() const { return used_ == 0; }
  uint64_t BitCount() const { return bitCount_; }
  // The bytes so far (the partial word, if any, is padded with zeros).
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = bytes_;
    if (used_ != 0) {
      const uint16_t w = static_cast<uint16_t>(word_ << (16 - used_));
      out.push_back(uint8_t(w));
      out.push_back(uint8_t(w >> 8));
    }
    return out;
  }

 private:
  void FlushWord() {
    bytes_.push_back(uint8_t(word_));
    bytes_.push_back(uint8_t(word_ >> 8));
    word_ = 0;
    used_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint16_t word_ = 0;
  int used_ = 0;
  uint64_t bitCount_ = 0;
};

// Canonical codes (shorter first, then by symbol) for a set of lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[17] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[18] = {};
  uint32_t code = 0;
  for (int k = 1; k <= 16; ++k) {
    code = (code + count[k - 1]) << 1;
    next[k] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// Lengths of a complete code over n symbols that is as flat as possible.
inline std::vector<uint8_t> FlatLengths(uint32_t n) {
  int k = 0;
  while ((1u << k) < n) ++k;
  const uint32_t shorter = (1u << k) - n;  // codes of k - 1 bits
  std::vector<uint8_t> lengths(n, static_cast<uint8_t>(k));
  for (uint32_t s = 0; s < shorter; ++s) lengths[s] = static_cast<uint8_t>(k - 1);
  return lengths;
}

inline uint32_t PositionSlots(int windowBits) {
  static const uint32_t kSlots[] = {30, 32, 34, 36, 38, 42, 50};
  return kSlots[windowBits - 15];
}

inline uint32_t ExtraBits(uint32_t slot) {
  return slot < 4 ? 0 : (slot < 36 ? slot / 2 - 1 : 17);
}
inline uint32_t PositionBase(uint32_t slot) {
  uint32_t base = 0;
  for (uint32_t s = 0; s < slot; ++s) base += 1u << ExtraBits(s);
  return base;
}
// The position slot and offset that send distance d explicitly (d >= 1).
struct SlotOffset {
  uint32_t slot, offset;
};
inline SlotOffset SlotFor(uint32_t distance) {
  uint32_t slot = 3;
  while (PositionBase(slot + 1) <= distance + 2) ++slot;
  return {slot, distance + 2 - PositionBase(slot)};
}

// A pre-tree in which every one of the 20 symbols has a code: 12 of 4 bits
// and 8 of 5 bits.
inline std::vector<uint8_t> FullPreTree() {
  std::vector<uint8_t> l(20, 4);
  for (int s = 12; s < 20; ++s) l[s] = 5;
  return l;
}

// One element of a code-length sequence as sent through the pre-tree.
struct PreSymbol {
  int symbol;      // 0 to 19
  int extra = 0;   // run extra bits for 17, 18, 19
  int second = 0;  // the second pre-tree symbol of a 19 run
};

// Writes a pre-tree and a sequence of its symbols.
inline void WritePreSequence(BitWriter& bw, const std::vector<uint8_t>& preLengths,
                             const std::vector<PreSymbol>& seq) {
  for (uint8_t l : preLengths) bw.Put(l, 4);
  const std::vector<uint32_t> codes = CanonicalCodes(preLengths);
  for (const PreSymbol& p : seq) {
    bw.Put(codes[p.symbol], preLengths[p.symbol]);
    if (p.symbol == 17) bw.Put(p.extra, 4);
    if (p.symbol == 18) bw.Put(p.extra, 5);
    if (p.symbol == 19) {
      bw.Put(p.extra, 1);
      bw.Put(codes[p.second], preLengths[p.second]);
    }
  }
}

// Sends `lengths` against `previous` as one delta symbol per length.
inline void WriteLengthsDelta(BitWriter& bw, const std::vector<uint8_t>& lengths,
                              const std::vector<uint8_t>& previous) {
  std::vector<PreSymbol> seq;
  for (size_t i = 0; i < lengths.size(); ++i) {
    seq.push_back({(previous[i] - lengths[i] + 17) % 17});
  }
  WritePreSequence(bw, FullPreTree(), seq);
}

// Builds one folder's stream block by block, keeping the previous lengths
// the way the format codes trees against them.
class StreamBuilder {
 public:
  explicit StreamBuilder(int windowBits)
      : slots_(PositionSlots(windowBits)), prevMain_(256 + 8 * slots_, 0), prevLength_(249, 0) {}

  BitWriter& Bits() { return bw_; }
  // Ends the current call's input (its bits padded to a word) and starts the
  // next call's, whose bits begin on its own first byte.  Trees carry on.
  std::vector<uint8_t> EndFrame() {
    std::vector<uint8_t> bytes = bw_.Bytes();
    bw_ = BitWriter();
    return bytes;
  }
  uint32_t MainSymbols() const { return 256 + 8 * slots_; }

  void Translation(bool on, uint32_t size = 0) {
    bw_.Put(on ? 1 : 0, 1);
    if (on) {
      bw_.Put(size >> 16, 16);
      bw_.Put(size & 0xFFFF, 16);
    }
  }
  void Header(int type, uint32_t size) {
    bw_.Put(type, 3);
    bw_.Put(size >> 16, 8);
    bw_.Put((size >> 8) & 0xFF, 8);
    bw_.Put(size & 0xFF, 8);
  }
  // Header and trees of a verbatim (type 1) or aligned (type 2) block.
  void CompressedBlock(int type, uint32_t size, const std::vector<uint8_t>& main,
                       const std::vector<uint8_t>& length,
                       const std::vector<uint8_t>& aligned = {}) {
    Header(type, size);
    if (type == 2) {
      for (uint8_t l : aligned) bw_.Put(l, 3);
      aligned_ = aligned;
      alignedCodes_ = CanonicalCodes(aligned);
    }
    std::vector<uint8_t> lit(main.begin(), main.begin() + 256);
    std::vector<uint8_t> prevLit(prevMain_.begin(), prevMain_.begin() + 256);
    WriteLengthsDelta(bw_, lit, prevLit);
    std::vector<uint8_t> rest(main.begin() + 256, main.end());
    std::vector<uint8_t> prevRest(prevMain_.begin() + 256, prevMain_.end());
    WriteLengthsDelta(bw_, rest, prevRest);
    WriteLengthsDelta(bw_, length, prevLength_);
    prevMain_ = main;
    prevLength_ = length;
    main_ = main;
    length_ = length;
    mainCodes_ = CanonicalCodes(main);
    lengthCodes_ = CanonicalCodes(length);
    type_ = type;
  }
  // Header of an uncompressed block (the raw bytes and odd pad follow with
  // Raw calls on the bit writer).
  void UncompressedBlock(uint32_t size, uint32_t r0, uint32_t r1, uint32_t r2) {
    Header(3, size);
    bw_.PadForUncompressed();
    bw_.RawU32(r0);
    bw_.RawU32(r1);
    bw_.RawU32(r2);
  }

  void Literal(uint8_t b) { PutMain(b); }
  // A match: length 2 to 257, a position slot and, for slots from 3 on, the
  // offset that follows base(slot) - 2 (verbatim: all extra bits raw;
  // aligned: the low 3 bits as an aligned-offset symbol when extra >= 3).
  void Match(uint32_t length, uint32_t slot, uint32_t offset = 0) {
    const uint32_t header = length - 2 < 7 ? length - 2 : 7;
    PutMain(256 + slot * 8 + header);
    if (header == 7) Put(lengthCodes_, length_, length - 9);
    if (slot < 3) return;
    const uint32_t x = ExtraBits(slot);
    if (type_ == 2 && x >= 3) {
      if (x > 3) bw_.Put(offset >> 3, static_cast<int>(x - 3));
      Put(alignedCodes_, aligned_, offset & 7);
    } else if (x > 0) {
      bw_.Put(offset, static_cast<int>(x));
    }
  }

 private:
  void PutMain(uint32_t symbol) { Put(mainCodes_, main_, symbol); }
  void Put(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lengths,
           uint32_t symbol) {
    if (symbol >= lengths.size() || lengths[symbol] == 0) {
      throw std::logic_error("symbol without a code");
    }
    bw_.Put(codes[symbol], lengths[symbol]);
  }

  BitWriter bw_;
  uint32_t slots_;
  std::vector<uint8_t> prevMain_, prevLength_;
  std::vector<uint8_t> main_, length_, aligned_;
  std::vector<uint32_t> mainCodes_, lengthCodes_, alignedCodes_;
  int type_ = 0;
};

}  // namespace lzxtest

#endif  // ORBIVANE_TESTS_SUPPORT_LZX_STREAM_H_
