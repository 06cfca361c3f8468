// quantum_encoder.cpp: the Quantum encoder: adaptive models, the arithmetic
// coder with its interleaved raw bits, and the hash-chain match finder.
//
// The models and the coder registers are written here from the format's
// rules, independently of the decoder's code, so that a mistake on one side
// cannot hide the same mistake on the other; the round-trip tests hold the
// two together.  Nothing here is shared with the decoder but cab/format.h's
// facts, and this file needs none of them.
#include "writer/quantum_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace cabwriter {
namespace {

// ---- Format facts -----------------------------------------------------------

constexpr uint32_t kModelLimit = 3800;  // a total above this is rescaled
constexpr uint32_t kStep = 8;
constexpr int kLengthSlots = 27;
constexpr int kPositionSlots = 42;
constexpr uint32_t kMaxMatch = 259;
constexpr uint32_t kMaxOffset3 = 4096;
constexpr uint32_t kMaxOffset4 = 262144;
constexpr uint32_t kMaxBlockOutput = 32768 + 10240;  // the decoder's input buffer

struct Slots {
  uint32_t lengthBits[kLengthSlots] = {};
  uint32_t lengthBase[kLengthSlots] = {};
  uint32_t positionBits[kPositionSlots] = {};
  uint32_t positionBase[kPositionSlots] = {};
};

constexpr Slots MakeSlots() {
  Slots t;
  for (int k = 6; k < 26; ++k) t.lengthBits[k] = static_cast<uint32_t>(1 + (k - 6) / 4);
  for (int k = 1; k < kLengthSlots; ++k)
    t.lengthBase[k] = t.lengthBase[k - 1] + (1u << t.lengthBits[k - 1]);
  for (int k = 4; k < kPositionSlots; ++k) t.positionBits[k] = static_cast<uint32_t>(k / 2 - 1);
  for (int k = 1; k < kPositionSlots; ++k)
    t.positionBase[k] = t.positionBase[k - 1] + (1u << t.positionBits[k - 1]);
  return t;
}

constexpr Slots kSlots = MakeSlots();
static_assert(kSlots.lengthBase[25] + 5 + 31 == 258 && kSlots.lengthBase[26] + 5 == 259);
static_assert(kSlots.positionBase[41] + (1u << kSlots.positionBits[41]) == (1u << 21));

int SlotsBelow(uint32_t limit) {
  int n = 0;
  while (n < kPositionSlots && kSlots.positionBase[n] < limit) ++n;
  return n;
}

int PositionSlot(uint32_t offset) {
  int k = kPositionSlots - 1;
  while (kSlots.positionBase[k] > offset - 1) --k;
  return k;
}

int LengthSlot(uint32_t length) {
  int k = kLengthSlots - 1;
  while (kSlots.lengthBase[k] > length - 5) --k;
  return k;
}

// ---- Adaptive model ---------------------------------------------------------

// The same evolution as the decoder's: entries in search order with
// cumulative frequencies, +8 per coded symbol, halved when the total passes
// 3800 and rebuilt sorted every 50th time (the 4th time first).
struct Model {
  int entries = 0;
  int rescalesLeft = 0;
  uint32_t cum[65] = {};
  int symbol[65] = {};

  void Init(int n) {
    entries = n;
    rescalesLeft = 4;
    for (int k = 0; k <= n; ++k) {
      cum[k] = static_cast<uint32_t>(n - k);
      symbol[k] = k;
    }
  }

  int IndexOf(int s) const {
    for (int k = 0; k < entries; ++k)
      if (symbol[k] == s) return k;
    throw std::invalid_argument("Quantum symbol " + std::to_string(s) + " not in its model");
  }

  void Update(int k) {
    for (int i = 0; i <= k; ++i) cum[i] += kStep;
    if (cum[0] > kModelLimit) Rescale();
  }

  void Rescale() {
    if (--rescalesLeft != 0) {
      for (int k = entries - 1; k >= 0; --k) {
        cum[k] >>= 1;
        if (cum[k] <= cum[k + 1]) cum[k] = cum[k + 1] + 1;
      }
      return;
    }
    rescalesLeft = 50;
    uint32_t freq[64];
    for (int k = 0; k < entries; ++k) freq[k] = (cum[k] - cum[k + 1] + 1) >> 1;
    for (int i = 0; i + 1 < entries; ++i) {
      for (int j = i + 1; j < entries; ++j) {
        if (freq[j] > freq[i]) {
          std::swap(freq[i], freq[j]);
          std::swap(symbol[i], symbol[j]);
        }
      }
    }
    cum[entries] = 0;
    for (int k = entries - 1; k >= 0; --k) cum[k] = cum[k + 1] + freq[k];
  }
};

// ---- Bits -------------------------------------------------------------------

struct BitVector {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;

  void Push(uint32_t bit) {
    if ((size & 7) == 0) bytes.push_back(0);
    if (bit) bytes.back() |= static_cast<uint8_t>(0x80u >> (size & 7));
    ++size;
  }
  void PushBits(uint32_t value, uint32_t count) {
    while (count != 0) Push((value >> --count) & 1u);
  }
  uint32_t Get(uint64_t i) const { return (bytes[i >> 3] >> (7 - (i & 7))) & 1u; }
};

// ---- Arithmetic coder of one block --------------------------------------------

// The decoder holds 16 code bits ahead of the intervals and reads raw bits
// from the stream right after the code bits it has shifted in.  So code bits
// and raw bits are collected apart and merged at the end: a raw group read
// after S renormalisation shifts goes in front of code bit 16 + S.
class BlockCoder {
 public:
  void Encode(Model& m, int symbolValue) {
    const int k = m.IndexOf(symbolValue);
    const uint32_t total = m.cum[0];
    const uint32_t range = high_ - low_ + 1;
    const uint32_t newHigh = low_ + (m.cum[k] * range) / total - 1;
    const uint32_t newLow = low_ + (m.cum[k + 1] * range) / total;
    high_ = newHigh & 0xFFFFu;
    low_ = newLow & 0xFFFFu;
    for (;;) {
      if (((low_ ^ high_) & 0x8000u) == 0) {
        const uint32_t bit = high_ >> 15;
        code_.Push(bit);
        for (; pending_ != 0; --pending_) code_.Push(bit ^ 1u);
      } else if ((low_ & 0x4000u) != 0 && (high_ & 0x4000u) == 0) {
        // The decoder's underflow step, register for register.
        ++pending_;
        low_ &= 0x3FFFu;
        high_ |= 0x4000u;
      } else {
        break;
      }
      low_ = (low_ << 1) & 0xFFFFu;
      high_ = ((high_ << 1) | 1u) & 0xFFFFu;
      ++shifts_;
    }
    m.Update(k);
  }

  void Raw(uint32_t value, uint32_t count) {
    if (count != 0) raws_.push_back({16 + shifts_, value, count});
  }

  std::vector<uint8_t> Finish() {
    // The interval straddles the middle and is not in underflow, so it holds
    // all of 0x4000..0x7FFF (low below 0x4000) or of 0x8000..0xBFFF: two bits
    // (and the pending ones) pick that quarter, and the decoder's other 14
    // code bits may be anything: zeros.
    ++pending_;
    const uint32_t bit = low_ < 0x4000u ? 0u : 1u;
    code_.Push(bit);
    for (; pending_ != 0; --pending_) code_.Push(bit ^ 1u);
    while (code_.size < 16 + shifts_) code_.Push(0);

    BitVector out;
    size_t r = 0;
    for (uint64_t i = 0; i < code_.size; ++i) {
      for (; r < raws_.size() && raws_[r].at == i; ++r)
        out.PushBits(raws_[r].value, raws_[r].count);
      out.Push(code_.Get(i));
    }
    for (; r < raws_.size(); ++r) out.PushBits(raws_[r].value, raws_[r].count);
    // Two zero bits after the last one the decoder reads, then the byte's rest.
    out.Push(0);
    out.Push(0);
    return std::move(out.bytes);
  }

 private:
  struct RawGroup {
    uint64_t at;
    uint32_t value;
    uint32_t count;
  };
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFF;
  uint32_t pending_ = 0;
  uint64_t shifts_ = 0;
  BitVector code_;
  std::vector<RawGroup> raws_;
};

}  // namespace

// ---- The encoder ----------------------------------------------------------------

struct QuantumEncoder::Impl {
  uint32_t windowSize;
  uint32_t maxOffset;  // matches of 5 or more bytes
  Model selector, literal[4], length, position3, position4, positionLong;

  // Match finder: the folder's bytes from absolute position `base` on, hash
  // heads and chains of absolute positions + 1 (0: none).
  static constexpr int kHashBits = 16;
  static constexpr int kMaxChain = 32;
  std::vector<uint8_t> history;
  uint64_t base = 0;
  uint64_t hashed = 0;  // positions below this are in the chains
  std::vector<uint32_t> head;
  std::vector<uint32_t> prev;
  std::vector<QuantumToken> lastTokens;

  explicit Impl(int bits) : windowSize(1u << bits), head(1u << kHashBits), prev(1u << bits) {
    // The largest back reference a window holds is one byte less than its
    // size: every reader's ring has the byte there.
    maxOffset = windowSize - 1;
    selector.Init(7);
    for (Model& m : literal) m.Init(64);
    length.Init(kLengthSlots);
    positionLong.Init(SlotsBelow(windowSize));
    position3.Init(SlotsBelow(std::min(windowSize, 4096u)));
    position4.Init(SlotsBelow(std::min(windowSize, 262144u)));
  }

  uint64_t End() const { return base + history.size(); }
  const uint8_t* At(uint64_t p) const { return history.data() + (p - base); }

  static uint32_t Hash(const uint8_t* p) {
    uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  // Puts every position below `limit` that has three bytes after it into the
  // chains.
  void InsertUpTo(uint64_t limit) {
    if (End() < 3) return;
    limit = std::min(limit, End() - 2);
    for (; hashed < limit; ++hashed) {
      uint32_t h = Hash(At(hashed));
      prev[hashed & (windowSize - 1)] = head[h];
      head[h] = static_cast<uint32_t>(hashed + 1);
    }
  }

  // The longest usable match at p of at most `limit` bytes (length 0: none).
  QuantumToken Find(uint64_t p, uint32_t limit) const {
    QuantumToken best;
    if (limit < 3) return best;
    if (limit > kMaxMatch) limit = kMaxMatch;
    const uint8_t* cur = At(p);
    uint32_t cand = head[Hash(cur)];
    for (int chain = 0; cand != 0 && chain < kMaxChain; ++chain) {
      const uint64_t c = cand - 1;
      if (c >= p) break;
      const uint64_t d = p - c;
      if (d > maxOffset) break;
      const uint8_t* old = At(c);
      // A candidate differing at the best length so far cannot beat it.
      if (best.length == 0 || old[best.length] == cur[best.length]) {
        uint32_t n = 0;
        while (n + 8 <= limit && memcmp(old + n, cur + n, 8) == 0) n += 8;
        while (n < limit && old[n] == cur[n]) ++n;
        // Short matches have shorter reach.
        uint32_t usable = n;
        if (usable == 4 && d > kMaxOffset4) usable = 3;
        if (usable < 3 || (usable == 3 && d > kMaxOffset3)) usable = 0;
        if (usable > best.length) {
          best = QuantumToken::Match(usable, static_cast<uint32_t>(d));
          if (usable == limit) break;
        }
      }
      const uint32_t next = prev[c & (windowSize - 1)];
      if (next == 0 || next - 1 >= c) break;
      cand = next;
    }
    return best;
  }

  void Append(const uint8_t* data, size_t size) {
    // Keep a window's worth of history before the new block.
    if (history.size() > 2 * static_cast<size_t>(windowSize) + 65536) {
      const size_t drop = history.size() - windowSize;
      history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
      base += drop;
    }
    if (End() + size > 0xFFFFFFF0u) throw std::invalid_argument("Quantum folder too large");
    history.insert(history.end(), data, data + size);
  }

  std::vector<QuantumToken> Parse(uint64_t start, uint64_t end) {
    std::vector<QuantumToken> tokens;
    uint64_t p = start;
    while (p < end) {
      InsertUpTo(p);
      QuantumToken m = Find(p, static_cast<uint32_t>(std::min<uint64_t>(end - p, kMaxMatch)));
      // One step of lazy matching: a longer match at the next byte wins.
      while (m.length != 0 && m.length < 32 && p + 1 < end) {
        InsertUpTo(p + 1);
        QuantumToken next =
            Find(p + 1, static_cast<uint32_t>(std::min<uint64_t>(end - p - 1, kMaxMatch)));
        if (next.length <= m.length) break;
        tokens.push_back(QuantumToken::Literal(*At(p)));
        ++p;
        m = next;
      }
      if (m.length == 0) {
        tokens.push_back(QuantumToken::Literal(*At(p)));
        ++p;
      } else {
        tokens.push_back(m);
        p += m.length;
      }
    }
    InsertUpTo(end);
    return tokens;
  }

  std::vector<uint8_t> Code(const std::vector<QuantumToken>& tokens) {
    BlockCoder coder;
    for (const QuantumToken& t : tokens) {
      if (t.length == 0) {
        coder.Encode(selector, t.literal >> 6);
        coder.Encode(literal[t.literal >> 6], t.literal & 63);
        continue;
      }
      const uint32_t reach = t.length == 3 ? kMaxOffset3 : t.length == 4 ? kMaxOffset4 : windowSize;
      if (t.length < 3 || t.length > kMaxMatch || t.offset == 0 || t.offset > reach ||
          t.offset > windowSize)
        throw std::invalid_argument("Quantum match of " + std::to_string(t.length) + " bytes at " +
                                    std::to_string(t.offset) + " is outside the format");
      Model* positions = &positionLong;
      if (t.length == 3) {
        coder.Encode(selector, 4);
        positions = &position3;
      } else if (t.length == 4) {
        coder.Encode(selector, 5);
        positions = &position4;
      } else {
        coder.Encode(selector, 6);
        const int ls = LengthSlot(t.length);
        coder.Encode(length, ls);
        coder.Raw(t.length - 5 - kSlots.lengthBase[ls], kSlots.lengthBits[ls]);
      }
      const int ps = PositionSlot(t.offset);
      coder.Encode(*positions, ps);  // throws if the model lacks the slot
      coder.Raw(t.offset - 1 - kSlots.positionBase[ps], kSlots.positionBits[ps]);
    }
    std::vector<uint8_t> out = coder.Finish();
    if (out.size() > kMaxBlockOutput)
      throw std::invalid_argument("Quantum block of " + std::to_string(out.size()) +
                                  " bytes exceeds the decoder's input buffer");
    return out;
  }
};

QuantumEncoder::QuantumEncoder(int windowBits) {
  if (windowBits < 10 || windowBits > 21)
    throw std::invalid_argument("Quantum window bits must be 10 to 21, not " +
                                std::to_string(windowBits));
  impl_ = std::make_unique<Impl>(windowBits);
}

QuantumEncoder::~QuantumEncoder() = default;

std::vector<uint8_t> QuantumEncoder::EncodeBlock(const uint8_t* data, size_t size, bool) {
  if (size == 0 || size > 32768)
    throw std::invalid_argument("Quantum block size must be 1 to 32768");
  const uint64_t start = impl_->End();
  impl_->Append(data, size);
  impl_->lastTokens = impl_->Parse(start, impl_->End());
  return impl_->Code(impl_->lastTokens);
}

std::vector<uint8_t> QuantumEncoder::EncodeTokens(const std::vector<QuantumToken>& tokens) {
  return impl_->Code(tokens);
}

const std::vector<QuantumToken>& QuantumEncoder::LastTokens() const {
  return impl_->lastTokens;
}

std::unique_ptr<BlockEncoder> MakeQuantumEncoder(int windowBits) {
  return std::make_unique<QuantumEncoder>(windowBits);
}

}  // namespace cabwriter
