// lzx_trees.cpp: Huffman code lengths for the LZX encoder, and the coding of
// a tree's lengths through a pre-tree against the previous block's lengths.
//
// Host code, pure functions over vectors.
#include <algorithm>
#include <stdexcept>

#include "writer/lzx_encoder_internal.h"

namespace cabwriter::lzxenc {

uint32_t SlotOfFormatted(uint32_t formatted) {
  // Below 4 the slot is the value; up to slot 35 two slots share each power
  // of two (the bit below the top one picks); from 2^18 on every slot spans
  // 2^17.  Slot 50 is the last there is.
  if (formatted < 4) return formatted;
  if (formatted >= kBases.base[36]) {
    return std::min<uint32_t>(36 + ((formatted - kBases.base[36]) >> 17), 50);
  }
  const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(formatted));
  return 2 * top + ((formatted >> (top - 1)) & 1);
}

uint32_t PositionSlotsFor(int windowBits) {
  const uint32_t windowSize = 1u << windowBits;
  uint32_t n = 4;
  while (kBases.base[n] < windowSize) ++n;
  return n < 5 ? 5 : n;
}

namespace {

// The largest alphabet coded here: the main tree of a 2 MiB window.
constexpr size_t kMaxSymbols = 1024;

// Sorts `count` entries (frequency above, symbol below) by frequency,
// keeping the order of equal ones: a radix sort on bytes of the frequency,
// as many as the largest needs, since the planner sorts alphabets by the
// thousand per frame; an insertion sort when there are few.
void SortByFrequency(uint64_t* order, size_t count, uint32_t largest) {
  if (count <= 32) {
    // Few entries, as a pre-tree's: insertion sort by frequency.
    for (size_t i = 1; i < count; ++i) {
      const uint64_t entry = order[i];
      size_t j = i;
      for (; j > 0 && (order[j - 1] >> 32) > (entry >> 32); --j) order[j] = order[j - 1];
      order[j] = entry;
    }
    return;
  }
  uint64_t spare[kMaxSymbols];
  uint64_t* from = order;
  uint64_t* to = spare;
  for (int shift = 32; shift < 64 && (largest >> (shift - 32)) != 0; shift += 8) {
    uint32_t start[257] = {};
    for (size_t i = 0; i < count; ++i) ++start[((from[i] >> shift) & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (size_t i = 0; i < count; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != order) std::copy(from, from + count, order);
}

// Depths of the leaves of a Huffman tree over the used symbols, built with
// the two-queue method over symbols sorted by (frequency, symbol).  Fixed
// arrays: the planner builds trees by the thousand per frame.
void UnlimitedLengths(const uint32_t* freq, size_t n, uint8_t* lengths) {
  uint64_t order[kMaxSymbols];  // frequency above, symbol below
  size_t leaves = 0;
  uint32_t largest = 0;
  for (uint32_t s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) order[leaves++] = (uint64_t{freq[s]} << 32) | s;
    largest = std::max(largest, freq[s]);
  }
  if (leaves == 0) return;
  if (leaves == 1) {
    lengths[static_cast<uint32_t>(order[0])] = 1;
    return;
  }
  // Symbols were taken in order, so a stable sort by frequency sorts by
  // (frequency, symbol).
  SortByFrequency(order, leaves, largest);
  // Nodes 0..leaves-1 are the sorted leaves; internal nodes follow.
  uint64_t weight[2 * kMaxSymbols];
  int32_t parent[2 * kMaxSymbols];
  for (size_t i = 0; i < leaves; ++i) weight[i] = order[i] >> 32;
  size_t leaf = 0, inner = leaves, next = leaves;
  auto take = [&]() -> size_t {
    if (leaf < leaves && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (next < 2 * leaves - 1) {
    const size_t x = take();
    const size_t y = take();
    weight[next] = weight[x] + weight[y];
    parent[x] = static_cast<int32_t>(next);
    parent[y] = static_cast<int32_t>(next);
    ++next;
  }
  uint32_t depth[2 * kMaxSymbols];
  depth[2 * leaves - 2] = 0;
  for (size_t i = 2 * leaves - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  for (size_t i = 0; i < leaves; ++i) {
    lengths[static_cast<uint32_t>(order[i])] =
        static_cast<uint8_t>(std::min<uint32_t>(depth[i], 255));
  }
}

}  // namespace

void HuffmanLengths(const uint32_t* freq, size_t n, int maxLength, uint8_t* lengths) {
  if (n > kMaxSymbols) throw std::logic_error("LZX alphabet too large");
  uint32_t f[kMaxSymbols];
  std::copy(freq, freq + n, f);
  for (;;) {
    UnlimitedLengths(f, n, lengths);
    const uint8_t longest = n == 0 ? 0 : *std::max_element(lengths, lengths + n);
    if (longest <= maxLength) return;
    // Flatten the distribution and try again; converges to a balanced code.
    for (size_t s = 0; s < n; ++s) {
      if (f[s] != 0) f[s] = (f[s] >> 1) | 1;
    }
  }
}

std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq, int maxLength) {
  std::vector<uint8_t> lengths(freq.size());
  HuffmanLengths(freq.data(), freq.size(), maxLength, lengths.data());
  return lengths;
}

void EnsureTwoSymbols(uint32_t* freq, size_t n) {
  size_t used = 0;
  for (size_t s = 0; s < n; ++s) used += freq[s] != 0;
  for (size_t s = 0; s < n && used < 2; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

void EnsureTwoSymbols(std::vector<uint32_t>* freq) {
  EnsureTwoSymbols(freq->data(), freq->size());
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[kMaxCodeLength + 2] = {};
  for (uint8_t l : lengths) {
    if (l > kMaxCodeLength) throw std::logic_error("LZX code length above 16");
    ++count[l];
  }
  count[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  uint32_t code = 0;
  for (int k = 1; k <= kMaxCodeLength; ++k) {
    code = (code + count[k - 1]) << 1;
    next[k] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

namespace {

struct PreItem {
  uint8_t symbol;  // 0 to 19
  uint8_t extra;   // run extra bits of 17, 18 and 19
  uint8_t second;  // the value symbol of a 19 run
};

uint8_t DeltaCode(uint8_t length, uint8_t previous) {
  return static_cast<uint8_t>((previous + 17 - length) % 17);
}

// The most lengths one call codes: the position part of the largest main
// tree (8 * 50).
constexpr size_t kMaxLengths = 512;

// The lowest of best[j] for j in a window of indices that slides down one
// step at a time, with the lowest such j on ties: a deque of indices whose
// values fall from the front (lowest index) to the back, so the back holds
// the answer (Best).  Enter() adds the next lower index, Leave() drops indices
// above `upper`.
class WindowMinimum {
 public:
  void Clear() { front_ = back_ = 0; }
  void Enter(const uint64_t* best, uint32_t j) {
    while (front_ != back_ && best[index_[front_]] >= best[j]) front_ = (front_ + 1) & kMask;
    // Entries are pushed at the front: the ring grows downwards.
    index_[--front_ & kMask] = j;
    front_ &= kMask;
  }
  void Leave(uint32_t upper) {
    while (front_ != back_ && index_[(back_ - 1) & kMask] > upper) back_ = (back_ - 1) & kMask;
  }
  bool Empty() const { return front_ == back_; }
  uint32_t Best() const { return index_[(back_ - 1) & kMask]; }

 private:
  static constexpr uint32_t kMask = 63;  // more than the widest window (32)
  uint32_t index_[kMask + 1];
  uint32_t front_ = 0, back_ = 0;
};

// What the choice at each position depends on besides the costs, worked
// out once for both rounds: the delta symbol and the runs starting there.
struct Runs {
  uint8_t delta[kMaxLengths];
  uint8_t zeros[kMaxLengths];  // zero lengths from here, at most 51
  uint8_t same[kMaxLengths];   // equal lengths from here, at most 5
};

void FindRuns(const uint8_t* lengths, const uint8_t* previous, size_t count, Runs* runs) {
  size_t zeros = 0, same = 0;
  for (size_t i = count; i-- > 0;) {
    zeros = lengths[i] == 0 ? std::min<size_t>(zeros + 1, 51) : 0;
    same = i + 1 < count && lengths[i + 1] == lengths[i] ? std::min<size_t>(same + 1, 5) : 1;
    runs->delta[i] = DeltaCode(lengths[i], previous[i]);
    runs->zeros[i] = static_cast<uint8_t>(zeros);
    runs->same[i] = static_cast<uint8_t>(same);
  }
}

// The cheapest sequence of pre-tree symbols for the lengths under the given
// per-symbol costs (in bits): a shortest path over the positions, walked
// from the end.  A run of k zeros costs a 17 (k of 4 to 19) or an 18 (k of
// 20 to 51) and its extra bits, so only the cheapest rest after each kind's
// window of run ends counts: two sliding minimums instead of trying every k,
// picking the same (shortest) run on ties as trying them in turn would.
// Returns the sequence's length; fixed arrays, since the planner counts the
// bits of trees by the thousand per frame.
size_t ChooseSequence(const Runs& runs, size_t count, const uint32_t* cost, PreItem* seq) {
  uint64_t best[kMaxLengths + 1];
  PreItem choice[kMaxLengths];
  uint8_t step[kMaxLengths];
  best[count] = 0;
  WindowMinimum short17, long18;  // run ends i + k of the zero run starting at i
  uint64_t after = 0;             // best[i + 1]
  for (size_t i = count; i-- > 0;) {
    const uint8_t d = runs.delta[i];
    const size_t zeros = runs.zeros[i];
    uint64_t here = cost[d] + after;
    PreItem pick = {d, 0, 0};
    uint32_t length = 1;
    if (zeros != 0) {
      const uint32_t at = static_cast<uint32_t>(i);
      if (zeros == 1) {
        short17.Clear();
        long18.Clear();
      }
      // A zero run of `shortest` to `longest` zeros coded as `symbol`.
      auto tryZeroRun = [&](WindowMinimum& window, uint8_t symbol, uint32_t shortest,
                            uint32_t longest, uint32_t extraBits) {
        window.Enter(best, at + shortest);
        window.Leave(at + longest);
        const uint32_t end = window.Best();
        const uint64_t c = cost[symbol] + extraBits + best[end];
        if (c < here) {
          here = c;
          pick = {symbol, static_cast<uint8_t>(end - at - shortest), 0};
          length = end - at;
        }
      };
      if (zeros >= 4) tryZeroRun(short17, 17, 4, 19, 4);
      if (zeros >= 20) tryZeroRun(long18, 18, 20, 51, 5);
    }
    for (size_t k = 4; k <= runs.same[i]; ++k) {
      const uint64_t c = cost[19] + 1 + cost[d] + best[i + k];
      if (c < here) {
        here = c;
        pick = {19, static_cast<uint8_t>(k - 4), d};
        length = static_cast<uint32_t>(k);
      }
    }
    best[i] = here;
    choice[i] = pick;
    step[i] = static_cast<uint8_t>(length);
    after = here;
  }
  size_t n = 0;
  for (size_t i = 0; i < count; i += step[i]) seq[n++] = choice[i];
  return n;
}

void SequenceFrequencies(const PreItem* seq, size_t n, uint32_t* freq) {
  std::fill(freq, freq + kPreTreeSymbols, 0);
  for (size_t i = 0; i < n; ++i) {
    ++freq[seq[i].symbol];
    if (seq[i].symbol == 19) ++freq[seq[i].second];
  }
  size_t used = 0;
  for (uint32_t s = 0; s < kPreTreeSymbols; ++s) used += freq[s] != 0;
  for (uint32_t s = 0; s < kPreTreeSymbols && used < 2; ++s) {
    if (freq[s] == 0) {
      freq[s] = 1;
      ++used;
    }
  }
}

}  // namespace

uint64_t WriteLengths(BitSink* sink, const uint8_t* lengths, const uint8_t* previous,
                      size_t count) {
  // Two rounds: costs from a flat guess, then from the first round's tree.
  uint32_t cost[kPreTreeSymbols];
  std::fill(cost, cost + kPreTreeSymbols, 5);
  if (count > kMaxLengths) throw std::logic_error("LZX tree too large for its pre-tree");
  Runs runs;
  FindRuns(lengths, previous, count, &runs);
  PreItem seq[kMaxLengths];
  size_t n = 0;
  uint8_t pre[kPreTreeSymbols];
  for (int round = 0; round < 2; ++round) {
    n = ChooseSequence(runs, count, cost, seq);
    uint32_t freq[kPreTreeSymbols];
    SequenceFrequencies(seq, n, freq);
    HuffmanLengths(freq, kPreTreeSymbols, kMaxPreTreeLength, pre);
    for (uint32_t s = 0; s < kPreTreeSymbols; ++s) cost[s] = pre[s] != 0 ? pre[s] : 16;
  }
  uint64_t bits = 4 * kPreTreeSymbols;
  for (size_t i = 0; i < n; ++i) {
    const PreItem& p = seq[i];
    bits += pre[p.symbol];
    if (p.symbol == 17 || p.symbol == 18 || p.symbol == 19) {
      bits += p.symbol == 17 ? 4 : (p.symbol == 18 ? 5 : 1);
      if (p.symbol == 19) bits += pre[p.second];
    }
  }
  if (!sink) return bits;
  const std::vector<uint32_t> codes =
      CanonicalCodes(std::vector<uint8_t>(pre, pre + kPreTreeSymbols));
  for (uint32_t s = 0; s < kPreTreeSymbols; ++s) sink->Put(pre[s], 4);
  for (size_t i = 0; i < n; ++i) {
    const PreItem& p = seq[i];
    sink->Put(codes[p.symbol], pre[p.symbol]);
    if (p.symbol == 17 || p.symbol == 18 || p.symbol == 19) {
      sink->Put(p.extra, p.symbol == 17 ? 4 : (p.symbol == 18 ? 5 : 1));
      if (p.symbol == 19) sink->Put(codes[p.second], pre[p.second]);
    }
  }
  return bits;
}

}  // namespace cabwriter::lzxenc
