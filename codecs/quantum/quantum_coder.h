// quantum_coder.h: the bit input of one Quantum block, the arithmetic decoder
// and the adaptive frequency models.
//
// The per-symbol operations are QUANTUM_INLINE here because the block loop runs them
// for every symbol of every block; the model set-up and the rescale, which run
// rarely, live in quantum_coder.cpp.  Everything works on the caller's
// QuantumCoder (and the model it is given) and touches nothing else.
//
// The results are those of the plain algorithm (bits fetched one at a time,
// a linear search from entry 0, one renormalisation shift per step, +8 on
// each entry up to the decoded one); the code below gets them in fewer steps:
// bits come from a 64-bit buffer, the search and the update go a lane group
// of eight entries at a time, the divisions by the model total are exact
// multiplications, renormalisation shifts whole runs at once, and the block
// loop carries the registers as low, range and offset (QuantumInterval).
#ifndef ORBIVANE_CODECS_QUANTUM_QUANTUM_CODER_H_
#define ORBIVANE_CODECS_QUANTUM_QUANTUM_CODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>  // the lane-group search and update
#endif

#include "codecs/quantum/quantum_state.h"

// The block loop inlines all of the per-symbol code so that the coder record
// stays in registers.
#if defined(__GNUC__)
#define QUANTUM_INLINE inline __attribute__((always_inline))
#else
#define QUANTUM_INLINE inline
#endif
// The lane-group loops have fixed trip counts; unrolled, they cost no branch.
#if defined(__clang__)
#define QUANTUM_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define QUANTUM_UNROLL _Pragma("GCC unroll 8")
#else
#define QUANTUM_UNROLL
#endif

// Sets `model` to `count` symbols (1 to 64), each of frequency 1, in
// ascending order.
void QuantumModelInit(QuantumModel* model, int32_t count);

// Halves the model's frequencies, or every 50th time (and the 4th time after
// initialisation) rebuilds it sorted by decreasing frequency.
void QuantumModelRescale(QuantumModel* model);

// Points the bit input at a block of `length` bytes.
QUANTUM_INLINE void QuantumInputStart(QuantumCoder* c, const uint8_t* input, uint32_t length) {
  c->inputStart = input;
  c->inputNext = input;
  c->inputLeft = length;
  c->bitBuffer = 0;
  c->bitsLeft = 0;
  c->padBits = 0;
  c->inputOverrun = 0;
}

// Bits of the block consumed so far (overrun bits included).
QUANTUM_INLINE uint64_t QuantumBitsConsumed(const QuantumCoder* c) {
  return static_cast<uint64_t>(c->inputNext - c->inputStart) * 8 + c->padBits - c->bitsLeft;
}

// Fills bitBuffer to at least 57 bits; past the block's end with zeros, which
// padBits counts.  Bits below the valid ones stay 0.
QUANTUM_INLINE void QuantumRefill(QuantumCoder* c) {
  if (c->inputLeft >= 8) {
    // Eight bytes in one load; only the whole bytes that fit are kept (none
    // when 57 or more bits are there already).
    uint64_t word;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(&word, c->inputNext, 8);
    word = __builtin_bswap64(word);
#else
    word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | c->inputNext[i];
#endif
    const uint32_t take = (63 - c->bitsLeft) >> 3;
    const uint32_t filled = c->bitsLeft + take * 8;
    c->bitBuffer |= (word >> c->bitsLeft) & (~uint64_t{0} << (64 - filled));
    c->bitsLeft = filled;
    c->inputNext += take;
    c->inputLeft -= take;
    return;
  }
  while (c->bitsLeft <= 56) {
    uint64_t byte = 0;
    if (c->inputLeft != 0) {
      byte = *c->inputNext++;
      --c->inputLeft;
    } else {
      c->padBits += 8;
    }
    c->bitBuffer |= byte << (56 - c->bitsLeft);
    c->bitsLeft += 8;
  }
}

// Takes `count` bits (0 to 32) that are already in bitBuffer (count <=
// bitsLeft), the first most significant, without noting an overrun.  Once a
// read has reached the zeros past the block's end, bitsLeft < padBits stays
// true (a refill adds as many bits as padding), so the block loop notes it
// once per step.
QUANTUM_INLINE uint32_t QuantumShiftBits(QuantumCoder* c, uint32_t count) {
  // Two shifts, so that a count of 0 gives 0.
  const uint32_t value = static_cast<uint32_t>((c->bitBuffer >> (63 - count)) >> 1);
  c->bitBuffer <<= count;
  c->bitsLeft -= count;
  return value;
}

// Whether a read has reached past the block's end.
QUANTUM_INLINE bool QuantumPastEnd(const QuantumCoder* c) {
  return c->bitsLeft < c->padBits;
}

// As QuantumShiftBits; reading into the zeros past the block's end sets
// inputOverrun.
QUANTUM_INLINE uint32_t QuantumTakeReadyBits(QuantumCoder* c, uint32_t count) {
  const uint32_t value = QuantumShiftBits(c, count);
  c->inputOverrun |= static_cast<uint32_t>(QuantumPastEnd(c));
  return value;
}

// As QuantumTakeReadyBits, for any count up to 32.
QUANTUM_INLINE uint32_t QuantumTakeBits(QuantumCoder* c, uint32_t count) {
  if (c->bitsLeft < count) QuantumRefill(c);
  return QuantumTakeReadyBits(c, count);
}

// Returns the block's next bit, most significant first within each byte.
// Past the block's last byte it returns 0 and sets inputOverrun.
QUANTUM_INLINE uint32_t QuantumNextBit(QuantumCoder* c) {
  return QuantumTakeBits(c, 1);
}

// Returns `count` (0 to 19) raw bits, the first read most significant.  No
// bit is consumed for count 0.  (The block loop reads raw bits with
// QuantumShiftBits: the refill before the symbol before them left enough.)
QUANTUM_INLINE uint32_t QuantumReadBits(QuantumCoder* c, uint32_t count) {
  return QuantumTakeBits(c, count);
}

// Starts the arithmetic decoder at the next byte boundary of the block: its
// next 16 bits become `code`.
QUANTUM_INLINE void QuantumCoderStart(QuantumCoder* c) {
  // Only whole bytes enter the buffer, so the part of a byte already begun
  // is bitsLeft mod 8 bits.
  const uint32_t partial = c->bitsLeft & 7;
  if (partial != 0) QuantumTakeBits(c, partial);
  c->code = QuantumTakeBits(c, 16);
  c->low = 0;
  c->high = 0xFFFF;
}

// The arithmetic decoder's registers in the form the block loop keeps them
// across symbols: `low` as QuantumCoder::low, range = high - low + 1 and
// offset = code - low.  Narrowing and renormalising keep differences (every
// register moves by the same shifts, and the underflow step subtracts the
// same amount from all three), so the next symbol's range and offset come
// straight out of this one's narrowed interval, and `low`, which only the
// renormalisation needs, leaves the path from one symbol to the next.
//
// The range is also kept as the width of the last narrowed interval and the
// renormalisation's shift count (range = width << shift): the width is known
// before the shift count, so the products of the next search with the width
// can be formed while the renormalisation is still being worked out.
struct QuantumInterval {
  uint32_t low;     // below 0x8000 after every renormalisation
  uint32_t offset;  // below range
  uint32_t width;   // range >> shift; range is 16386 to 65536
  uint32_t shift;   // 0 to 14
};

QUANTUM_INLINE QuantumInterval QuantumIntervalOf(const QuantumCoder* c) {
  return QuantumInterval{c->low, c->code - c->low, c->high - c->low + 1u, 0};
}

QUANTUM_INLINE void QuantumStoreInterval(QuantumCoder* c, const QuantumInterval& r) {
  c->low = r.low;
  c->high = r.low + (r.width << r.shift) - 1u;
  c->code = r.low + r.offset;
}

// The number of entries whose cumFreq exceeds `scaled / range` (below the
// total), given as `bound` = scaled >> shift and the width = range >> shift
// for QuantumInterval's shift count, or for 0 (the range and scaled
// themselves): k + 1 for the decoded entry k.  cumFreq strictly
// decreases and is 0 from the terminator on, and entry 0 exceeds any such
// target, so these entries are a prefix.  An entry exceeds the target exactly
// when cumFreq * range > scaled, that is when cumFreq * width > bound (for
// whole numbers, x * 2^shift > scaled exactly when x > scaled >> shift), which
// the SSE2 build tests for whole lane groups of the models searched over
// fewer than 64 lanes instead of dividing; the products with the width do
// not wait for the shift.  `Lanes` (16, 32, 48 or 64) covers the model's
// entries and, below 64, its terminator.  The count is returned
// pointer-sized so that the caller's loads of entries k and k + 1 need no
// further arithmetic.
template <int Lanes>
QUANTUM_INLINE size_t QuantumCountAbove(const QuantumModel* model, uint32_t width, uint32_t bound) {
  static_assert(Lanes % 16 == 0 && Lanes <= 64, "whole pairs of lane groups");
#if defined(__SSE2__)
  // One mask bit per entry above the target; no branch depends on the
  // symbol.
  uint64_t mask = 0;
  const __m128i* group = reinterpret_cast<const __m128i*>(model->cumFreq);
  if constexpr (Lanes == 64) {
    // The 64 entries of a literal model take twice the lane groups of the
    // others; there the one division and 16-bit compares cost less than the
    // products: target = bound / width (= scaled / range).
    const __m128i t = _mm_set1_epi16(static_cast<int16_t>(bound / width));
    QUANTUM_UNROLL
    for (int p = 0; p < Lanes / 16; ++p) {
      const __m128i a = _mm_cmpgt_epi16(_mm_load_si128(group + 2 * p), t);
      const __m128i b = _mm_cmpgt_epi16(_mm_load_si128(group + 2 * p + 1), t);
      mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))))
              << (16 * p);
    }
  } else {
    // The products in 32-bit lanes from one multiply-add per four entries:
    // with the entries paired as (4 * cumFreq, cumFreq) and the width as
    // (width >> 2, width & 3), each pair gives cumFreq * width.  4 * cumFreq
    // <= 15232 and width >> 2 <= 16384 are signed 16-bit values, and every
    // product is below 2^28.
    const __m128i factors =
        _mm_set1_epi32(static_cast<int32_t>((width >> 2) | ((width & 3u) << 16)));
    const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(bound));
    const auto above = [&](int g) {
      const __m128i cum = _mm_load_si128(group + g);
      const __m128i cum4 = _mm_slli_epi16(cum, 2);
      const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(cum4, cum), factors);
      const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(cum4, cum), factors);
      return _mm_packs_epi32(_mm_cmpgt_epi32(lo, limit), _mm_cmpgt_epi32(hi, limit));
    };
    QUANTUM_UNROLL
    for (int p = 0; p < Lanes / 16; ++p) {
      mask |= static_cast<uint64_t>(static_cast<uint32_t>(
                  _mm_movemask_epi8(_mm_packs_epi16(above(2 * p), above(2 * p + 1)))))
              << (16 * p);
    }
  }
  // All 64 above: the 64th symbol (its terminator lies beyond the lanes).
  if (Lanes == 64 && mask == ~uint64_t{0}) return 64;
  return static_cast<size_t>(__builtin_ctzll(~mask));
#else
  const uint32_t target = bound / width;
  const int16_t* cum = model->cumFreq;
  size_t n = 1;
  while (cum[n] > static_cast<int32_t>(target)) ++n;
  return n;
#endif
}

#if defined(__SSE2__)
// 64 steps then 64 zeros: the eight lanes from index 64 - n + i hold the
// step exactly for those of entries i to i + 7 that are below n.
struct QuantumStepRamp {
  alignas(16) int16_t lane[2 * kQuantumMaxModelEntries];
};
constexpr QuantumStepRamp QuantumMakeStepRamp() {
  QuantumStepRamp r{};
  for (int32_t i = 0; i < kQuantumMaxModelEntries; ++i)
    r.lane[i] = static_cast<int16_t>(kQuantumFrequencyStep);
  return r;
}
inline constexpr QuantumStepRamp kQuantumStepRamp = QuantumMakeStepRamp();
#endif

// Adds 8 to cumFreq of the first n entries (0..k), which keeps the
// cumulative form.  `Lanes` (8 to 64) covers them.  The steps are loaded for
// n rather than kept from the search, so that no lane mask stays live across
// the renormalisation.
template <int Lanes>
QUANTUM_INLINE void QuantumRaiseEntries(QuantumModel* model, size_t n) {
#if defined(__SSE2__)
  __m128i* group = reinterpret_cast<__m128i*>(model->cumFreq);
  const int16_t* steps = kQuantumStepRamp.lane + (kQuantumMaxModelEntries - n);
  QUANTUM_UNROLL
  for (int g = 0; g < Lanes / kQuantumLanes; ++g)
    _mm_store_si128(group + g, _mm_add_epi16(_mm_load_si128(group + g),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                 steps + g * kQuantumLanes))));
#else
  for (size_t i = 0; i < n; ++i)
    model->cumFreq[i] = static_cast<int16_t>(model->cumFreq[i] + kQuantumFrequencyStep);
#endif
}

// Decodes one symbol with `model`, narrows and renormalises the interval, and
// updates (and if need be rescales) the model.  The model's total is at most
// 3800 and the interval is as QuantumInterval says, as every earlier call
// leaves it; so for any input the result is a symbol of the model, every
// divisor is at least 1 and no product reaches 2^32.  `Lanes` is 8 for a
// model of at most 7 entries, otherwise as for QuantumCountAbove; 64 serves
// any model.
//
// The block loop's variant: Refill false skips the refill when the caller
// knows that enough bits are buffered, and Check false leaves noting an
// overrun to the caller (QuantumPastEnd).
//
// The code is laid out for the chain from one symbol's interval to the
// next, which no two symbols can overlap: the search needs the offset, the
// narrowing needs the entry found, the renormalisation needs the narrowed
// bounds.  What depends only on the model, the width or the range (the
// total, its reciprocal, range / total, the products of the searches) is
// ready before the scaled offset is.
template <int Lanes, bool Refill = true, bool Check = true>
QUANTUM_INLINE int32_t QuantumDecodeIn(QuantumCoder* c, QuantumInterval* r, QuantumModel* model) {
  const int16_t* cum = model->cumFreq;
  const uint32_t total = static_cast<uint16_t>(cum[0]);
  // range is ready with the offset, one shift after the count; the width
  // before the count.
  const uint32_t range = r->width << r->shift;
  // range / total as a fixed-point factor: x * range / total for x <= total
  // is (x * scale) >> kQuantumReciprocalShift, the same product as
  // (x * range) * reciprocal, which kQuantumReciprocals makes exact.
  const uint64_t scale = uint64_t{range} * kQuantumReciprocals.value[total];
  // target = scaled / range, with scaled = (offset + 1) * total - 1.  An
  // entry lies above target exactly when cumFreq * range > scaled, so the
  // models are searched with multiplications instead of the division: a
  // small one with a few independent ones (the products ready with the
  // scaled offset), the ones of 32 and 48 lanes a lane group at a time with
  // the products of the width and scaled >> shift (see QuantumCountAbove).
  // The literal models are searched with the one division and 16-bit
  // compares.
  const uint32_t scaled = r->offset * total + (total - 1u);
  size_t n;  // entries above the target: the decoded entry is n - 1
  if constexpr (Lanes == 8) {
    // Entry 7 is the terminator or beyond it: never above.
    const auto over = [&](int j) {
      return static_cast<uint32_t>(static_cast<uint32_t>(cum[j]) * range > scaled);
    };
    n = 1u + over(1) + over(2) + over(3) + over(4) + over(5) + over(6);
  } else {
#if defined(__SSE2__)
    constexpr bool kApart = Lanes != 64;
#else
    constexpr bool kApart = false;
#endif
    if constexpr (kApart)
      n = QuantumCountAbove<Lanes>(model, r->width, scaled >> r->shift);
    else
      n = QuantumCountAbove<Lanes>(model, range, scaled);
  }
  // 57 bits cover this symbol's renormalisation (at most 15) and the raw
  // bits read before the next symbol (at most 19).  Refilling every time,
  // rather than when bits run short, keeps the branch predictable.
  if constexpr (Refill) QuantumRefill(c);
  const int32_t symbol = model->symbol[n - 1];

  const uint32_t hiScaled =
      static_cast<uint32_t>((static_cast<uint16_t>(cum[n - 1]) * scale) >> kQuantumReciprocalShift);
  const uint32_t loScaled =
      static_cast<uint32_t>((static_cast<uint16_t>(cum[n]) * scale) >> kQuantumReciprocalShift);
  // Neither wraps: hiScaled <= range.
  const uint32_t newLow = r->low + loScaled;
  const uint32_t newHigh = r->low + hiScaled - 1u;

  // Renormalise.  While the top bits of low and high agree they shift out;
  // then, while low is in the second quarter and high in the third, the
  // underflow step removes their second bits.  The first run ends at the
  // highest bit d where they differ (low has 0 there, high 1); the second
  // takes the bits below d where low has 1 and high 0, and ends at the first
  // bit below d of `kept` = NOT (low AND NOT high).  newHigh - newLow >= 3,
  // so they differ and not every bit below d is an underflow bit: `differ`
  // and `kept` are non-zero.  shifts = 14 - (that bit's index).
  const uint32_t differ = newLow ^ newHigh;
  const uint32_t belowD = 0x7FFFFFFFu >> __builtin_clz(differ);
  const uint32_t kept = ~(newLow & ~newHigh) & belowD;
  const uint32_t lead = static_cast<uint32_t>(__builtin_clz(kept));  // 17 to 31
  const uint32_t shifts = lead - 17u;
  const uint32_t keep = 33u - lead;  // 16 - shifts: the offset, below 2^16, shifts right
  // The next 16 input bits, of which the shifts take the first.
  const uint32_t next16 = static_cast<uint32_t>(c->bitBuffer >> 48);
  c->bitBuffer <<= shifts;
  c->bitsLeft -= shifts;
  if constexpr (Check) c->inputOverrun |= static_cast<uint32_t>(QuantumPastEnd(c));
  // Each register shifts left by `shifts` (code taking in the input bits);
  // an underflow run subtracts the same from all three.  So the differences
  // scale and the new range and offset follow from the narrowed ones.  The
  // new low has bit 15 clear: it is low's bit d without an underflow run,
  // and the underflow step clears it.
  r->width = hiScaled - loScaled;
  r->shift = shifts;
  r->offset = (((r->offset - loScaled) << 16) | next16) >> keep;
  r->low = (newLow << shifts) & 0x7FFFu;

  QuantumRaiseEntries<Lanes>(model, n);
  if (static_cast<uint32_t>(model->cumFreq[0]) > kQuantumModelLimit) QuantumModelRescale(model);
  return symbol;
}

// As QuantumDecodeIn, on the coder's registers.
template <int Lanes, bool Refill = true, bool Check = true>
QUANTUM_INLINE int32_t QuantumDecodeSymbolIn(QuantumCoder* c, QuantumModel* model) {
  QuantumInterval r = QuantumIntervalOf(c);
  const int32_t symbol = QuantumDecodeIn<Lanes, Refill, Check>(c, &r, model);
  QuantumStoreInterval(c, r);
  return symbol;
}

QUANTUM_INLINE int32_t QuantumDecodeSymbol(QuantumCoder* c, QuantumModel* model) {
  return QuantumDecodeSymbolIn<64>(c, model);
}

#endif  // ORBIVANE_CODECS_QUANTUM_QUANTUM_CODER_H_
