// quantum_encoder.h: the Quantum block encoder of the cabinet writer.
//
// Writes standard Quantum folders: an adaptive arithmetic coder whose
// intervals and models mirror the format's decoder exactly, over literals and
// matches of 3, 4 and 5 to 259 bytes found with hash chains in the window.
// Every block gets a fresh coder; the models and the window carry across the
// blocks of a folder (one encoder per folder).  Each block ends so that a
// reader never needs a bit beyond it: after the last bit the decoder reads
// come exactly two zero bits, then zero bits to the byte boundary, and no
// further byte.  Host code: misuse throws std::invalid_argument.
#ifndef ORBIVANE_WRITER_QUANTUM_ENCODER_H_
#define ORBIVANE_WRITER_QUANTUM_ENCODER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "writer/cab_writer.h"

namespace cabwriter {

// One step of a Quantum stream: a literal byte (length 0) or a match of
// `length` bytes (3 to 259) at `offset` (1 to the window size) back.
struct QuantumToken {
  uint32_t length = 0;
  uint32_t offset = 0;
  uint8_t literal = 0;

  static QuantumToken Literal(uint8_t byte) { return QuantumToken{0, 0, byte}; }
  static QuantumToken Match(uint32_t length, uint32_t offset) {
    return QuantumToken{length, offset, 0};
  }
};

class QuantumEncoder : public BlockEncoder {
 public:
  // windowBits: 10 to 21 (throws otherwise).
  explicit QuantumEncoder(int windowBits);
  ~QuantumEncoder() override;

  // Finds literals and matches for the block and codes them.  Matches never
  // reach before the folder's start or further back than the window allows.
  std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, bool lastBlock) override;

  // Codes the given steps as the folder's next block, exactly as given, with
  // the models carried from the blocks before.  Checks only the format's own
  // limits (a 3-byte match reaches at most 4096 bytes back, a 4-byte one at
  // most 262144, every match at most the window size); it does not feed the
  // match finder, so a folder uses either this or EncodeBlock.
  std::vector<uint8_t> EncodeTokens(const std::vector<QuantumToken>& tokens);

  // The steps chosen for the last block that EncodeBlock coded.
  const std::vector<QuantumToken>& LastTokens() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<BlockEncoder> MakeQuantumEncoder(int windowBits);

}  // namespace cabwriter

#endif  // ORBIVANE_WRITER_QUANTUM_ENCODER_H_
