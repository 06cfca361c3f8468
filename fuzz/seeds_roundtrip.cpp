// seeds_roundtrip.cpp: writes the seed corpus of fuzz_roundtrip.
//
//   seeds_roundtrip DIR
//
// Each seed is a roundtrip_frame.h input: every method (Quantum and LZX at
// their smallest and largest windows), several folders with mixed methods,
// reserves, empty files, the run-after-extraction attribute, no checksums,
// and sets whose cabinet size ranges from a few hundred bytes (blocks cut
// into many pieces) to a few tens of kilobytes.  Writes DIR/fuzz_roundtrip/NAME
// and nothing else.  Exit status 0, or 1 when a file cannot be written.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/roundtrip_frame.h"

namespace {

using fuzzsupport::Bytes;
using roundtrip::FileRecord;
using roundtrip::Record;

constexpr fuzzsupport::Words Wordy{{"orbit ", "vane ", "screen ", "saver ", "\r\n", "d3dx "}};

// A file that starts a folder of `method` (0 none, 1 MSZIP, 2 Quantum, 3 LZX)
// when `method` is not -1.
FileRecord File(int method, const std::string& name, Bytes data, uint8_t repeat = 0,
                uint8_t attribs = 0x20) {
  FileRecord f;
  f.layout = method < 0 ? 0 : static_cast<uint8_t>(roundtrip::kNewFolder | method);
  f.name = name;
  f.date = 0x5A21;
  f.time = 0x6000;
  f.attribs = attribs;
  f.repeat = repeat;
  f.data = std::move(data);
  return f;
}

Record Rec(uint8_t options, uint8_t window, uint16_t split, std::vector<FileRecord> files) {
  Record r;
  r.options = options;
  r.window = window;
  r.split = split;
  r.reserves = 0x35;
  r.setID = 0x42;
  r.files = std::move(files);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  fuzzsupport::Seeds s;
  if (!s.Start(argc, argv, "seeds_roundtrip", {"fuzz_roundtrip"})) return 2;
  auto put = [&](const std::string& name, const Record& r) {
    s.Put("fuzz_roundtrip", name, roundtrip::Serialize(r));
  };
  const uint8_t level9 = 0x90;

  // Every method on one cabinet; windows 0 and 11 give Quantum 10 and 21,
  // 0 and 6 give LZX 15 and 21.
  const struct {
    const char* name;
    int method;
    uint8_t window;
  } methods[] = {{"none", 0, 0},        {"mszip", 1, 0},  {"quantum_10", 2, 0},
                 {"quantum_21", 2, 11}, {"lzx_15", 3, 0}, {"lzx_21", 3, 6}};
  for (const auto& m : methods) {
    put(std::string("one_") + m.name,
        Rec(level9, m.window, 0,
            {File(m.method, "Orbivane.scr", Wordy(3000, 1), 20, 0x21), File(-1, "empty", {}),
             File(-1, "dir\\run.exe", fuzzsupport::Noise(700, 2), 0, 0x60)}));
    // A set with a cabinet of 64 + 400 bytes: blocks are cut into many
    // pieces, and a file crosses every cabinet.
    put(std::string("set_small_") + m.name,
        Rec(level9, m.window, 400, {File(m.method, "span.bin", fuzzsupport::Noise(5000, 3), 1)}));
    // A set of cabinets of 20 kB: blocks cut in two, files across cabinets.
    put(std::string("set_") + m.name,
        Rec(level9, m.window, 20000,
            {File(m.method, "a.bin", Wordy(5000, 11), 8), File(-1, "b.bin", Wordy(700, 12), 30),
             File(-1, "c.bin", fuzzsupport::Noise(3000, 13), 8)}));
  }
  // Several folders of mixed methods in a set, with every reserve.
  put("set_mixed_reserves",
      Rec(level9 | roundtrip::kHeaderReserve | roundtrip::kFolderReserve | roundtrip::kDataReserve,
          3, 6000,
          {File(1, "m1", Wordy(2000, 4), 10), File(-1, "m2", {}), File(3, "l1", Wordy(1500, 5), 8),
           File(2, "q1", fuzzsupport::Noise(1200, 6), 3), File(0, "s1", Wordy(900, 7), 2),
           File(-1, "s2", Wordy(100, 8))}));
  put("set_large_no_checksums",
      Rec(0x50 | roundtrip::kNoChecksums, 1, 12000,
          {File(1, "big", Wordy(4000, 9), 40), File(-1, "tail", Wordy(300, 10))}));
  put("no_files", Rec(0, 0, 0, {}));

  std::printf("seeds_roundtrip: %d seeds in %s/fuzz_roundtrip\n", s.written, s.dir.c_str());
  return s.failed ? 1 : 0;
}
