// continued_folder_set.cpp: the set of continued_folder_set.h, and the
// MSZIP blocks it is made of.
#include "tests/support/continued_folder_set.h"

#include <stdexcept>

#include "tests/support/deflate_bits.h"

namespace continuedset {
namespace {

using deflatebits::BitWriter;

// Index l stands for Deflate length code 257 + l: a match takes the last entry whose base is not
// above its length, and sends the rest in kLengthExtra[l] bits. Length 242 gives l = 27 (base 227)
// and 15 in 5 extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by distance code. The extra bits follow from the index, none below 4 and then d / 2 - 1:
// distance 1000 is code 19 (base 769) with 231 in 8 bits.
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// A fixed-Huffman literal/length code.
void LiteralLength(BitWriter& w, uint32_t symbol) {
  // The four ranges are Deflate's fixed code, which needs no table in the stream. End of block,
  // 256, becomes seven zero bits.
  if (symbol < 144)
    w.PutCode(0x30 + symbol, 8);
  else if (symbol < 256)
    w.PutCode(0x190 + symbol - 144, 9);
  else if (symbol < 280)
    w.PutCode(symbol - 256, 7);
  else
    w.PutCode(0xC0 + symbol - 280, 8);
}

rawcab::Block Mszip(const std::vector<uint8_t>& data, size_t cbUncomp) {
  rawcab::Block b;
  b.data = data;
  b.cbUncomp = static_cast<uint16_t>(cbUncomp);
  return b;
}

rawcab::File Entry(const std::string& name, size_t size, size_t offset, uint16_t iFolder) {
  return rawcab::FileAt(name, size, offset, iFolder);
}

}  // namespace

std::vector<uint8_t> MszipStored(const std::vector<uint8_t>& bytes) {
  // The limit is MSZIP's block size, and it also keeps the length within the 16-bit field below.
  if (bytes.size() > 32768) throw std::invalid_argument("a stored block of more than 32768");
  std::vector<uint8_t> out{'C', 'K', 0x01};  // final, stored
  uint16_t length = static_cast<uint16_t>(bytes.size());
  // A stored block gives its length low byte first, then the complement: 32768 is written 00 80 FF
  // 7F.
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(~length));
  out.push_back(static_cast<uint8_t>(~length >> 8));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::vector<uint8_t> MszipCopies(uint32_t size, uint32_t distance, std::vector<uint8_t>& folder) {
  // No match is shorter than 3, and a distance beyond the folder's bytes would have nothing to
  // copy.
  if (size < 3 || distance < 1 || distance > 32768 || distance > folder.size())
    throw std::invalid_argument("no such block");
  BitWriter w({'C', 'K'});
  w.Put(1, 1);  // final
  w.Put(1, 2);  // fixed Huffman
  // Searching down from the last code finds the largest base that fits; it stops at 0 at the
  // latest, as that base is 1 and distance is at least 1.
  int d = 29;
  while (kDistanceBase[d] > distance) --d;
  for (uint32_t left = size; left != 0;) {
    // No match is shorter than 3, so none may leave fewer behind.
    uint32_t length = left < 258 ? left : 258;
    // For a size of 32768, 126 matches of 258 leave 260. Another 258 would leave 2, so this one
    // takes 257 and the last takes 3.
    if (left - length != 0 && left - length < 3) length = left - 3;
    int l = 28;
    while (kLengthBase[l] > length) --l;
    LiteralLength(w, 257 + l);
    w.Put(length - kLengthBase[l], kLengthExtra[l]);
    w.PutCode(static_cast<uint32_t>(d), 5);
    w.Put(distance - kDistanceBase[d], d < 4 ? 0 : d / 2 - 1);
    // Appending byte by byte moves the source along with the end, so a distance shorter than the
    // length repeats bytes just written, as a decoder does.
    for (uint32_t i = 0; i < length; ++i) folder.push_back(folder[folder.size() - distance]);
    left -= length;
  }
  LiteralLength(w, 256);
  return w.Finish();
}

// The reference points into `files`, so it lasts only as long as the set and that vector stay
// unchanged.
const std::vector<uint8_t>& Set::Bytes(const std::string& name) const {
  for (const auto& [fileName, bytes] : files)
    if (fileName == name) return bytes;
  throw std::invalid_argument("no file " + name + " in the set");
}

Set Make(bool third, const std::string& stem) {
  Set set;
  const size_t count = third ? 3 : 2;
  for (size_t k = 0; k < count; ++k) set.names.push_back(stem + std::to_string(k + 1) + ".cab");
  set.cabinets.resize(count);
  for (size_t k = 0; k < count; ++k) {
    rawcab::Cabinet& c = set.cabinets[k];
    c.setID = 0x2468;
    c.iCabinet = static_cast<uint16_t>(k);
    // Disk names count from 1 while k counts from 0: the middle cabinet, k = 1, names "Disk 1"
    // before it and "Disk 3" after.
    if (k > 0) c.prevCabinet = set.names[k - 1], c.prevDisk = "Disk " + std::to_string(k);
    if (k + 1 < count)
      c.nextCabinet = set.names[k + 1], c.nextDisk = "Disk " + std::to_string(k + 2);
  }

  // The continued folder: a full block stored, then copies reaching back
  // across the cabinet boundary: a short last block, or (with a third
  // cabinet) a full one and then a short one there.
  std::vector<uint8_t> joined = rawcab::Pattern(32768, 71);
  rawcab::Folder start;
  start.typeCompress = 1;
  start.blocks.push_back(Mszip(MszipStored(joined), joined.size()));
  rawcab::Folder middle;
  middle.typeCompress = 1;
  uint32_t middleSize = third ? 32768 : 774;
  // MszipCopies extends `joined`, so the blocks must be built in folder order. This one starts
  // copying at 32768 - 1000 = 31768, inside the first cabinet's block.
  middle.blocks.push_back(Mszip(MszipCopies(middleSize, 1000, joined), middleSize));
  rawcab::Folder last;
  if (third) {
    last.typeCompress = 1;
    // Starts copying at 65536 - 30000 = 35536, inside the second cabinet's block.
    last.blocks.push_back(Mszip(MszipCopies(500, 30000, joined), 500));
  }
  // Reads `joined` through a reference, so it is called only after every block has been added; the
  // range must lie within it.
  auto part = [&joined](size_t begin, size_t end) {
    return std::vector<uint8_t>(joined.begin() + begin, joined.begin() + end);
  };
  std::vector<uint8_t> f0 = rawcab::Pattern(300, 72);
  std::vector<uint8_t> other = rawcab::Pattern(200, 73);

  rawcab::Cabinet& one = set.cabinets[0];
  // The folder that goes on must be the last of its cabinet and the first of the next.
  one.folders = {rawcab::StoredFolder({f0}), start};
  // f1 is 232 bytes longer than the 32768-byte block here, so its end lies in the next cabinet.
  one.files = {Entry("f0", f0.size(), 0, 0), Entry("f1", 33000, 0, 0xFFFE)};
  rawcab::Cabinet& two = set.cabinets[1];
  two.folders = {middle};
  if (!third) {
    two.folders.push_back(rawcab::StoredFolder({other}));
    // Offsets count from the folder's start in the first cabinet, not from the part held here. f2
    // ends at 33000 + 542 = 33542, which is the full block plus 774.
    two.files = {Entry("f1", 33000, 0, 0xFFFD), Entry("f2", 542, 33000, 0),
                 Entry("f3", other.size(), 0, 1)};
    set.files = {{"f0", f0}, {"f1", part(0, 33000)}, {"f2", part(33000, 33542)}, {"f3", other}};
    return set;
  }
  // f4 starts at 40000, inside this cabinet's block, and ends at 66036: two full blocks and the
  // last 500 bytes.
  two.files = {Entry("f1", 33000, 0, 0xFFFD), Entry("f2", 7000, 33000, 0),
               Entry("f4", 26036, 40000, 0xFFFE)};
  rawcab::Cabinet& three = set.cabinets[2];
  three.folders = {last, rawcab::StoredFolder({other})};
  three.files = {Entry("f4", 26036, 40000, 0xFFFD), Entry("f5", other.size(), 0, 1)};
  set.files = {{"f0", f0},
               {"f1", part(0, 33000)},
               {"f2", part(33000, 40000)},
               {"f4", part(40000, 66036)},
               {"f5", other}};
  return set;
}

}  // namespace continuedset
