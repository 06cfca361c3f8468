// lzx_encoder.cpp: the LZX block encoder of the cabinet writer.
//
// One encoder per folder.  Each call gets one 32768-byte frame (the last may
// be shorter) and returns that frame's CFDATA payload.  A frame is
// translated (0xE8 calls), added to the history, parsed into literals and
// matches with hash buckets and lazy evaluation, cut into blocks where that
// pays (or where the options say), and written.  The payload of a frame must
// be complete when it is returned and a block's size is declared in its
// header, so a block runs on into later frames only when their data is known
// in advance: given the whole folder (BeginFolder), the encoder parses up to
// kGroupFrames frames ahead and makes them one block when that costs less
// than coding them apart plus kSplitMinGain; or where the options give block
// sizes.  Host code: the standard library freely, misuse throws
// std::invalid_argument.
#include "writer/lzx_encoder.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>

#include "cab/format.h"  // the largest LZX data block
#include "writer/lzx_encoder_internal.h"

namespace cabwriter {
namespace {

using namespace lzxenc;
using BlockType = LzxEncoderOptions::BlockType;

struct Item {
  uint64_t position;  // in the folder
  uint32_t distance;  // 0 for a literal
  uint16_t length;    // 1 for a literal
  uint8_t literal;
};

// An item as written: main symbol, length symbol, slot and offset bits.
struct Symbol {
  uint16_t main;
  int16_t lengthSymbol;  // -1: none
  uint8_t slot;
  uint32_t offset;
};

struct Trees {
  std::vector<uint8_t> main, length, aligned;
  std::vector<uint32_t> mainCodes, lengthCodes, alignedCodes;
};

struct PlannedBlock {
  uint32_t size;
  BlockType type;  // Automatic here means verbatim or aligned, decided when written
};

bool UsesAlignedSymbol(const Symbol& s) {
  return s.slot >= 3 && ExtraBits(s.slot) >= 3;
}

class LzxEncoder final : public BlockEncoder {
 public:
  LzxEncoder(int windowBits, const LzxEncoderOptions& options)
      : options_(options),
        windowSize_(CheckedWindowSize(windowBits)),
        maxDistance_(windowSize_ - 4),
        mainCount_(kLiterals + 8 * PositionSlotsFor(windowBits)),
        hashBits_(windowBits >= 18 ? 17 : 16),
        ways_(windowBits >= 18 ? 16 : 32),
        bucketBits_(windowBits >= 18 ? windowBits - 4 : windowBits - 3),
        chainLength_(std::min(
            options.chainLength != 0 ? options.chainLength : (windowBits >= 18 ? 16 : 24), ways_)),
        previousMain_(mainCount_, 0),
        previousLength_(kLengthSymbols, 0) {
    if (!options.blockSizes.empty() && options.blockSizes.back() == 0) {
      throw std::invalid_argument("LZX block sizes must end with a size above 0");
    }
    if (options.translation &&
        (options.translationSize == 0 || options.translationSize > 0x7FFFFFFFu)) {
      throw std::invalid_argument("LZX translation size not in 1..2^31-1");
    }
    if (options.chainLength < 0) throw std::invalid_argument("LZX chain length below 0");
  }

  uint64_t MaxFolderBytes() const override { return kLzxMaxFolderBytes; }

  void BeginFolder(const uint8_t* data, size_t size) override {
    BeginStream(size);
    SeeAhead(data, 0, size);
  }

  // Frames are planned at most kGroupFrames ahead: the frame being written
  // and the kGroupFrames - 1 after it.
  size_t ReadAhead() const override { return size_t{kGroupFrames} * kFrameSize; }

  void BeginStream(uint64_t size) override {
    if (folderBytes_ != 0) throw std::invalid_argument("LZX folder begun after its first frame");
    planned_ = true;
    folderSize_ = size;
  }

  void SeeAhead(const uint8_t* data, uint64_t offset, size_t size) override {
    aheadData_ = data;
    aheadOffset_ = offset;
    aheadSize_ = size;
  }

  static uint32_t CheckedWindowSize(int windowBits) {
    if (windowBits < 15 || windowBits > 21) {
      throw std::invalid_argument("LZX window bits " + std::to_string(windowBits) +
                                  " not in 15..21");
    }
    return 1u << windowBits;
  }

  std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, bool lastBlock) override {
    if (size == 0 || size > kFrameSize) throw std::invalid_argument("LZX frame size not 1..32768");
    if (finished_) throw std::invalid_argument("LZX frame after the folder's last");
    if (folderBytes_ + size > kLzxMaxFolderBytes) {
      throw std::invalid_argument("LZX folder larger than the encoder allows");
    }
    if (planned_ && (folderBytes_ + size > folderSize_ || data != FolderAt(folderBytes_, size))) {
      throw std::invalid_argument("LZX frame not the folder's next");
    }
    if (buckets_.empty()) {
      // The match finder's memory, taken only once there is data: the writer
      // also makes encoders just to ask MaxFolderBytes.
      // Buckets start on a 64-byte boundary, so that a bucket of 16 entries
      // is one cache line.
      buckets_.assign((size_t(ways_) << bucketBits_) + 16, 0);
      bucketBase_ = buckets_.data();
      while (reinterpret_cast<uintptr_t>(bucketBase_) % 64 != 0) ++bucketBase_;
      cursor_.assign(size_t{1} << bucketBits_, 0);
      head3_.assign(size_t{1} << kHash3Bits, 0);
      head4_.assign(size_t{1} << hashBits_, 0);
      hist_.reserve(2 * HistoryKept());
    }
    finished_ = lastBlock || size < kFrameSize;
    if (size < kFrameSize && !lastBlock) {
      throw std::invalid_argument("LZX frame shorter than 32768 before the folder's last");
    }
    const uint64_t frameStart = folderBytes_;
    const uint64_t frameEnd = frameStart + size;
    if (frameEnd > HistEnd()) AppendFrame(data, frameStart, size);  // else read ahead
    folderBytes_ = frameEnd;

    std::vector<uint8_t> out;
    BitSink sink(&out);
    if (pendingPad_) {
      const uint8_t zero = 0;
      sink.Raw(&zero, 1);
      pendingPad_ = false;
    }
    if (!translationHeaderWritten_) {
      sink.Put(options_.translation ? 1 : 0, 1);
      if (options_.translation) {
        sink.Put(options_.translationSize >> 16, 16);
        sink.Put(options_.translationSize & 0xFFFF, 16);
      }
      translationHeaderWritten_ = true;
    }

    std::vector<Item> items;
    if (!options_.blockSizes.empty()) {
      uint32_t rep[3] = {rep_[0], rep_[1], rep_[2]};
      Parse(frameStart, frameEnd, PlanSizedBlocks(frameStart, frameEnd), rep, &items);
    } else {
      if (!ahead_.empty()) {
        items = std::move(ahead_.front());
        ahead_.pop_front();
      } else {
        std::copy(rep_, rep_ + 3, aheadRep_);
        Parse(frameStart, frameEnd, {}, aheadRep_, &items);
      }
      // Inside a block planned over several frames nothing is planned.
      if (!open_) {
        if (planned_ && options_.blockType != BlockType::Uncompressed) {
          PlanGroup(frameStart, frameEnd, lastBlock, &items);
        } else {
          PlanFrame(frameStart, frameEnd, lastBlock, &items);
        }
      }
    }
    WriteFrame(&sink, frameStart, frameEnd, lastBlock, items);
    sink.PadToWord();
    return out;
  }

 private:
  // ---- Call translation --------------------------------------------------

  // The inverse of the decoder's: 0xE8 bytes before the frame's last 10 are
  // treated (those after them read the same to every decoder only when left
  // alone), and the scan skips each operand as the decoder's does.
  void TranslateCalls(uint8_t* b, uint32_t length, uint64_t frameStart) const {
    if (length <= 10) return;
    const int64_t z = options_.translationSize;
    for (uint32_t k = 0; k + 10 < length;) {
      if (b[k] != 0xE8) {
        ++k;
        continue;
      }
      const int64_t q = static_cast<int64_t>(frameStart + k);
      int32_t a;
      memcpy(&a, b + k + 1, 4);
      const int64_t value = a;
      int64_t v = value;
      if (value >= -q && value < z - q) {
        v = value + q;
      } else if (value >= z - q && value < z) {
        v = value - z;
      }
      const uint32_t stored = static_cast<uint32_t>(v);
      b[k + 1] = uint8_t(stored);
      b[k + 2] = uint8_t(stored >> 8);
      b[k + 3] = uint8_t(stored >> 16);
      b[k + 4] = uint8_t(stored >> 24);
      k += 5;
    }
  }

  // The folder's bytes [position, position + size) among those given.
  const uint8_t* FolderAt(uint64_t position, size_t size) const {
    if (aheadData_ == nullptr || position < aheadOffset_ || position - aheadOffset_ > aheadSize_ ||
        size > aheadSize_ - (position - aheadOffset_)) {
      throw std::invalid_argument("LZX frame outside the folder's bytes given");
    }
    return aheadData_ + (position - aheadOffset_);
  }

  // ---- History and match finding ------------------------------------------

  // The history kept when it is compacted: a window behind the frame being
  // written, and the frames parsed ahead of it.
  size_t HistoryKept() const { return size_t{windowSize_} + kGroupFrames * size_t{kFrameSize}; }

  // Translates a copy of the frame at `frameStart` and appends it.
  void AppendFrame(const uint8_t* data, uint64_t frameStart, size_t size) {
    std::vector<uint8_t> frame(data, data + size);
    if (options_.translation) TranslateCalls(frame.data(), static_cast<uint32_t>(size), frameStart);
    Append(frame.data(), size);
  }

  void Append(const uint8_t* data, size_t size) {
    if (hist_.size() + size > hist_.capacity()) {
      const size_t keep = std::min(hist_.size(), HistoryKept());
      const size_t drop = hist_.size() - keep;
      memmove(hist_.data(), hist_.data() + drop, keep);
      hist_.resize(keep);
      histBase_ += drop;
    }
    hist_.insert(hist_.end(), data, data + size);
  }

  const uint8_t* At(uint64_t position) const { return hist_.data() + (position - histBase_); }
  uint64_t HistEnd() const { return histBase_ + hist_.size(); }

  // Three hashes.  Matches of six bytes and more come from buckets that
  // keep the newest positions alike in their next six bytes (ways_ of them
  // per bucket, a ring written at cursor_): one bucket is one or two cache
  // lines, and the candidates it gives are independent of each other, so
  // their history is fetched at once rather than one link of a chain after
  // another.  Each entry carries a few more bits of the hash (a tag) beside
  // the position, so few of the candidates looked at are not alike in six
  // bytes.  Matches of three to five bytes pay only when near, so for them
  // the newest position alike in three and in four bytes is enough.
  static uint32_t Load32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
  }
  static uint32_t Hash3(const uint8_t* p) {
    return ((Load32(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHash3Bits);
  }
  uint32_t Hash4(const uint8_t* p) const { return (Load32(p) * 0x9E3779B1u) >> (32 - hashBits_); }
  static uint64_t Hash6(const uint8_t* p) {
    const uint64_t v =
        (uint64_t{Load32(p)} << 16) | (uint64_t{p[4]} << 48) | (uint64_t{p[5]} << 56);
    return v * 0x9E3779B97F4A7C15ull;
  }
  // The bucket of a six-byte hash: its top bits; the tag: the bits below.
  size_t BucketIndex(uint64_t hash) const {
    return static_cast<size_t>(hash >> (64 - bucketBits_));
  }
  uint32_t TagOf(uint64_t hash) const {
    return static_cast<uint32_t>(hash >> (64 - bucketBits_ - kTagBits)) << kPositionBits;
  }

  // Enters every position before `position` (that has six bytes after it)
  // in the tables.  Each step also prefetches the table entries of the
  // position kPrefetchAhead further on: positions are entered in order, so
  // those are wanted soon, and each is a likely cache miss.
  void InsertUpTo(uint64_t position) {
    const uint64_t end = HistEnd();
    while (nextInsert_ < position && nextInsert_ + 6 <= end) {
      const uint8_t* p = At(nextInsert_);
      if (nextInsert_ + kPrefetchAhead + 6 <= end) {
        const uint8_t* later = p + kPrefetchAhead;
        const size_t index = BucketIndex(Hash6(later));
        __builtin_prefetch(bucketBase_ + index * ways_, 1);
        __builtin_prefetch(&cursor_[index], 1);
        __builtin_prefetch(&head4_[Hash4(later)], 1);
        __builtin_prefetch(&head3_[Hash3(later)], 1);
      }
      const uint32_t newest = static_cast<uint32_t>(nextInsert_ + 1);
      head3_[Hash3(p)] = newest;
      head4_[Hash4(p)] = newest;
      const uint64_t h = Hash6(p);
      const size_t index = BucketIndex(h);
      const uint32_t slot = cursor_[index];
      bucketBase_[index * ways_ + slot] = newest | TagOf(h);
      cursor_[index] = static_cast<uint8_t>((slot + 1) & (ways_ - 1));
      ++nextInsert_;
    }
  }

  uint32_t MatchLength(uint64_t a, uint64_t b, uint32_t limit) const {
    const uint8_t* x = At(a);
    const uint8_t* y = At(b);
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t u, v;
      memcpy(&u, x + n, 8);
      memcpy(&v, y + n, 8);
      if (u != v) return n + static_cast<uint32_t>(__builtin_ctzll(u ^ v) / 8);
      n += 8;
    }
    while (n < limit && x[n] == y[n]) ++n;
    return n;
  }

  struct Candidate {
    uint32_t length = 0;
    uint32_t distance = 0;
    int gain = 0;
  };

  // Bits a match saves over literals, roughly: literals at 7 bits each
  // against the main symbol, the length symbol and the offset bits.
  static int Gain(uint32_t length, uint32_t distance, bool repeated) {
    int cost = length >= 9 ? 4 : 0;
    cost += repeated ? 4 : 5 + static_cast<int>(ExtraBits(SlotOfFormatted(distance + 2)));
    return 7 * static_cast<int>(length) - cost;
  }

  // The best match at p by Gain, 0 length when none pays.  The candidates
  // are gathered first and their history prefetched, so that their cache
  // misses overlap each other and the repeated offsets' comparisons; then
  // they are weighed in a fixed order: repeated offsets, the newest alike in
  // three bytes, in four, and the bucket's from the newest (the first empty
  // entry or one out of reach ends those, since all older ones are too; the
  // first chainLength_ whose tag agrees count).
  Candidate Best(uint64_t p, uint64_t limit, const uint32_t* rep) {
    InsertUpTo(p);
    Candidate best;
    const uint32_t maxLength = static_cast<uint32_t>(std::min<uint64_t>(kMaxMatch, limit - p));
    if (maxLength < kMinMatch) return best;
    const bool hashed = maxLength >= 3 && p + 6 <= HistEnd();
    const uint8_t* here = At(p);
    uint64_t found[kMaxWays + 2];  // the three-byte one, the four-byte one, the bucket's
    int n = 0;
    if (hashed) {
      for (const uint32_t newest : {head3_[Hash3(here)], head4_[Hash4(here)]}) {
        const uint64_t c = newest - uint64_t{1};
        found[n++] = newest != 0 && p - c <= maxDistance_ ? c : p;  // p: none
        __builtin_prefetch(At(found[n - 1]));
      }
      const uint64_t h = Hash6(here);
      const size_t index = BucketIndex(h);
      const uint32_t* bucket = bucketBase_ + index * ways_;
      const uint32_t newestSlot = cursor_[index] + ways_ - 1;
      const uint32_t tag = TagOf(h);
      for (int i = 0; i < ways_ && n < chainLength_ + 2; ++i) {
        const uint32_t e = bucket[(newestSlot - i) & (ways_ - 1)];
        if (e == 0) break;
        const uint64_t c = (e & kPositionMask) - 1;
        if (p - c > maxDistance_) break;
        if ((e & ~kPositionMask) != tag) continue;
        __builtin_prefetch(At(c));
        found[n++] = c;
      }
    }
    for (int i = 0; i < 3; ++i) {
      const uint32_t d = rep[i];
      if (d > p || d > maxDistance_) continue;
      const uint32_t len = MatchLength(p, p - d, maxLength);
      if (len < kMinMatch) continue;
      const int gain = Gain(len, d, true);
      if (gain > best.gain) best = {len, d, gain};
    }
    if (!hashed) return best;
    uint32_t longest = 2;
    auto consider = [&](uint64_t c, uint32_t len) {
      longest = len;
      const uint32_t dist = static_cast<uint32_t>(p - c);
      const bool repeated = dist == rep[0] || dist == rep[1] || dist == rep[2];
      const int gain = Gain(len, dist, repeated);
      if (gain > best.gain) best = {len, dist, gain};
    };
    if (found[0] != p) {
      const uint32_t len = MatchLength(p, found[0], maxLength);
      if (len >= 3) consider(found[0], len);
    }
    if (maxLength < 4) return best;
    const uint32_t first = Load32(here);
    if (found[1] != p && Load32(At(found[1])) == first) {
      const uint32_t len = MatchLength(p, found[1], maxLength);
      if (len > longest) consider(found[1], len);
    }
    for (int i = 2; i < n && longest < maxLength; ++i) {
      const uint64_t c = found[i];
      const uint8_t* there = At(c);
      if (there[longest] == here[longest] && Load32(there) == first) {
        const uint32_t len = MatchLength(p, c, maxLength);
        if (len > longest) consider(c, len);
      }
    }
    return best;
  }

  static void UpdateRepeats(uint32_t* rep, uint32_t distance) {
    if (distance == rep[0]) return;
    if (distance == rep[1]) {
      std::swap(rep[0], rep[1]);
    } else if (distance == rep[2]) {
      std::swap(rep[0], rep[2]);
    } else {
      rep[2] = rep[1];
      rep[1] = rep[0];
      rep[0] = distance;
    }
  }

  // Literals and matches for [begin, end); no match crosses a cut.
  // `rep` holds the repeated offsets the parse starts from and is left with
  // those after it; they only guide the choice of matches (an item is coded
  // with the repeated offsets in force when it is written).
  void Parse(uint64_t begin, uint64_t end, const std::vector<uint64_t>& cuts, uint32_t* rep,
             std::vector<Item>* items) {
    size_t cut = 0;
    auto limitAt = [&](uint64_t q) {
      while (cut < cuts.size() && cuts[cut] <= q) ++cut;
      return cut < cuts.size() ? std::min(cuts[cut], end) : end;
    };
    constexpr uint32_t kLazyBelow = 32;
    uint64_t p = begin;
    bool cached = false;
    Candidate next;
    while (p < end) {
      const uint64_t limit = limitAt(p);
      Candidate cur = cached ? next : Best(p, limit, rep);
      cached = false;
      if (cur.length == 0) {
        items->push_back({p, 0, 1, *At(p)});
        ++p;
        continue;
      }
      if (cur.length < kLazyBelow && p + 1 < limit) {
        next = Best(p + 1, limit, rep);
        if (next.gain > cur.gain) {
          items->push_back({p, 0, 1, *At(p)});
          ++p;
          cached = true;
          continue;
        }
      }
      items->push_back({p, cur.distance, static_cast<uint16_t>(cur.length), 0});
      UpdateRepeats(rep, cur.distance);
      p += cur.length;
    }
  }

  // ---- Symbols, trees and costs ----------------------------------------------

  // The symbols of items with the repeated offsets `rep` (updated).
  static void MakeSymbols(const Item* items, size_t count, uint32_t* rep,
                          std::vector<Symbol>* out) {
    out->clear();
    out->reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const Item& it = items[i];
      if (it.distance == 0) {
        out->push_back({it.literal, -1, 0, 0});
        continue;
      }
      const uint32_t header = std::min<uint32_t>(it.length - 2, 7);
      const int16_t lengthSymbol = header == 7 ? static_cast<int16_t>(it.length - 9) : -1;
      uint32_t slot, offset = 0;
      if (it.distance == rep[0]) {
        slot = 0;
      } else if (it.distance == rep[1]) {
        slot = 1;
      } else if (it.distance == rep[2]) {
        slot = 2;
      } else {
        slot = SlotOfFormatted(it.distance + 2);
        offset = it.distance + 2 - kBases.base[slot];
      }
      UpdateRepeats(rep, it.distance);
      out->push_back({static_cast<uint16_t>(kLiterals + slot * 8 + header), lengthSymbol,
                      static_cast<uint8_t>(slot), offset});
    }
  }

  // How often each code of a run of symbols is used, and its offset bits in
  // either kind of block: all a block's size depends on besides its trees,
  // and summed over frames where the planner weighs joining them.  Fixed
  // arrays: the planner makes and adds them by the dozen per frame.
  static constexpr uint32_t kMaxMainSymbols = kLiterals + 8 * 50;
  struct Histogram {
    uint32_t main[kMaxMainSymbols];
    uint32_t length[kLengthSymbols];
    uint32_t aligned[kAlignedSymbols];
    uint64_t verbatimExtra, alignedExtra;
  };

  static void Count(const Symbol* symbols, size_t count, Histogram* h) {
    memset(h, 0, sizeof *h);
    for (size_t i = 0; i < count; ++i) {
      const Symbol& s = symbols[i];
      ++h->main[s.main];
      if (s.lengthSymbol >= 0) ++h->length[s.lengthSymbol];
      if (UsesAlignedSymbol(s)) ++h->aligned[s.offset & 7];
      h->verbatimExtra += ExtraBitsOf(false, s);
      h->alignedExtra += ExtraBitsOf(true, s);
    }
  }

  static void Add(Histogram* to, const Histogram& h) {
    for (size_t i = 0; i < kMaxMainSymbols; ++i) to->main[i] += h.main[i];
    for (size_t i = 0; i < kLengthSymbols; ++i) to->length[i] += h.length[i];
    for (size_t i = 0; i < kAlignedSymbols; ++i) to->aligned[i] += h.aligned[i];
    to->verbatimExtra += h.verbatimExtra;
    to->alignedExtra += h.alignedExtra;
  }

  static uint64_t Dot(const uint32_t* freq, const std::vector<uint8_t>& lengths) {
    uint64_t bits = 0;
    for (size_t i = 0; i < lengths.size(); ++i) bits += uint64_t{freq[i]} * lengths[i];
    return bits;
  }

  // The code lengths of `n` counts (each raised by `floor`, and at least two
  // symbols used) in `lengths`.
  static void TreeOf(const uint32_t* counts, size_t n, uint32_t floor, int maxLength,
                     std::vector<uint8_t>* lengths) {
    uint32_t freq[kMaxMainSymbols];
    for (size_t i = 0; i < n; ++i) freq[i] = counts[i] + floor;
    EnsureTwoSymbols(freq, n);
    lengths->resize(n);
    HuffmanLengths(freq, n, maxLength, lengths->data());
  }

  // The main and length trees for the counted symbols (every symbol gets a
  // code when `smooth`); returns the bits of the block's header, those trees
  // and the symbols' codes in them: what a verbatim and an aligned-offset
  // block have in common.
  uint64_t SharedTrees(const Histogram& h, bool smooth, Trees* trees) const {
    const uint32_t floor = smooth ? 1 : 0;
    TreeOf(h.main, mainCount_, floor, kMaxCodeLength, &trees->main);
    TreeOf(h.length, kLengthSymbols, floor, kMaxCodeLength, &trees->length);
    uint64_t bits = 27 + Dot(h.main, trees->main) + Dot(h.length, trees->length);
    bits += WriteLengths(nullptr, trees->main.data(), previousMain_.data(), kLiterals);
    bits += WriteLengths(nullptr, trees->main.data() + kLiterals, previousMain_.data() + kLiterals,
                         mainCount_ - kLiterals);
    bits += WriteLengths(nullptr, trees->length.data(), previousLength_.data(), kLengthSymbols);
    return bits;
  }

  // The aligned-offset tree in `trees`; returns the bits an aligned-offset
  // block spends on it and its codes.
  static uint64_t AlignedTree(const Histogram& h, bool smooth, Trees* trees) {
    TreeOf(h.aligned, kAlignedSymbols, smooth ? 1 : 0, kMaxAlignedLength, &trees->aligned);
    return 24 + Dot(h.aligned, trees->aligned);
  }

  // Builds the trees of one block of the given type for the counted symbols
  // (every symbol gets a code when `smooth`) and returns the bits of the
  // block: header, trees and symbols.  Automatic: verbatim or aligned
  // offset, whichever is smaller (verbatim on a tie), the choice in
  // `*aligned`.
  uint64_t BuildTrees(const Histogram& h, BlockType type, bool smooth, Trees* trees,
                      bool* aligned) const {
    const uint64_t shared = SharedTrees(h, smooth, trees);
    const uint64_t verbatimBits = shared + h.verbatimExtra;
    *aligned = type == BlockType::Aligned;
    if (type == BlockType::Verbatim) {
      trees->aligned.assign(kAlignedSymbols, 0);
      return verbatimBits;
    }
    const uint64_t alignedBits = shared + h.alignedExtra + AlignedTree(h, smooth, trees);
    if (type == BlockType::Aligned || alignedBits < verbatimBits) {
      *aligned = true;
      return alignedBits;
    }
    trees->aligned.assign(kAlignedSymbols, 0);
    return verbatimBits;
  }

  // The bits of the counted symbols' codes and offset bits with `trees`.
  static uint64_t CodedBits(const Histogram& h, const Trees& trees, bool aligned) {
    const uint64_t bits = Dot(h.main, trees.main) + Dot(h.length, trees.length);
    return bits + (aligned ? Dot(h.aligned, trees.aligned) + h.alignedExtra : h.verbatimExtra);
  }

  // The bits of a symbol's extra (offset) bits in a block of that kind.
  static uint64_t ExtraBitsOf(bool aligned, const Symbol& s) {
    if (s.slot < 3) return 0;
    const uint64_t x = ExtraBits(s.slot);
    return aligned && x >= 3 ? x - 3 : x;
  }

  static uint64_t UncompressedBits(uint64_t size) {
    return 27 + 8 + 96 + 8 * size + 8 * (size & 1);
  }

  // ---- Block plans -------------------------------------------------------------

  // Without block sizes: each frame is one block, or split in halves
  // (recursively, down to 8192 bytes) where the halves cost less, each part
  // compressed or stored, whichever is smaller.
  // `known`, when given, is the frame's plan as PlanRange already made it.
  void PlanFrame(uint64_t frameStart, uint64_t frameEnd, bool lastBlock, std::vector<Item>* items,
                 std::vector<PlannedBlock> known = {}) {
    std::vector<PlannedBlock> plan = std::move(known);
    if (plan.empty()) {
      std::vector<Symbol> symbols;
      uint32_t rep[3] = {rep_[0], rep_[1], rep_[2]};
      MakeSymbols(items->data(), items->size(), rep, &symbols);
      Histogram counts;
      PlanRange(*items, symbols, 0, items->size(), frameStart, frameEnd, 0, &plan, &counts);
    }

    // An odd stored block ending where a later frame begins would leave its
    // pad byte at the start of the next data block, where readers that take
    // data blocks one by one and readers that see one stream may disagree:
    // move one byte of the block before it into it.
    if (!lastBlock && plan.size() >= 2 && plan.back().type == BlockType::Uncompressed &&
        (plan.back().size & 1) != 0) {
      PlannedBlock& before = plan[plan.size() - 2];
      const uint64_t boundary = frameEnd - plan.back().size;
      if (before.type != BlockType::Uncompressed) {
        // The item that ends at the boundary gives up its last byte.
        for (Item& it : *items) {
          if (it.position + it.length != boundary) continue;
          if (it.distance != 0 && it.length > kMinMatch) {
            --it.length;
          } else if (it.distance != 0) {
            it = {it.position, 0, 1, *At(it.position)};
          }
          // A literal simply falls inside the stored block.
          break;
        }
      }
      --before.size;
      ++plan.back().size;
    }
    for (const PlannedBlock& b : plan) queue_.push_back(b);
  }

  // A split must save this many bits: every block costs the decoder its
  // table builds.
  static constexpr uint64_t kSplitMinGain = 4096;
  // Most frames one block planned ahead may cover.
  static constexpr uint32_t kGroupFrames = 8;

  // With the folder known: one block over this frame and as many of the next
  // ones (up to kGroupFrames in all) as do not cost more than coding each of
  // them apart plus kSplitMinGain; when even the next one does not join,
  // this frame's own plan.
  void PlanGroup(uint64_t frameStart, uint64_t frameEnd, bool lastBlock, std::vector<Item>* items) {
    uint32_t rep[3] = {rep_[0], rep_[1], rep_[2]};
    std::vector<Symbol> symbols;
    MakeSymbols(items->data(), items->size(), rep, &symbols);
    std::vector<PlannedBlock> own, unused;  // `own`: this frame's plan, for when it stays alone
    std::vector<Histogram> frameCounts(1);  // of each frame in the group
    frameCounts.reserve(kGroupFrames);
    uint64_t apartBits = PlanRange(*items, symbols, 0, items->size(), frameStart, frameEnd, 0, &own,
                                   &frameCounts[0]);
    Histogram groupCounts = frameCounts[0];
    uint64_t groupEnd = frameEnd;
    for (uint32_t frames = 1; frames < kGroupFrames && groupEnd < folderSize_ && !lastBlock;
         ++frames) {
      const std::vector<Item>& next = ParsedAhead(frames - 1);
      const uint64_t nextEnd = std::min<uint64_t>(groupEnd + kFrameSize, folderSize_);
      MakeSymbols(next.data(), next.size(), rep, &symbols);
      // On a refusal the loop ends and the counts are not used again.
      frameCounts.emplace_back();
      const uint64_t nextBits = PlanRange(next, symbols, 0, next.size(), groupEnd, nextEnd, 0,
                                          &unused, &frameCounts.back());
      Add(&groupCounts, frameCounts.back());
      Trees trees;
      bool aligned = false;
      const uint64_t joinedBits =
          BuildTrees(groupCounts, options_.blockType, false, &trees, &aligned);
      if (joinedBits > apartBits + nextBits + kSplitMinGain) break;
      if (!EachFrameFits(frameCounts, trees, aligned, joinedBits)) break;
      apartBits = joinedBits;
      groupEnd = nextEnd;
    }
    if (groupEnd == frameEnd) {
      PlanFrame(frameStart, frameEnd, lastBlock, items, std::move(own));
    } else {
      queue_.push_back({static_cast<uint32_t>(groupEnd - frameStart), options_.blockType});
    }
  }

  // Whether every frame of a block over several frames stays within the
  // largest LZX data block, the first frame carrying the header and trees:
  // the shared trees may code one frame worse than its own would.
  static bool EachFrameFits(const std::vector<Histogram>& frames, const Trees& trees, bool aligned,
                            uint64_t blockBits) {
    // Room for the frame's padding and an odd stored block's pad byte.
    constexpr uint64_t kLimitBits = (cabfmt::kMaxBlockCompressedLzx - 8) * uint64_t{8};
    uint64_t symbolBits = 0;
    for (const Histogram& h : frames) symbolBits += CodedBits(h, trees, aligned);
    const uint64_t headerBits = blockBits - symbolBits;  // and trees, in the first frame
    for (size_t i = 0; i < frames.size(); ++i) {
      if (CodedBits(frames[i], trees, aligned) + (i == 0 ? headerBits : 0) > kLimitBits) {
        return false;
      }
    }
    return true;
  }

  // The items of the k-th frame after the one being written (0: the next),
  // parsed now if not yet.
  const std::vector<Item>& ParsedAhead(size_t k) {
    while (ahead_.size() <= k) {
      const uint64_t start = folderBytes_ + ahead_.size() * uint64_t{kFrameSize};
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kFrameSize, folderSize_ - start));
      if (start + size > HistEnd()) AppendFrame(FolderAt(start, size), start, size);
      std::vector<Item> items;
      Parse(start, start + size, {}, aheadRep_, &items);
      ahead_.push_back(std::move(items));
    }
    return ahead_[k];
  }

  // Plans items [first, last) covering [begin, end); returns its bits.  The
  // counts of their symbols in `counts`, taken from the halves' where the
  // range is weighed in halves.
  uint64_t PlanRange(const std::vector<Item>& items, const std::vector<Symbol>& symbols,
                     size_t first, size_t last, uint64_t begin, uint64_t end, int depth,
                     std::vector<PlannedBlock>* plan, Histogram* counts) {
    const uint32_t size = static_cast<uint32_t>(end - begin);
    // The first item boundary at or after the middle, where halves are weighed.
    size_t split = first;
    if (size > 8192 && depth < 2 && options_.blockType != BlockType::Uncompressed) {
      const uint64_t middle = begin + size / 2;
      while (split < last && items[split].position < middle) ++split;
    }
    const bool halved = split > first && split < last;
    std::vector<PlannedBlock> halves;
    uint64_t halvesBits = 0;
    if (halved) {
      Histogram second;
      const uint64_t at = items[split].position;
      halvesBits = PlanRange(items, symbols, first, split, begin, at, depth + 1, &halves, counts) +
                   PlanRange(items, symbols, split, last, at, end, depth + 1, &halves, &second);
      Add(counts, second);
    } else {
      Count(symbols.data() + first, last - first, counts);
    }
    BlockType type = options_.blockType;
    uint64_t bits;
    if (type == BlockType::Uncompressed) {
      bits = UncompressedBits(size);
    } else {
      // Automatic is weighed as verbatim here.
      Trees trees;
      bool aligned;
      bits = BuildTrees(*counts, type == BlockType::Aligned ? type : BlockType::Verbatim, false,
                        &trees, &aligned);
      if (type == BlockType::Automatic && UncompressedBits(size) < bits) {
        bits = UncompressedBits(size);
        type = BlockType::Uncompressed;
      }
    }
    if (halved && halvesBits + kSplitMinGain < bits) {
      plan->insert(plan->end(), halves.begin(), halves.end());
      return halvesBits;
    }
    plan->push_back({size, type});
    return bits;
  }

  // With block sizes: the blocks that start in [frameStart, frameEnd) join
  // the queue; returns the block boundaries inside the frame.
  std::vector<uint64_t> PlanSizedBlocks(uint64_t frameStart, uint64_t frameEnd) {
    std::vector<uint64_t> cuts;
    uint64_t p = frameStart + (open_ ? remaining_ : 0);
    if (open_ && p < frameEnd) cuts.push_back(p);
    while (p < frameEnd) {
      const size_t index = std::min(nextSize_, options_.blockSizes.size() - 1);
      const uint32_t size = options_.blockSizes[index];
      ++nextSize_;
      queue_.push_back({size, options_.blockType});
      p += size;
      if (p < frameEnd) cuts.push_back(p);
    }
    return cuts;
  }

  // ---- Writing -------------------------------------------------------------------

  void WriteFrame(BitSink* sink, uint64_t frameStart, uint64_t frameEnd, bool lastBlock,
                  const std::vector<Item>& items) {
    size_t cursor = 0;
    uint64_t p = frameStart;
    while (p < frameEnd) {
      if (!open_) StartBlock(sink, p, frameEnd, items, cursor);
      const uint64_t partEnd = std::min<uint64_t>(p + remaining_, frameEnd);
      size_t stop = cursor;
      while (stop < items.size() && items[stop].position < partEnd) ++stop;
      if (type_ == BlockType::Uncompressed) {
        sink->Raw(At(p), static_cast<size_t>(partEnd - p));
      } else {
        std::vector<Symbol> symbols;
        MakeSymbols(items.data() + cursor, stop - cursor, rep_, &symbols);
        WriteSymbols(sink, symbols);
      }
      cursor = stop;
      remaining_ -= static_cast<uint32_t>(partEnd - p);
      p = partEnd;
      if (remaining_ == 0) EndBlock(sink, p == frameEnd && !lastBlock);
    }
  }

  // Writes the header (and trees) of the next queued block starting at p;
  // empty blocks are written and ended here.
  void StartBlock(BitSink* sink, uint64_t p, uint64_t frameEnd, const std::vector<Item>& items,
                  size_t cursor) {
    for (;;) {
      if (queue_.empty()) throw std::logic_error("LZX encoder: no block planned");
      const PlannedBlock block = queue_.front();
      queue_.erase(queue_.begin());
      open_ = true;
      remaining_ = block.size;
      openSize_ = block.size;
      type_ = block.type;
      const uint64_t partEnd = std::min<uint64_t>(p + block.size, frameEnd);
      const bool runsOn = p + block.size > frameEnd;
      if (type_ == BlockType::Uncompressed) {
        WriteHeader(sink, 3, block.size);
        sink->PadForUncompressed();
        sink->RawU32(rep_[0]);
        sink->RawU32(rep_[1]);
        sink->RawU32(rep_[2]);
      } else {
        size_t stop = cursor;
        while (stop < items.size() && items[stop].position < partEnd) ++stop;
        std::vector<Item> blockItems(items.begin() + cursor, items.begin() + stop);
        // A block planned over frames parsed ahead gets trees for exactly its
        // symbols; one whose later frames are not known yet (block sizes from
        // the options) gives every symbol a code.
        bool smooth = runsOn;
        if (runsOn && options_.blockSizes.empty()) {
          const uint64_t blockEnd = p + block.size;
          for (const std::vector<Item>& later : ahead_) {
            for (const Item& it : later) {
              if (it.position < blockEnd) blockItems.push_back(it);
            }
          }
          if (blockItems.empty() ||
              blockItems.back().position + blockItems.back().length != blockEnd) {
            throw std::logic_error("LZX encoder: a block planned past the frames parsed");
          }
          smooth = false;
        }
        std::vector<Symbol> symbols;
        uint32_t rep[3] = {rep_[0], rep_[1], rep_[2]};
        MakeSymbols(blockItems.data(), blockItems.size(), rep, &symbols);
        Histogram counts;
        Count(symbols.data(), symbols.size(), &counts);
        bool aligned;
        BuildTrees(counts, type_, smooth, &trees_, &aligned);
        type_ = aligned ? BlockType::Aligned : BlockType::Verbatim;
        WriteHeader(sink, aligned ? 2 : 1, block.size);
        if (aligned) {
          for (uint8_t l : trees_.aligned) sink->Put(l, 3);
        }
        WriteLengths(sink, trees_.main.data(), previousMain_.data(), kLiterals);
        WriteLengths(sink, trees_.main.data() + kLiterals, previousMain_.data() + kLiterals,
                     mainCount_ - kLiterals);
        WriteLengths(sink, trees_.length.data(), previousLength_.data(), kLengthSymbols);
        previousMain_ = trees_.main;
        previousLength_ = trees_.length;
        trees_.mainCodes = CanonicalCodes(trees_.main);
        trees_.lengthCodes = CanonicalCodes(trees_.length);
        trees_.alignedCodes = CanonicalCodes(trees_.aligned);
      }
      if (block.size != 0) return;
      EndBlock(sink, false);
    }
  }

  void EndBlock(BitSink* sink, bool atFrameEnd) {
    if (type_ == BlockType::Uncompressed && (openSize_ & 1) != 0) {
      if (atFrameEnd) {
        pendingPad_ = true;  // the decoder skips the next data block's first byte
      } else {
        const uint8_t zero = 0;
        sink->Raw(&zero, 1);
      }
    }
    open_ = false;
  }

  void WriteHeader(BitSink* sink, uint32_t type, uint32_t size) {
    if (size > 0xFFFFFF) throw std::invalid_argument("LZX block size above 2^24 - 1");
    sink->Put(type, 3);
    sink->Put(size >> 16, 8);
    sink->Put((size >> 8) & 0xFF, 8);
    sink->Put(size & 0xFF, 8);
  }

  void WriteSymbols(BitSink* sink, const std::vector<Symbol>& symbols) {
    const bool aligned = type_ == BlockType::Aligned;
    for (const Symbol& s : symbols) {
      if (trees_.main[s.main] == 0 || (s.lengthSymbol >= 0 && trees_.length[s.lengthSymbol] == 0) ||
          (aligned && UsesAlignedSymbol(s) && trees_.aligned[s.offset & 7] == 0)) {
        throw std::logic_error("LZX encoder: a symbol without a code");
      }
      sink->Put(trees_.mainCodes[s.main], trees_.main[s.main]);
      if (s.lengthSymbol >= 0) {
        sink->Put(trees_.lengthCodes[s.lengthSymbol], trees_.length[s.lengthSymbol]);
      }
      if (s.slot < 3) continue;
      const int x = static_cast<int>(ExtraBits(s.slot));
      if (aligned && x >= 3) {
        if (x > 3) sink->Put(s.offset >> 3, x - 3);
        sink->Put(trees_.alignedCodes[s.offset & 7], trees_.aligned[s.offset & 7]);
      } else if (x > 0) {
        sink->Put(s.offset, x);
      }
    }
  }

  const LzxEncoderOptions options_;
  const uint32_t windowSize_;
  const uint32_t maxDistance_;
  const uint32_t mainCount_;
  const int hashBits_;
  const int ways_;
  const int bucketBits_;
  const int chainLength_;

  std::vector<uint8_t> hist_;
  uint64_t histBase_ = 0;
  static constexpr int kHash3Bits = 15;
  // A bucket entry: folder position + 1 (0: empty) below, the tag above.
  static constexpr int kPositionBits = 28;
  static_assert(kLzxMaxFolderBytes < (uint64_t{1} << kPositionBits), "positions fit in an entry");
  static constexpr int kTagBits = 32 - kPositionBits;
  static constexpr uint32_t kPositionMask = (1u << kPositionBits) - 1;
  static constexpr int kMaxWays = 32;
  static constexpr uint64_t kPrefetchAhead = 16;
  std::vector<uint32_t> buckets_;
  uint32_t* bucketBase_ = nullptr;  // the first bucket, in buckets_
  std::vector<uint8_t> cursor_;     // per bucket: the slot written next
  std::vector<uint32_t> head4_;     // folder position + 1 of the newest entry; 0: none
  std::vector<uint32_t> head3_;
  uint64_t nextInsert_ = 0;

  // Whether the folder's size and bytes ahead are known (BeginFolder or
  // BeginStream): the folder's bytes [aheadOffset_, + aheadSize_) given
  // last, and the items of the frames parsed ahead of the one being
  // written, with the repeated offsets their parse ended with.
  bool planned_ = false;
  const uint8_t* aheadData_ = nullptr;
  uint64_t aheadOffset_ = 0;
  size_t aheadSize_ = 0;
  uint64_t folderSize_ = 0;
  std::deque<std::vector<Item>> ahead_;
  uint32_t aheadRep_[3] = {1, 1, 1};

  uint64_t folderBytes_ = 0;
  bool finished_ = false;
  bool translationHeaderWritten_ = false;
  bool pendingPad_ = false;

  uint32_t rep_[3] = {1, 1, 1};
  std::vector<uint8_t> previousMain_, previousLength_;

  std::vector<PlannedBlock> queue_;
  size_t nextSize_ = 0;
  bool open_ = false;
  uint32_t remaining_ = 0;
  uint32_t openSize_ = 0;
  BlockType type_ = BlockType::Verbatim;
  Trees trees_;
};

}  // namespace

std::unique_ptr<BlockEncoder> MakeLzxEncoder(int windowBits) {
  return MakeLzxEncoder(windowBits, LzxEncoderOptions());
}

std::unique_ptr<BlockEncoder> MakeLzxEncoder(int windowBits, const LzxEncoderOptions& options) {
  return std::make_unique<LzxEncoder>(windowBits, options);
}

}  // namespace cabwriter
