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
  MszipEncoder(int level, bool independentBlocks)
      : level_(level), independentBlocks_(independentBlocks) {}
  ~MszipEncoder() override {
    if (started_) deflateEnd(&stream_);
  }
  MszipEncoder(const MszipEncoder&) = delete;
  MszipEncoder& operator=(const MszipEncoder&) = delete;

  void BeginFolder(const uint8_t* data, size_t size) override {
    if (encoded_) throw std::invalid_argument("MSZIP folder begun after its first block");
    folderData_ = data;
    folderSize_ = size;
  }

  // A block is a Deflate stream of its own, primed with the 32 KiB before
  // it: nothing else of the blocks before it counts.
  size_t BlockHistory() const override { return independentBlocks_ ? 0 : cabfmt::kMszipHistory; }

  std::vector<uint8_t> EncodeBlock(const uint8_t* data, size_t size, bool) override {
    if (size == 0 || size > cabfmt::kMaxBlockUncompressed) {
      throw std::invalid_argument("MSZIP block of " + std::to_string(size) + " bytes");
    }
    // The history: the folder's 32 KiB before this block.  Given the
    // folder's memory it is read in place, else it is kept from the blocks
    // seen.
    const uint8_t* history = history_.data();
    size_t historySize = history_.size();
    if (folderData_ != nullptr) {
      if (data < folderData_ || size > folderSize_ ||
          static_cast<size_t>(data - folderData_) > folderSize_ - size) {
        throw std::invalid_argument("MSZIP block outside the folder's memory");
      }
      historySize = std::min<size_t>(data - folderData_, cabfmt::kMszipHistory);
      history = data - historySize;
    }
    if (independentBlocks_) historySize = 0;
    encoded_ = true;

    if (!started_) {
      // zlib's memory is taken only once there is data: the writer also
      // makes encoders just to ask MaxFolderBytes.
      if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib: deflateInit2 failed");
      }
      started_ = true;
      scratch_.resize(deflateBound(&stream_, cabfmt::kMaxBlockUncompressed) + 64);
    } else if (deflateReset(&stream_) != Z_OK) {
      throw std::runtime_error("zlib: deflateReset failed");
    }
    if (historySize != 0 &&
        deflateSetDictionary(&stream_, history, static_cast<uInt>(historySize)) != Z_OK) {
      throw std::runtime_error("zlib: deflateSetDictionary failed");
    }
    // zlib writes into one buffer kept for the folder, large enough for any
    // block; the payload returned gets exactly its own size.
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = scratch_.data();
    stream_.avail_out = static_cast<uInt>(scratch_.size());
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
      throw std::runtime_error("zlib: deflate did not finish the block");
    }
    const size_t deflated = scratch_.size() - stream_.avail_out;

    std::vector<uint8_t> out;
    // On incompressible data zlib cuts the input into several stored blocks,
    // which may outgrow the reader's input buffer; one stored block never
    // does, so it stands in when zlib's stream does not fit.
    if (2 + deflated > cabfmt::kMaxBlockCompressedMszip) {
      out.resize(2 + kStoredOverhead + size);
      out[2] = 0x01;
      cabfmt::PutU16(&out[3], static_cast<uint16_t>(size));
      cabfmt::PutU16(&out[5], static_cast<uint16_t>(~size));
      std::copy(data, data + size, out.begin() + 2 + kStoredOverhead);
    } else {
      out.reserve(2 + deflated);
      out.push_back(0);
      out.push_back(0);
      out.insert(out.end(), scratch_.data(), scratch_.data() + deflated);
    }
    out[0] = cabfmt::kMszipBlockPrefix[0];
    out[1] = cabfmt::kMszipBlockPrefix[1];

    if (folderData_ == nullptr && !independentBlocks_) KeepHistory(data, size);
    return out;
  }

 private:
  // Keeps the last 32 KiB of the folder for the next block.
  void KeepHistory(const uint8_t* data, size_t size) {
    if (size >= cabfmt::kMszipHistory) {
      history_.assign(data + size - cabfmt::kMszipHistory, data + size);
    } else {
      history_.insert(history_.end(), data, data + size);
      if (history_.size() > cabfmt::kMszipHistory) {
        history_.erase(history_.begin(), history_.end() - cabfmt::kMszipHistory);
      }
    }
  }

  z_stream stream_{};  // zalloc, zfree, opaque Z_NULL: zlib's own allocator
  bool started_ = false;
  int level_;
  bool independentBlocks_;
  std::vector<uint8_t> history_;         // without BeginFolder
  std::vector<uint8_t> scratch_;         // zlib's output
  const uint8_t* folderData_ = nullptr;  // from BeginFolder
  size_t folderSize_ = 0;
  bool encoded_ = false;  // a block was encoded
};

}  // namespace

std::unique_ptr<BlockEncoder> MakeMszipEncoder(int level, bool independentBlocks) {
  if (level < 0 || level > 9) {
    throw std::invalid_argument("MSZIP level " + std::to_string(level) + " is not 0 to 9");
  }
  return std::make_unique<MszipEncoder>(level, independentBlocks);
}

}  // namespace cabwriter
