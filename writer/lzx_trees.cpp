// lzx_trees.cpp: Huffman code lengths for the LZX encoder, and the coding of
// a tree's lengths through a pre-tree against the previous block's lengths.
//
// Host code, pure functions over vectors.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "writer/lzx_encoder_internal.h"

namespace cabwriter::lzxenc {

uint32_t SlotOfFormatted(uint32_t formatted) {
  const uint32_t* end = kBases.base + 51;
  return static_cast<uint32_t>(std::upper_bound(kBases.base, end, formatted) - kBases.base) - 1;
}

uint32_t PositionSlotsFor(int windowBits) {
  const uint32_t windowSize = 1u << windowBits;
  uint32_t n = 4;
  while (kBases.base[n] < windowSize) ++n;
  return n < 5 ? 5 : n;
}

namespace {

// Depths of the leaves of a Huffman tree over the used symbols, built with
// the two-queue method over symbols sorted by (frequency, symbol).
std::vector<uint8_t> UnlimitedLengths(const std::vector<uint32_t>& freq) {
  const size_t n = freq.size();
  std::vector<uint32_t> order;
  for (uint32_t s = 0; s < n; ++s) {
    if (freq[s] != 0) order.push_back(s);
  }
  std::vector<uint8_t> lengths(n, 0);
  if (order.empty()) return lengths;
  if (order.size() == 1) {
    lengths[order[0]] = 1;
    return lengths;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return freq[a] < freq[b]; });
  const size_t leaves = order.size();
  // Nodes 0..leaves-1 are the sorted leaves; internal nodes follow.
  std::vector<uint64_t> weight(2 * leaves - 1);
  std::vector<int32_t> parent(2 * leaves - 1, -1);
  for (size_t i = 0; i < leaves; ++i) weight[i] = freq[order[i]];
  size_t leaf = 0, inner = leaves, next = leaves;
  auto take = [&]() -> size_t {
    if (leaf < leaves && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  while (next < 2 * leaves - 1) {
    const size_t a = take();
    const size_t b = take();
    weight[next] = weight[a] + weight[b];
    parent[a] = static_cast<int32_t>(next);
    parent[b] = static_cast<int32_t>(next);
    ++next;
  }
  std::vector<uint32_t> depth(2 * leaves - 1, 0);
  for (size_t i = 2 * leaves - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  for (size_t i = 0; i < leaves; ++i) {
    lengths[order[i]] = static_cast<uint8_t>(std::min<uint32_t>(depth[i], 255));
  }
  return lengths;
}

}  // namespace

std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq, int maxLength) {
  std::vector<uint32_t> f = freq;
  for (;;) {
    std::vector<uint8_t> lengths = UnlimitedLengths(f);
    const uint8_t longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    if (longest <= maxLength) return lengths;
    // Flatten the distribution and try again; converges to a balanced code.
    for (uint32_t& v : f) {
      if (v != 0) v = (v >> 1) | 1;
    }
  }
}

void EnsureTwoSymbols(std::vector<uint32_t>* freq) {
  size_t used = 0;
  for (uint32_t v : *freq) used += v != 0;
  for (size_t s = 0; s < freq->size() && used < 2; ++s) {
    if ((*freq)[s] == 0) {
      (*freq)[s] = 1;
      ++used;
    }
  }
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

// The cheapest sequence of pre-tree symbols for the lengths under the given
// per-symbol costs (in bits): a shortest path over the positions.
std::vector<PreItem> ChooseSequence(const uint8_t* lengths, const uint8_t* previous, size_t count,
                                    const uint32_t* cost) {
  constexpr uint64_t kInf = std::numeric_limits<uint64_t>::max() / 4;
  std::vector<uint64_t> best(count + 1, kInf);
  std::vector<PreItem> choice(count);
  std::vector<uint32_t> step(count, 1);
  best[count] = 0;
  for (size_t i = count; i-- > 0;) {
    const uint8_t d = DeltaCode(lengths[i], previous[i]);
    best[i] = cost[d] + best[i + 1];
    choice[i] = {d, 0, 0};
    step[i] = 1;
    if (lengths[i] == 0) {
      size_t zeros = 0;
      while (i + zeros < count && lengths[i + zeros] == 0 && zeros < 51) ++zeros;
      for (size_t k = 4; k <= zeros && k <= 19; ++k) {
        const uint64_t c = cost[17] + 4 + best[i + k];
        if (c < best[i]) {
          best[i] = c;
          choice[i] = {17, static_cast<uint8_t>(k - 4), 0};
          step[i] = static_cast<uint32_t>(k);
        }
      }
      for (size_t k = 20; k <= zeros; ++k) {
        const uint64_t c = cost[18] + 5 + best[i + k];
        if (c < best[i]) {
          best[i] = c;
          choice[i] = {18, static_cast<uint8_t>(k - 20), 0};
          step[i] = static_cast<uint32_t>(k);
        }
      }
    }
    size_t same = 1;
    while (i + same < count && lengths[i + same] == lengths[i] && same < 5) ++same;
    for (size_t k = 4; k <= same; ++k) {
      const uint64_t c = cost[19] + 1 + cost[d] + best[i + k];
      if (c < best[i]) {
        best[i] = c;
        choice[i] = {19, static_cast<uint8_t>(k - 4), d};
        step[i] = static_cast<uint32_t>(k);
      }
    }
  }
  std::vector<PreItem> seq;
  for (size_t i = 0; i < count; i += step[i]) seq.push_back(choice[i]);
  return seq;
}

std::vector<uint32_t> SequenceFrequencies(const std::vector<PreItem>& seq) {
  std::vector<uint32_t> freq(kPreTreeSymbols, 0);
  for (const PreItem& p : seq) {
    ++freq[p.symbol];
    if (p.symbol == 19) ++freq[p.second];
  }
  EnsureTwoSymbols(&freq);
  return freq;
}

}  // namespace

uint64_t WriteLengths(BitSink* sink, const uint8_t* lengths, const uint8_t* previous,
                      size_t count) {
  // Two rounds: costs from a flat guess, then from the first round's tree.
  uint32_t cost[kPreTreeSymbols];
  std::fill(cost, cost + kPreTreeSymbols, 5);
  std::vector<PreItem> seq;
  std::vector<uint8_t> pre;
  for (int round = 0; round < 2; ++round) {
    seq = ChooseSequence(lengths, previous, count, cost);
    pre = HuffmanLengths(SequenceFrequencies(seq), kMaxPreTreeLength);
    for (uint32_t s = 0; s < kPreTreeSymbols; ++s) cost[s] = pre[s] != 0 ? pre[s] : 16;
  }
  const std::vector<uint32_t> codes = CanonicalCodes(pre);
  uint64_t bits = 4 * kPreTreeSymbols;
  if (sink) {
    for (uint32_t s = 0; s < kPreTreeSymbols; ++s) sink->Put(pre[s], 4);
  }
  for (const PreItem& p : seq) {
    bits += pre[p.symbol];
    if (sink) sink->Put(codes[p.symbol], pre[p.symbol]);
    if (p.symbol == 17 || p.symbol == 18 || p.symbol == 19) {
      const int n = p.symbol == 17 ? 4 : (p.symbol == 18 ? 5 : 1);
      bits += static_cast<uint64_t>(n);
      if (sink) sink->Put(p.extra, n);
      if (p.symbol == 19) {
        bits += pre[p.second];
        if (sink) sink->Put(codes[p.second], pre[p.second]);
      }
    }
  }
  return bits;
}

}  // namespace cabwriter::lzxenc
