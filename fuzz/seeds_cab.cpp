// seeds_cab.cpp: writes the seed corpora of fuzz_cab_copy, fuzz_orbicab_jobs and
// fuzz_archive.
//
//   seeds_cab DIR
//
// Makes cabinets and cabinet sets with the cabinet writer (stored and MSZIP
// folders, several folders, reserve areas, empty files, sets of three with
// split blocks, blocks without checksums, and Quantum and LZX folders once
// the writer has their encoders) and writes each, framed as cab_set_frame.h
// says, to DIR/fuzz_cab_copy/NAME, DIR/fuzz_orbicab_jobs/NAME and
// DIR/fuzz_archive/NAME.  Writes nothing else.  Exit status 0, or 1 when a file cannot be written.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "writer/cab_writer.h"

namespace {

using cabwriter::CabinetOptions;
using cabwriter::FileEntry;
using cabwriter::FolderEntry;
using cabwriter::Method;
using fuzzsupport::Bytes;
using fuzzsupport::Noise;

constexpr fuzzsupport::Words Wordy{{"orbit ", "vane ", "cabinet ", "folder ", "\r\n", "0x1F "}};

FileEntry File(const std::string& name, Bytes data, uint16_t attribs = 0x20) {
  FileEntry f;
  f.name = name;
  f.data = std::move(data);
  f.attribs = attribs;
  return f;
}

FolderEntry Folder(const std::string& method, std::vector<FileEntry> files) {
  FolderEntry f;
  f.method = Method::Parse(method);
  f.files = std::move(files);
  return f;
}

// Seeds of fuzz_cab_copy, each a set of cabinets framed with its control
// byte.
struct Seeds {
  fuzzsupport::Seeds files;

  void Put(const std::string& name, uint8_t control,
           const std::vector<cabwriter::CabinetImage>& images) {
    files.Put("fuzz_cab_copy", name, fuzzsupport::CabinetFrame(control, images));
    // The same sets hold one job to four.
    files.Put("fuzz_orbicab_jobs", name, fuzzsupport::CabinetFrame(control, images));
    // And the archive API, which takes them as one file holding cabinets.
    files.Put("fuzz_archive", name, fuzzsupport::CabinetFrame(control, images));
  }

  // A set of exactly three cabinets: the smallest size limit (in steps) that
  // gives three.
  void PutSet(const std::string& name, uint8_t control, const std::vector<FolderEntry>& folders,
              const CabinetOptions& options) {
    std::vector<cabwriter::CabinetImage> images;
    if (fuzzsupport::WriteSmallSet(folders, options, &images)) Put(name, control, images);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Seeds s;
  if (!s.files.Start(argc, argv, "seeds_cab", {"fuzz_cab_copy", "fuzz_orbicab_jobs", "fuzz_archive"})) return 2;
  const std::string dir = s.files.dir + "/fuzz_cab_copy";

  CabinetOptions plain;
  s.Put("stored_one", 0,
        cabwriter::WriteCabinets({Folder("none", {File("a.txt", Wordy(300, 1))})}, plain));
  s.Put("mszip_files", 0x01,
        cabwriter::WriteCabinets(
            {Folder("mszip", {File("Orbivane.scr", Wordy(40000, 2), 0x21), File("empty", {}),
                              File("dir\\b.bin", Noise(700, 3), 0x60)})},
            plain));
  s.Put("empty_cabinet", 0, cabwriter::WriteCabinets({}, plain));

  CabinetOptions reserves;
  reserves.headerReserve = Noise(20, 4);
  reserves.folderReserveSize = 3;
  reserves.dataReserveSize = 5;
  reserves.dataReserve = {1, 2, 3, 4, 5};
  std::vector<FolderEntry> twoFolders = {
      Folder("none", {File("one", Wordy(5000, 5)), File("two", Wordy(100, 6))}),
      Folder("mszip", {File("three", Wordy(9000, 7)), File("four", Noise(300, 8))})};
  twoFolders[0].reserve = {0xAA, 0xBB, 0xCC};
  s.Put("reserves_two_folders", 0x03, cabwriter::WriteCabinets(twoFolders, reserves));

  CabinetOptions unchecked;
  unchecked.checksums = false;
  s.Put("no_checksums", 0x10, cabwriter::WriteCabinets(twoFolders, unchecked));

  CabinetOptions named;
  named.prevCabinet = "before.cab";
  named.prevDisk = "Disk 0";
  named.nextCabinet = "after.cab";
  named.nextDisk = "Disk 2";
  s.Put("names_single", 0x04,
        cabwriter::WriteCabinets({Folder("mszip", {File("x", Wordy(2000, 9))})}, named));

  // Sets of three: one file across all three, several files and folders.
  CabinetOptions set;
  s.PutSet("set_stored_span", 0, {Folder("none", {File("span.bin", Wordy(3000, 10))})}, set);
  s.PutSet("set_mszip_span", 0x01, {Folder("mszip", {File("span.bin", Noise(5000, 11))})}, set);
  std::vector<FolderEntry> mixed = {
      Folder("mszip", {File("m1", Noise(1500, 12)), File("m2", {}), File("m3", Noise(1200, 13))}),
      Folder("none", {File("s1", Wordy(1000, 14)), File("s2", Wordy(900, 15))})};
  s.PutSet("set_mixed", 0x02, mixed, set);
  CabinetOptions setReserves = reserves;
  setReserves.headerReserve = Noise(4, 16);
  s.PutSet("set_reserves", 0x09, mixed, setReserves);

  // Quantum and LZX folders, once the writer can make them.
  for (const char* method : {"quantum:10", "quantum:21", "lzx:15", "lzx:21"}) {
    std::string m = method;
    std::string base = m.substr(0, m.find(':')) + "_" + m.substr(m.find(':') + 1);
    try {
      s.Put(base, 0x01,
            cabwriter::WriteCabinets(
                {Folder(m, {File("q1", Wordy(40000, 17)), File("q2", Noise(900, 18))})}, plain));
      s.PutSet("set_" + base, 0, {Folder(m, {File("span", Noise(4000, 19))})}, set);
    } catch (const std::invalid_argument&) {
      // Not supported by this writer yet.
    }
  }

  std::printf("seeds_cab: %d seeds in %s\n", s.files.written, dir.c_str());
  return s.files.failed ? 1 : 0;
}
