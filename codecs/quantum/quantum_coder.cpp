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
    // already halved successor and stays strictly above it.
    for (int32_t k = n - 1; k >= 0; --k) {
      cum[k] = static_cast<int16_t>(cum[k] >> 1);
      if (cum[k] <= cum[k + 1]) cum[k] = static_cast<int16_t>(cum[k + 1] + 1);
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
  for (int32_t i = 0; i + 1 < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      if (cum[j] > cum[i]) {
        const int16_t f = cum[i];
        cum[i] = cum[j];
        cum[j] = f;
        const uint8_t v = symbol[i];
        symbol[i] = symbol[j];
        symbol[j] = v;
      }
    }
  }
  for (int32_t k = n - 1; k >= 0; --k) cum[k] = static_cast<int16_t>(cum[k] + cum[k + 1]);
}
