// mszip_encoder.cpp: the block encoder of MSZIP (typeCompress 1) folders.
//
// Every block becomes "CK" and one complete raw Deflate stream (zlib,
// windowBits -15) that ends in a final block.  The compressor is reset for
// every block and primed with the folder's previous 32 KiB, so matches reach
// back into the previous block's output as the format allows (unless the
// blocks are asked to be independent).  Uses zlib;
// touches nothing else.
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "cab/format.h"
#include "writer/block_encoders.h"

namespace cabwriter {
namespace {

// A raw Deflate stream holding `size` bytes as one final stored block:
// header byte (BFINAL 1, BTYPE 00, padded to the byte), LEN, NLEN, the bytes.
constexpr size_t kStoredOverhead = 5;

class MszipEncoder final : public BlockEncoder {
 public:
  MszipEncoder(int level, bool independentBlocks) : independentBlocks_(independentBlocks) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("zlib: deflateInit2 failed");
    }
  }
  ~MszipEncoder() override { deflateEnd(&stream_); }
  MszipEncoder(const MszipEncoder&) = delete;
  MszipEncoder& operator=(const MszipEncoder&) = delete;

  std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, bool) override {
    if (size == 0 || size > cabfmt::kMaxBlockUncompressed) {
      throw std::invalid_argument("MSZIP block of " + std::to_string(size) + " bytes");
    }
    if (deflateReset(&stream_) != Z_OK) throw std::runtime_error("zlib: deflateReset failed");
    if (!history_.empty() && deflateSetDictionary(&stream_, history_.data(),
                                                  static_cast<uInt>(history_.size())) != Z_OK) {
      throw std::runtime_error("zlib: deflateSetDictionary failed");
    }
    std::vector<uint8_t> out(2 + deflateBound(&stream_, static_cast<uLong>(size)) + 64);
    out[0] = cabfmt::kMszipBlockPrefix[0];
    out[1] = cabfmt::kMszipBlockPrefix[1];
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = out.data() + 2;
    stream_.avail_out = static_cast<uInt>(out.size() - 2);
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
      throw std::runtime_error("zlib: deflate did not finish the block");
    }
    out.resize(out.size() - stream_.avail_out);

    // On incompressible data zlib cuts the input into several stored blocks,
    // which may outgrow the reader's input buffer; one stored block never
    // does, so it stands in when zlib's stream does not fit.
    if (out.size() > cabfmt::kMaxBlockCompressedMszip) {
      out.resize(2 + kStoredOverhead + size);
      out[2] = 0x01;
      cabfmt::PutU16(&out[3], static_cast<uint16_t>(size));
      cabfmt::PutU16(&out[5], static_cast<uint16_t>(~size));
      std::copy(data, data + size, out.begin() + 2 + kStoredOverhead);
    }

    // Keep the last 32 KiB of the folder for the next block.
    if (independentBlocks_) return out;
    if (size >= cabfmt::kMszipHistory) {
      history_.assign(data + size - cabfmt::kMszipHistory, data + size);
    } else {
      history_.insert(history_.end(), data, data + size);
      if (history_.size() > cabfmt::kMszipHistory) {
        history_.erase(history_.begin(), history_.end() - cabfmt::kMszipHistory);
      }
    }
    return out;
  }

 private:
  z_stream stream_{};
  bool independentBlocks_;
  std::vector<uint8_t> history_;
};

}  // namespace

std::unique_ptr<BlockEncoder> MakeMszipEncoder(int level, bool independentBlocks) {
  if (level < 0 || level > 9) {
    throw std::invalid_argument("MSZIP level " + std::to_string(level) + " is not 0 to 9");
  }
  return std::make_unique<MszipEncoder>(level, independentBlocks);
}

}  // namespace cabwriter
