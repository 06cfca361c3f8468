// format.h: record layouts and constants of the cabinet file format.
//
// Shared by the decoder and the writer.  It holds only facts of the format
// (offsets, sizes, flag values) and little-endian accessors, never decoding
// logic, so that a mistake in one side's logic cannot hide the same mistake
// in the other.
#ifndef ORBIVANE_CAB_FORMAT_H_
#define ORBIVANE_CAB_FORMAT_H_

#include <stdint.h>

namespace cabfmt {

// CFHEADER: 36 fixed bytes.
constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kHeaderSignatureOffset = 0;
constexpr uint32_t kHeaderCbCabinetOffset = 8;
constexpr uint32_t kHeaderCoffFilesOffset = 16;
constexpr uint32_t kHeaderVersionOffset = 24;  // versionMinor, then versionMajor
constexpr uint32_t kHeaderCFoldersOffset = 26;
constexpr uint32_t kHeaderCFilesOffset = 28;
constexpr uint32_t kHeaderFlagsOffset = 30;
constexpr uint32_t kHeaderSetIdOffset = 32;
constexpr uint32_t kHeaderICabinetOffset = 34;

constexpr uint8_t kSignature[4] = {'M', 'S', 'C', 'F'};
constexpr uint16_t kVersion = 0x0103;

constexpr uint16_t kFlagPrevCabinet = 0x0001;
constexpr uint16_t kFlagNextCabinet = 0x0002;
constexpr uint16_t kFlagReservePresent = 0x0004;

// The reserve-size field after the fixed header when kFlagReservePresent is
// set: cbCFHeader (2 bytes), cbCFFolder (1), cbCFData (1).
constexpr uint32_t kReserveFieldSize = 4;
constexpr uint32_t kMaxHeaderReserve = 60000;

// CFFOLDER: 8 fixed bytes, then cbCFFolder reserve bytes.
constexpr uint32_t kFolderSize = 8;
constexpr uint32_t kFolderCoffCabStartOffset = 0;
constexpr uint32_t kFolderCCFDataOffset = 4;
constexpr uint32_t kFolderTypeCompressOffset = 6;

// CFFILE: 16 fixed bytes, then the NUL-terminated name.
constexpr uint32_t kFileSize = 16;
constexpr uint32_t kFileCbFileOffset = 0;
constexpr uint32_t kFileUoffFolderStartOffset = 4;
constexpr uint32_t kFileIFolderOffset = 8;
constexpr uint32_t kFileDateOffset = 10;
constexpr uint32_t kFileTimeOffset = 12;
constexpr uint32_t kFileAttribsOffset = 14;

constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
constexpr uint16_t kFolderContinuedPrevAndNext = 0xFFFF;

constexpr uint16_t kAttribReadOnly = 0x01;
constexpr uint16_t kAttribHidden = 0x02;
constexpr uint16_t kAttribSystem = 0x04;
constexpr uint16_t kAttribArchive = 0x20;
constexpr uint16_t kAttribExecute = 0x40;  // run after extraction
constexpr uint16_t kAttribNameIsUtf8 = 0x80;

// CFDATA: 8 fixed bytes, then cbCFData reserve bytes, then cbData bytes.
constexpr uint32_t kDataSize = 8;
constexpr uint32_t kDataCsumOffset = 0;
constexpr uint32_t kDataCbDataOffset = 4;
constexpr uint32_t kDataCbUncompOffset = 6;

// Names: at most 255 characters and a NUL.
constexpr uint32_t kMaxNameLength = 255;
// The decoder's name and path buffers: 256 characters and a NUL.
constexpr uint32_t kNameBufferSize = 257;

// Largest uncompressed data block.
constexpr uint32_t kMaxBlockUncompressed = 32768;

// Largest compressed data block (cbData, both pieces of a split block
// together) that a reader buffers for each method: the block size plus the
// method's worst-case growth.
constexpr uint32_t kMaxBlockCompressedNone = kMaxBlockUncompressed;
constexpr uint32_t kMaxBlockCompressedMszip = kMaxBlockUncompressed + 12;
constexpr uint32_t kMaxBlockCompressedQuantum = kMaxBlockUncompressed + 10240;
constexpr uint32_t kMaxBlockCompressedLzx = kMaxBlockUncompressed + 6144;

// An MSZIP block: these two bytes, then raw Deflate data ending in a final
// block; back-references may reach this far into the folder's earlier output.
constexpr uint8_t kMszipBlockPrefix[2] = {'C', 'K'};
constexpr uint32_t kMszipHistory = 32768;

// Window bits accepted in typeCompress.
constexpr uint16_t kQuantumMinWindowBits = 10;
constexpr uint16_t kQuantumMaxWindowBits = 21;
constexpr uint16_t kLzxMinWindowBits = 15;
constexpr uint16_t kLzxMaxWindowBits = 21;

// Counts and indexes: folder indexes 0xFFFD to 0xFFFF are the continuation
// marks, so a cabinet holds at most 0xFFFD folders.
constexpr uint32_t kMaxFolders = 0xFFFD;
constexpr uint32_t kMaxFiles = 0xFFFF;
constexpr uint32_t kMaxDataBlocks = 0xFFFF;  // cCFData, per folder and cabinet

// typeCompress: low 4 bits the method, bits 8 to 12 the window bits.
constexpr uint16_t kCompressMask = 0x000F;
constexpr uint16_t kCompressNone = 0;
constexpr uint16_t kCompressMszip = 1;
constexpr uint16_t kCompressQuantum = 2;
constexpr uint16_t kCompressLzx = 3;
constexpr inline uint16_t CompressKind(uint16_t typeCompress) {
  return typeCompress & kCompressMask;
}
constexpr inline uint16_t CompressWindowBits(uint16_t typeCompress) {
  return (typeCompress >> 8) & 0x1F;
}
constexpr inline uint16_t MakeTypeCompress(uint16_t kind, uint16_t windowBits) {
  return static_cast<uint16_t>(kind | (windowBits << 8));
}

inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace cabfmt

#endif  // ORBIVANE_CAB_FORMAT_H_
