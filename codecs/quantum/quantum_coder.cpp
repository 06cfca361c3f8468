// quantum_coder.cpp: set-up and rescaling of the Quantum adaptive models.
//
// The per-symbol decoder is inline in quantum_coder.h; this file holds what
// runs once per model initialisation or once in a few hundred symbols.  It
// touches only the model it is given.
#include "codecs/quantum/quantum_coder.h"

void QuantumModelInit(QuantumModel* model, int32_t count) {
  model->entries = count;
  model->rescalesLeft = kQuantumFirstRescales;
  for (int32_t k = 0; k < kQuantumModelSlots; ++k) {
    model->cumFreq[k] = static_cast<int16_t>(k <= count ? count - k : 0);
    model->symbol[k] = static_cast<uint8_t>(k <= count ? k : 0);
  }
}

void QuantumModelRescale(QuantumModel* model) {
  int16_t* cum = model->cumFreq;
  uint8_t* symbol = model->symbol;
  const int32_t n = model->entries;
  if (--model->rescalesLeft != 0) {
    // Halve in place from the end, so that each entry is compared with its
    // already halved successor and stays strictly above it.  The successor
    // is carried in a register rather than read back from the entry just
    // stored.
    int32_t next = cum[n];
    for (int32_t k = n - 1; k >= 0; --k) {
      int32_t half = cum[k] >> 1;
      if (half <= next) half = next + 1;
      cum[k] = static_cast<int16_t>(half);
      next = half;
    }
    return;
  }

  model->rescalesLeft = kQuantumRebuildInterval;
  // To halved plain frequencies; going upward reads each successor while it
  // is still cumulative.
  for (int32_t k = 0; k < n; ++k) cum[k] = static_cast<int16_t>((cum[k] - cum[k + 1] + 1) >> 1);
  // Exchange sort by decreasing frequency; the order of equal frequencies
  // comes out of this exact swap pattern, so it must not be replaced by
  // another sort.
  // Entry i is kept in registers while it is compared with every later one,
  // and each exchange is made with selects rather than a branch that no
  // predictor gets right.
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t top = cum[i];
    uint32_t topSymbol = symbol[i];
    for (int32_t j = i + 1; j < n; ++j) {
      const int32_t f = cum[j];
      const uint32_t v = symbol[j];
      const bool swap = f > top;
      cum[j] = static_cast<int16_t>(swap ? top : f);
      symbol[j] = static_cast<uint8_t>(swap ? topSymbol : v);
      top = swap ? f : top;
      topSymbol = swap ? v : topSymbol;
    }
    cum[i] = static_cast<int16_t>(top);
    symbol[i] = static_cast<uint8_t>(topSymbol);
  }
  for (int32_t k = n - 1; k >= 0; --k) cum[k] = static_cast<int16_t>(cum[k] + cum[k + 1]);
}
