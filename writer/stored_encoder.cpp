// stored_encoder.cpp: the block encoder of uncompressed (typeCompress 0)
// folders.  A block's payload is its bytes; no state is kept.
#include <vector>

#include "writer/block_encoders.h"

namespace cabwriter {
namespace {

class StoredEncoder final : public BlockEncoder {
 public:
  std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, bool) override {
    return std::vector<uint8_t>(data, data + size);
  }
};

}  // namespace

std::unique_ptr<BlockEncoder> MakeStoredEncoder() {
  return std::make_unique<StoredEncoder>();
}

}  // namespace cabwriter
