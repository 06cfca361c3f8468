// checksum.cpp: the CFDATA checksum as the writer computes it.
//
// Written from the format's rule alone, apart from the decoder's own
// checksum, so that a mistake in one is caught by the other.  Pure
// computation; touches nothing else.
#include <vector>

#include "cab/format.h"
#include "writer/cab_writer.h"

namespace cabwriter {

uint32_t Checksum(const uint8_t* data, size_t size, uint32_t seed) {
  uint32_t value = seed;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) value ^= cabfmt::GetU32(data + i);
  // The bytes after the last whole word count in the opposite order: the
  // first of them lands in the highest position.
  uint32_t tail = 0;
  for (; i < size; ++i) tail = (tail << 8) | data[i];
  return value ^ tail;
}

uint32_t DataBlockCsum(uint16_t cbData, uint16_t cbUncomp, const uint8_t* reserve,
                       size_t reserveSize, const uint8_t* data) {
  std::vector<uint8_t> fields(4 + reserveSize);
  cabfmt::PutU16(fields.data(), cbData);
  cabfmt::PutU16(fields.data() + 2, cbUncomp);
  for (size_t i = 0; i < reserveSize; ++i) fields[4 + i] = reserve[i];
  uint32_t c = Checksum(data, cbData, 0);
  return Checksum(fields.data(), fields.size(), c);
}

}  // namespace cabwriter
