// raw_cab.h: a tiny assembler for hand-specified cabinets in tests.
//
// Unlike the writer, it decides nothing: every header field, file entry,
// folder and block is given by the test, and only the offsets (coffFiles,
// coffCabStart, cbCabinet) and, when asked, checksums are computed.  It lets
// engine tests build exact layouts (continued files, split blocks, odd
// reserves, wrong versions) independently of the writer's logic, so a writer
// mistake cannot hide a decoder mistake.
#ifndef ORBIVANE_TESTS_SUPPORT_RAW_CAB_H_
#define ORBIVANE_TESTS_SUPPORT_RAW_CAB_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace rawcab {

struct Block {
  std::vector<uint8_t> data;     // the compressed bytes as stored
  uint16_t cbUncomp = 0;         // as stored (0: first piece of a split block)
  std::vector<uint8_t> reserve;  // padded or cut to the cabinet's cbCFData
  bool checksum = true;          // compute csum; false stores 0
  std::optional<uint32_t> csum;  // explicit csum (overrides)
};

struct Folder {
  uint16_t typeCompress = 0;
  std::vector<uint8_t> reserve;  // padded or cut to cbCFFolder
  std::vector<Block> blocks;
  std::optional<uint16_t> cCFData;  // explicit block count (default: blocks.size())
};

struct File {
  std::string name;
  uint32_t cbFile = 0;
  uint32_t uoffFolderStart = 0;
  uint16_t iFolder = 0;
  uint16_t date = 0x5A21;
  uint16_t time = 0x6000;
  uint16_t attribs = 0x20;
};

struct Cabinet {
  uint16_t version = 0x0103;
  uint16_t setID = 0x4242;
  uint16_t iCabinet = 0;
  uint16_t extraFlags = 0;
  bool reserveField = false;  // write cbCFHeader/cbCFFolder/cbCFData
  std::vector<uint8_t> headerReserve;
  uint8_t cbCFFolder = 0;
  uint8_t cbCFData = 0;
  std::optional<std::string> prevCabinet, prevDisk;  // both set: PREV flag
  std::optional<std::string> nextCabinet, nextDisk;  // both set: NEXT flag
  std::vector<Folder> folders;
  std::vector<File> files;
  std::optional<uint16_t> cFiles;    // explicit count (default: files.size())
  std::optional<uint16_t> cFolders;  // explicit count (default: folders.size())
};

// The checksum rule of data blocks, written here on its own.
uint32_t Checksum(const uint8_t* bytes, size_t count, uint32_t seed);

std::vector<uint8_t> Assemble(const Cabinet& cabinet);

// A file entry of `size` bytes at `offset` in folder `iFolder`, with the
// default date and time.
File FileAt(const std::string& name, size_t size, size_t offset, uint16_t iFolder = 0,
            uint16_t attribs = 0x20);
// A stored block of `bytes` (cbUncomp = size).
Block StoredBlock(const std::vector<uint8_t>& bytes);
// Files laid end to end in one stored folder, blocks of at most 32768 bytes.
Folder StoredFolder(const std::vector<std::vector<uint8_t>>& contents);

std::vector<uint8_t> Bytes(const std::string& text);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

}  // namespace rawcab

#endif  // ORBIVANE_TESTS_SUPPORT_RAW_CAB_H_
