// block_encoders.h: the writer's per-method block encoders (internal).
//
// Each compression method has one factory here, defined in its own
// <method>_encoder.cpp; MakeBlockEncoder (block_encoders.cpp) picks one by the
// method's kind.  Host code: factories throw std::invalid_argument for
// parameters they cannot honour.
#ifndef ORBIVANE_WRITER_BLOCK_ENCODERS_H_
#define ORBIVANE_WRITER_BLOCK_ENCODERS_H_

#include <memory>

#include "writer/cab_writer.h"

namespace cabwriter {

// typeCompress 0: every block's payload is its bytes unchanged.
std::unique_ptr<BlockEncoder> MakeStoredEncoder();

// typeCompress 1: "CK" and a complete raw Deflate stream per block, zlib at
// `level` (0 to 9), primed with the folder's previous 32 KiB unless
// `independentBlocks` is set.
std::unique_ptr<BlockEncoder> MakeMszipEncoder(int level, bool independentBlocks = false);

// typeCompress 2 and 3: the Quantum and LZX encoders are declared here by
// quantum_encoder.cpp and lzx_encoder.cpp, e.g.
//   std::unique_ptr<BlockEncoder> MakeQuantumEncoder(int windowBits);
//   std::unique_ptr<BlockEncoder> MakeLzxEncoder(int windowBits);

}  // namespace cabwriter

#endif  // ORBIVANE_WRITER_BLOCK_ENCODERS_H_
