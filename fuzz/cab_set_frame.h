// cab_set_frame.h: the framing of a cabinet set in one fuzz input.
//
// Shared by fuzz_cab_copy (which takes inputs apart) and seeds_cab (which
// writes seeds in the same form).  An input is:
//
//   byte 0      control bits for the harness's callbacks (see fuzz_cab_copy)
//   then up to kMaxCabinets records, each
//     1 byte    name length N
//     N bytes   the cabinet's file name
//     4 bytes   little-endian length L of the cabinet
//     L bytes   the cabinet (cut short by the end of the input)
//
// Parsing stops at the end of the input or after kMaxCabinets records; a
// record cut short keeps what is there.  Header-only, host code.
#ifndef ORBIVANE_FUZZ_CAB_SET_FRAME_H_
#define ORBIVANE_FUZZ_CAB_SET_FRAME_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace cabfuzz {

constexpr size_t kMaxCabinets = 3;

struct FramedCabinet {
  std::string name;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct FramedSet {
  uint8_t control = 0;
  std::vector<FramedCabinet> cabinets;
};

inline FramedSet ParseFrame(const uint8_t* data, size_t size) {
  FramedSet set;
  if (size == 0) return set;
  set.control = data[0];
  size_t at = 1;
  while (at < size && set.cabinets.size() < kMaxCabinets) {
    FramedCabinet c;
    size_t nameLength = data[at++];
    if (nameLength > size - at) nameLength = size - at;
    c.name.assign(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength;
    uint32_t length = 0;
    for (int i = 0; i < 4 && at < size; ++i) length |= static_cast<uint32_t>(data[at++]) << (8 * i);
    if (length > size - at) length = static_cast<uint32_t>(size - at);
    c.data = data + at;
    c.size = length;
    at += length;
    set.cabinets.push_back(c);
  }
  return set;
}

inline std::vector<uint8_t> BuildFrame(
    uint8_t control, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& cabinets) {
  std::vector<uint8_t> out{control};
  for (const auto& [name, bytes] : cabinets) {
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bytes.size() >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace cabfuzz

#endif  // ORBIVANE_FUZZ_CAB_SET_FRAME_H_
