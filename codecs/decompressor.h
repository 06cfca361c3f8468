// decompressor.h: the interface every decompressor implements.
//
// A decompressor turns one data block's compressed bytes into at most 32768
// bytes of output.  It has four entries: create, decompress, reset and
// destroy.  It reaches memory (and, for Quantum, a scratch file) only through
// the callbacks given to create; the types below mirror the decoder's public
// callback types so that the engine can hand its callbacks over unchanged,
// while no decompressor has to include the engine's headers.
//
// Handles: each decompressor's handle record begins with a 32-bit signature
// ("MDIC", "QDIC" or "LDIC" in memory order).  Every entry but create checks
// it and answers DecompressBadHandle when it differs; destroy clears it.
#ifndef ORBIVANE_CODECS_DECOMPRESSOR_H_
#define ORBIVANE_CODECS_DECOMPRESSOR_H_

#include <stdint.h>

typedef void* (*DecompressAllocFn)(uint32_t size);
typedef void (*DecompressFreeFn)(void* memory);
typedef int32_t (*DecompressOpenFn)(const char* path, int32_t flags, int32_t permission);
typedef int32_t (*DecompressReadFn)(int32_t handle, void* buffer, uint32_t count);
typedef int32_t (*DecompressWriteFn)(int32_t handle, const void* buffer, uint32_t count);
typedef int32_t (*DecompressCloseFn)(int32_t handle);
typedef int32_t (*DecompressSeekFn)(int32_t handle, int32_t offset, int32_t origin);

// The low 4 bits of a folder's typeCompress.
enum DecompressorKind : uint16_t {
  DecompressorNone = 0,  // stored blocks, copied by the engine
  DecompressorMszip = 1,
  DecompressorQuantum = 2,
  DecompressorLzx = 3,
  DecompressorNoneSelected = 15,  // no decompressor alive
};

// Results of every entry.
enum DecompressResult : int32_t {
  DecompressOk = 0,
  DecompressNoMemory = 1,      // create could not allocate or set up its state
  DecompressBadHandle = 2,     // the handle lacks this decompressor's signature
  DecompressTooLarge = 3,      // a block is larger than the handle was created for
  DecompressDataError = 4,     // the compressed data is corrupt
  DecompressBadParameter = 5,  // a parameter is out of range
};

// Signatures, as little-endian numbers of the four characters.
constexpr uint32_t kMszipSignature = 0x4349444Du;    // "MDIC"
constexpr uint32_t kQuantumSignature = 0x43494451u;  // "QDIC"
constexpr uint32_t kLzxSignature = 0x4349444Cu;      // "LDIC"

// Largest uncompressed block, and the bytes each decompressor asks for on top
// of it in its input buffer.
constexpr uint32_t kDecompressMaxBlock = 32768;
constexpr uint32_t kMszipInputSlack = 12;
constexpr uint32_t kQuantumInputSlack = 10240;
constexpr uint32_t kLzxInputSlack = 6144;

// The engine places this many zero bytes after every input buffer it hands
// to a decompressor, beyond the size create asked for, so that a bit reader
// may read a little ahead of the block's end without leaving owned,
// initialised memory.
constexpr uint32_t kDecompressInputPadding = 16;

// Parameter records handed to create.
struct QuantumParams {
  int32_t windowBits;     // 10 to 21
  int32_t processorType;  // passed through, unused
};

struct LzxParams {
  uint32_t windowSize;  // in bytes, a power of two from 2^15 to 2^21
};

// The hot loops of the Quantum and LZX decoders are compiled twice on x86:
// as the target's baseline, and with the bit-manipulation instructions
// (BMI1, BMI2, LZCNT: shifts by a register count in one instruction, leading
// and trailing zero counts) for processors that have them.  Both come from
// the same source and give the same results; a decoder picks one at create.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>  // __get_cpuid_max, __cpuid, __cpuid_count: the processor's features
#define DECOMPRESS_BIT_CLONES 1
#define DECOMPRESS_BIT_TARGET __attribute__((target("bmi,bmi2,lzcnt")))

// Whether the processor executes BMI1, BMI2 and LZCNT.  Reads the processor's
// identification only; no operating-system call.
inline bool DecompressHasBitInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < 7u) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool bmi = (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;
  if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000001u) return false;
  __cpuid(0x80000001u, a, b, c, d);
  return bmi && (c & (1u << 5)) != 0;
}
#else
#define DECOMPRESS_BIT_CLONES 0
inline bool DecompressHasBitInstructions() {
  return false;
}
#endif

#endif  // ORBIVANE_CODECS_DECOMPRESSOR_H_
