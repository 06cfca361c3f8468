// sample_data.h: file contents for the tests that pack files into cabinets
// and compare what comes out.
//
// Header only, pure computation: it touches nothing.
#ifndef ORBIVANE_TESTS_SUPPORT_SAMPLE_DATA_H_
#define ORBIVANE_TESTS_SUPPORT_SAMPLE_DATA_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace sampledata {

// `size` bytes, the same for the same `seed`: letters in runs with random
// bytes among them, so that the compressors have matches to find and
// literals to code, and files of different seeds differ throughout.
inline std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>((x >> 16) % 5 == 0 ? (x >> 8) : 'A' + (i / 17) % 26);
  }
  return out;
}

}  // namespace sampledata

#endif  // ORBIVANE_TESTS_SUPPORT_SAMPLE_DATA_H_
