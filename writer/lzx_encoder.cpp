// lzx_encoder.cpp: the LZX block encoder of the cabinet writer.
//
// One encoder per folder.  Each call gets one 32768-byte frame (the last may
// be shorter) and returns that frame's CFDATA payload.  A frame is
// translated (0xE8 calls), added to the history, parsed into literals and
// matches with hash chains and lazy evaluation, cut into blocks where that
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
        chainLength_(options.chainLength != 0 ? options.chainLength : (windowBits >= 18 ? 8 : 24)),
        ringMask_(windowSize_ - 1),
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
    if (folderBytes_ != 0) throw std::invalid_argument("LZX folder begun after its first frame");
    folderData_ = data;
    folderSize_ = size;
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
    if (folderData_ != nullptr &&
        (data != folderData_ + folderBytes_ || folderBytes_ + size > folderSize_)) {
      throw std::invalid_argument("LZX frame not the folder's next");
    }
    if (head_.empty()) {
      // The match finder's memory, taken only once there is data: the writer
      // also makes encoders just to ask MaxFolderBytes.
      head_.assign(size_t{1} << hashBits_, 0);
      head3_.assign(size_t{1} << kHash3Bits, 0);
      head4_.assign(size_t{1} << hashBits_, 0);
      prev_.assign(size_t{windowSize_}, 0);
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
        if (folderData_ != nullptr && options_.blockType != BlockType::Uncompressed) {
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

  // Three hashes.  Chains link the positions alike in their next six bytes:
  // far fewer than share three or four, so the few candidates a chain may
  // visit (each a likely cache miss in a large window) are mostly real
  // matches.  Matches of three to five bytes pay only when near, so for them
  // the newest position alike in three and in four bytes is enough.
  static uint32_t Load32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
  }
  static uint32_t Hash3(const uint8_t* p) {
    return ((Load32(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHash3Bits);
  }
  uint32_t Hash4(const uint8_t* p) const { return (Load32(p) * 0x9E3779B1u) >> (32 - hashBits_); }
  uint32_t Hash6(const uint8_t* p) const {
    const uint64_t v =
        (uint64_t{Load32(p)} << 16) | (uint64_t{p[4]} << 48) | (uint64_t{p[5]} << 56);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
  }

  void InsertUpTo(uint64_t position) {
    const uint64_t end = HistEnd();
    while (nextInsert_ < position && nextInsert_ + 6 <= end) {
      const uint8_t* p = At(nextInsert_);
      const uint32_t newest = static_cast<uint32_t>(nextInsert_ + 1);
      head3_[Hash3(p)] = newest;
      head4_[Hash4(p)] = newest;
      const uint32_t h = Hash6(p);
      prev_[nextInsert_ & ringMask_] = head_[h];
      head_[h] = newest;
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

  Candidate Best(uint64_t p, uint64_t limit, const uint32_t* rep) {
    InsertUpTo(p);
    Candidate best;
    const uint32_t maxLength = static_cast<uint32_t>(std::min<uint64_t>(kMaxMatch, limit - p));
    if (maxLength < kMinMatch) return best;
    for (int i = 0; i < 3; ++i) {
      const uint32_t d = rep[i];
      if (d > p || d > maxDistance_) continue;
      const uint32_t len = MatchLength(p, p - d, maxLength);
      if (len < kMinMatch) continue;
      const int gain = Gain(len, d, true);
      if (gain > best.gain) best = {len, d, gain};
    }
    if (maxLength < 3 || p + 6 > HistEnd()) return best;
    const uint8_t* here = At(p);
    uint32_t longest = 2;
    auto consider = [&](uint64_t c, uint32_t len) {
      longest = len;
      const uint32_t dist = static_cast<uint32_t>(p - c);
      const bool repeated = dist == rep[0] || dist == rep[1] || dist == rep[2];
      const int gain = Gain(len, dist, repeated);
      if (gain > best.gain) best = {len, dist, gain};
    };
    const uint32_t near = head3_[Hash3(here)];
    if (near != 0 && p - (near - 1) <= maxDistance_) {
      const uint64_t c = near - 1;
      const uint32_t len = MatchLength(p, c, maxLength);
      if (len >= 3) consider(c, len);
    }
    if (maxLength < 4) return best;
    const uint32_t first = Load32(here);
    const uint32_t near4 = head4_[Hash4(here)];
    if (near4 != 0 && p - (near4 - 1) <= maxDistance_ && Load32(At(near4 - 1)) == first) {
      const uint32_t len = MatchLength(p, near4 - 1, maxLength);
      if (len > longest) consider(near4 - 1, len);
    }
    uint32_t candidate = head_[Hash6(here)];
    int chain = chainLength_;
    while (candidate != 0 && chain-- > 0 && longest < maxLength) {
      const uint64_t c = candidate - 1;
      if (p - c > maxDistance_) break;
      const uint8_t* there = At(c);
      if (there[longest] == here[longest] && Load32(there) == first) {
        const uint32_t len = MatchLength(p, c, maxLength);
        if (len > longest) consider(c, len);
      }
      const uint32_t older = prev_[c & ringMask_];
      // The ring holds one window, so a slot is reused only for positions out
      // of reach; this keeps a stale link from ever looping.
      if (older >= candidate) break;
      candidate = older;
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
  // and summed over frames where the planner weighs joining them.
  struct Histogram {
    std::vector<uint32_t> main, length, aligned;
    uint64_t verbatimExtra = 0, alignedExtra = 0;
  };

  Histogram Count(const Symbol* symbols, size_t count) const {
    Histogram h;
    h.main.assign(mainCount_, 0);
    h.length.assign(kLengthSymbols, 0);
    h.aligned.assign(kAlignedSymbols, 0);
    for (size_t i = 0; i < count; ++i) {
      const Symbol& s = symbols[i];
      ++h.main[s.main];
      if (s.lengthSymbol >= 0) ++h.length[s.lengthSymbol];
      if (UsesAlignedSymbol(s)) ++h.aligned[s.offset & 7];
      h.verbatimExtra += ExtraBitsOf(false, s);
      h.alignedExtra += ExtraBitsOf(true, s);
    }
    return h;
  }

  static void Add(Histogram* to, const Histogram& h) {
    for (size_t i = 0; i < h.main.size(); ++i) to->main[i] += h.main[i];
    for (size_t i = 0; i < h.length.size(); ++i) to->length[i] += h.length[i];
    for (size_t i = 0; i < h.aligned.size(); ++i) to->aligned[i] += h.aligned[i];
    to->verbatimExtra += h.verbatimExtra;
    to->alignedExtra += h.alignedExtra;
  }

  static uint64_t Dot(const std::vector<uint32_t>& freq, const std::vector<uint8_t>& lengths) {
    uint64_t bits = 0;
    for (size_t i = 0; i < freq.size(); ++i) bits += uint64_t{freq[i]} * lengths[i];
    return bits;
  }

  // Builds the trees for the counted symbols (every symbol gets a code when
  // `smooth`) and returns the bits of the block: header, trees and symbols.
  uint64_t BuildTrees(const Histogram& h, bool aligned, bool smooth, Trees* trees) const {
    const uint32_t floor = smooth ? 1 : 0;
    std::vector<uint32_t> mainFreq(h.main), lengthFreq(h.length);
    for (uint32_t& f : mainFreq) f += floor;
    for (uint32_t& f : lengthFreq) f += floor;
    EnsureTwoSymbols(&mainFreq);
    EnsureTwoSymbols(&lengthFreq);
    trees->main = HuffmanLengths(mainFreq, kMaxCodeLength);
    trees->length = HuffmanLengths(lengthFreq, kMaxCodeLength);
    uint64_t bits = 27 + (aligned ? h.alignedExtra : h.verbatimExtra);
    if (aligned) {
      std::vector<uint32_t> alignedFreq(h.aligned);
      for (uint32_t& f : alignedFreq) f += floor;
      EnsureTwoSymbols(&alignedFreq);
      trees->aligned = HuffmanLengths(alignedFreq, kMaxAlignedLength);
      bits += 24 + Dot(h.aligned, trees->aligned);
    } else {
      trees->aligned.assign(kAlignedSymbols, 0);
    }
    bits += Dot(h.main, trees->main) + Dot(h.length, trees->length);
    bits += WriteLengths(nullptr, trees->main.data(), previousMain_.data(), kLiterals);
    bits += WriteLengths(nullptr, trees->main.data() + kLiterals, previousMain_.data() + kLiterals,
                         mainCount_ - kLiterals);
    bits += WriteLengths(nullptr, trees->length.data(), previousLength_.data(), kLengthSymbols);
    return bits;
  }

  // The bits of a symbol's codes with `trees`, its extra bits not included.
  static uint64_t CodeBits(const Trees& trees, bool aligned, const Symbol& s) {
    uint64_t bits = trees.main[s.main];
    if (s.lengthSymbol >= 0) bits += trees.length[s.lengthSymbol];
    if (aligned && UsesAlignedSymbol(s)) bits += trees.aligned[s.offset & 7];
    return bits;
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
      PlanRange(*items, symbols, 0, items->size(), frameStart, frameEnd, 0, &plan);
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
    std::vector<Symbol> group;
    MakeSymbols(items->data(), items->size(), rep, &group);
    std::vector<size_t> frameEnds = {group.size()};  // each frame's end in `group`
    std::vector<PlannedBlock> own, unused;  // `own`: this frame's plan, for when it stays alone
    uint64_t apartBits = PlanRange(*items, group, 0, items->size(), frameStart, frameEnd, 0, &own);
    Histogram groupCounts = Count(group.data(), group.size());
    uint64_t groupEnd = frameEnd;
    for (uint32_t frames = 1; frames < kGroupFrames && groupEnd < folderSize_ && !lastBlock;
         ++frames) {
      const std::vector<Item>& next = ParsedAhead(frames - 1);
      const uint64_t nextEnd = std::min<uint64_t>(groupEnd + kFrameSize, folderSize_);
      std::vector<Symbol> symbols;
      MakeSymbols(next.data(), next.size(), rep, &symbols);
      const uint64_t nextBits =
          PlanRange(next, symbols, 0, next.size(), groupEnd, nextEnd, 0, &unused);
      // On a refusal the loop ends and `group` is not used again.
      group.insert(group.end(), symbols.begin(), symbols.end());
      frameEnds.push_back(group.size());
      Add(&groupCounts, Count(symbols.data(), symbols.size()));
      Trees trees;
      bool aligned = false;
      const uint64_t joinedBits = OneBlockBits(groupCounts, &trees, &aligned);
      if (joinedBits > apartBits + nextBits + kSplitMinGain) break;
      if (!EachFrameFits(group, frameEnds, trees, aligned, joinedBits)) break;
      apartBits = joinedBits;
      groupEnd = nextEnd;
    }
    if (groupEnd == frameEnd) {
      PlanFrame(frameStart, frameEnd, lastBlock, items, std::move(own));
    } else {
      queue_.push_back({static_cast<uint32_t>(groupEnd - frameStart), options_.blockType});
    }
  }

  // Bits of `symbols` as one verbatim or aligned block (as the options
  // allow, the smaller), trees coded against the current previous lengths;
  // its trees and kind in `trees` and `aligned`.
  uint64_t OneBlockBits(const Histogram& symbols, Trees* trees, bool* aligned) const {
    uint64_t bits = UINT64_MAX;
    if (options_.blockType != BlockType::Aligned) {
      bits = BuildTrees(symbols, false, false, trees);
      *aligned = false;
    }
    if (options_.blockType != BlockType::Verbatim) {
      Trees alignedTrees;
      const uint64_t alignedBits = BuildTrees(symbols, true, false, &alignedTrees);
      if (alignedBits < bits) {
        bits = alignedBits;
        *trees = std::move(alignedTrees);
        *aligned = true;
      }
    }
    return bits;
  }

  // Whether every frame of a block over several frames stays within the
  // largest LZX data block, the first frame carrying the header and trees:
  // the shared trees may code one frame worse than its own would.
  static bool EachFrameFits(const std::vector<Symbol>& symbols, const std::vector<size_t>& ends,
                            const Trees& trees, bool aligned, uint64_t blockBits) {
    // Room for the frame's padding and an odd stored block's pad byte.
    constexpr uint64_t kLimitBits = (cabfmt::kMaxBlockCompressedLzx - 8) * uint64_t{8};
    std::vector<uint64_t> frameBits(ends.size(), 0);
    uint64_t symbolBits = 0;
    size_t frame = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
      while (i >= ends[frame]) ++frame;
      const uint64_t bits = CodeBits(trees, aligned, symbols[i]) + ExtraBitsOf(aligned, symbols[i]);
      frameBits[frame] += bits;
      symbolBits += bits;
    }
    frameBits[0] += blockBits - symbolBits;  // header and trees
    for (uint64_t bits : frameBits) {
      if (bits > kLimitBits) return false;
    }
    return true;
  }

  // The items of the k-th frame after the one being written (0: the next),
  // parsed now if not yet.
  const std::vector<Item>& ParsedAhead(size_t k) {
    while (ahead_.size() <= k) {
      const uint64_t start = folderBytes_ + ahead_.size() * uint64_t{kFrameSize};
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kFrameSize, folderSize_ - start));
      if (start + size > HistEnd()) AppendFrame(folderData_ + start, start, size);
      std::vector<Item> items;
      Parse(start, start + size, {}, aheadRep_, &items);
      ahead_.push_back(std::move(items));
    }
    return ahead_[k];
  }

  // Plans items [first, last) covering [begin, end); returns its bits.
  uint64_t PlanRange(const std::vector<Item>& items, const std::vector<Symbol>& symbols,
                     size_t first, size_t last, uint64_t begin, uint64_t end, int depth,
                     std::vector<PlannedBlock>* plan) {
    const uint32_t size = static_cast<uint32_t>(end - begin);
    BlockType type = options_.blockType;
    uint64_t bits;
    Trees trees;
    if (type == BlockType::Uncompressed) {
      bits = UncompressedBits(size);
    } else {
      bits = BuildTrees(Count(symbols.data() + first, last - first), type == BlockType::Aligned,
                        false, &trees);
      if (type == BlockType::Automatic && UncompressedBits(size) < bits) {
        bits = UncompressedBits(size);
        type = BlockType::Uncompressed;
      }
    }
    if (size > 8192 && depth < 2 && options_.blockType != BlockType::Uncompressed) {
      // The first item boundary at or after the middle.
      const uint64_t middle = begin + size / 2;
      size_t split = first;
      while (split < last && items[split].position < middle) ++split;
      if (split > first && split < last) {
        std::vector<PlannedBlock> halves;
        const uint64_t at = items[split].position;
        const uint64_t halvesBits =
            PlanRange(items, symbols, first, split, begin, at, depth + 1, &halves) +
            PlanRange(items, symbols, split, last, at, end, depth + 1, &halves);
        if (halvesBits + kSplitMinGain < bits) {
          plan->insert(plan->end(), halves.begin(), halves.end());
          return halvesBits;
        }
      }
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
        const Histogram counts = Count(symbols.data(), symbols.size());
        if (type_ == BlockType::Automatic) {
          Trees verbatim;
          const uint64_t verbatimBits = BuildTrees(counts, false, smooth, &verbatim);
          const uint64_t alignedBits = BuildTrees(counts, true, smooth, &trees_);
          if (alignedBits < verbatimBits) {
            type_ = BlockType::Aligned;
          } else {
            type_ = BlockType::Verbatim;
            trees_ = std::move(verbatim);
          }
        } else {
          BuildTrees(counts, type_ == BlockType::Aligned, smooth, &trees_);
        }
        const bool aligned = type_ == BlockType::Aligned;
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
  const int chainLength_;

  std::vector<uint8_t> hist_;
  uint64_t histBase_ = 0;
  static constexpr int kHash3Bits = 15;
  std::vector<uint32_t> head_;   // folder position + 1 of the newest entry; 0: none
  std::vector<uint32_t> head4_;  // the same for four bytes and for three, unchained
  std::vector<uint32_t> head3_;
  const uint64_t ringMask_;
  std::vector<uint32_t> prev_;  // per position: the previous one with the same hash, + 1
  uint64_t nextInsert_ = 0;

  // The whole folder when BeginFolder gave it, and the items of the frames
  // parsed ahead of the one being written, with the repeated offsets their
  // parse ended with.
  const uint8_t* folderData_ = nullptr;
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
