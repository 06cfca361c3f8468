// continued_folder_set.h: a hand-made cabinet set in which a later cabinet
// lists a file that begins there, in the folder continued from the cabinet
// before, under that folder's index (iFolder 0) rather than in a folder of
// its own: the way some writers list such files.
//
// The continued folder is MSZIP and its part in the later cabinet copies
// bytes from its part in the earlier one (matches reaching back into the
// previous block, a full one of 32768 bytes as MSZIP has them), so it
// decodes only when followed from its start: decoded from the later cabinet
// alone it is corrupt data.  Test-only; builds bytes
// in memory and touches nothing.
#ifndef ORBIVANE_TESTS_SUPPORT_CONTINUED_FOLDER_SET_H_
#define ORBIVANE_TESTS_SUPPORT_CONTINUED_FOLDER_SET_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/raw_cab.h"

namespace continuedset {

// Cabinet 1: folder 0 stored (file "f0"), folder 1 (MSZIP) begins with one
//   block; "f1" begins there and goes on (0xFFFE).
// Cabinet 2: folder 0 continues cabinet 1's folder 1 with one block; it
//   lists "f1" (0xFFFD) and "f2", which begins in it, with iFolder 0.  With
//   `third`, it is the cabinet's only folder and goes on into cabinet 3: it
//   also lists "f4", beginning in it and going on (0xFFFE), and cabinet 3
//   holds the folder's last block, lists "f4" (0xFFFD) and has a stored
//   folder 1 with "f5".  Without, cabinet 2 has a stored folder 1 with "f3".
// Names: "<stem>1.cab", "<stem>2.cab", "<stem>3.cab", each naming the next.
struct Set {
  std::vector<rawcab::Cabinet> cabinets;
  std::vector<std::string> names;
  // Every file's bytes, by name, and the files in the order a walk from the
  // first cabinet extracts them.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  const std::vector<uint8_t>& Bytes(const std::string& name) const;
};

Set Make(bool third, const std::string& stem = "part");

// An MSZIP block (with its "CK") holding `bytes` as one stored Deflate block.
std::vector<uint8_t> MszipStored(const std::vector<uint8_t>& bytes);
// An MSZIP block of `size` bytes (3 or more) made of fixed-Huffman matches
// at `distance` (1 to 32768), each byte a copy of the one `distance` before
// it: it needs `distance` bytes of history.  Appends the bytes it stands for
// to `folder`, the folder's bytes before it.
std::vector<uint8_t> MszipCopies(uint32_t size, uint32_t distance, std::vector<uint8_t>& folder);

}  // namespace continuedset

#endif  // ORBIVANE_TESTS_SUPPORT_CONTINUED_FOLDER_SET_H_
