// mszip_blocks.h: the blocks of one MSZIP folder decoded on several threads.
//
// Every MSZIP block but the folder's first may reach back into the block
// before it and no further.  The workers here read the folder's blocks and
// decode each without that history, into cells with markers
// (codecs/mszip/mszip_cells.h), several blocks at once.  The markers are then
// filled in block after block, each block's in a few pieces shared among the
// workers, from the block before, which is final by then.  The extraction
// walk, which still reads and checks every block itself, takes each block's
// bytes through the block source (cab/block_source.h) instead of decoding
// it.  A block that cannot be offered (unread, failed, cut over cabinets,
// needing a history the walk's decompressor has not got, not the one the
// walk has) makes the source decline from then on, and the walk decodes the
// rest itself, meeting whatever is wrong as it always does.
//
// Memory: a ring of twice as many block slots as workers (and two more),
// about 130 KiB each, and about 130 KiB per worker, whatever the folder's size.
#ifndef ORBIVANE_PARALLEL_MSZIP_BLOCKS_H_
#define ORBIVANE_PARALLEL_MSZIP_BLOCKS_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cab/cab.h"

struct CabBlockSource;

namespace parallel {

// Where a folder's blocks are: the first block header's offset in the
// cabinet, the folder's block count (cCFData) and the reserve bytes each
// block header carries (cbCFData).
struct MszipFolderLayout {
  uint64_t firstBlock = 0;
  uint32_t blocks = 0;
  uint32_t dataReserve = 0;
};

// Reads `size` bytes at `offset` from the cabinet's start; false when they
// cannot all be read.  Called from several workers at once.
using CabinetReader = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

class MszipBlocks {
 public:
  // Starts `workers` threads (as many as can be started) on the folder.
  MszipBlocks(const MszipFolderLayout& layout, CabinetReader read, unsigned workers);
  // Stops the workers and waits for them.
  ~MszipBlocks();
  MszipBlocks(const MszipBlocks&) = delete;
  MszipBlocks& operator=(const MszipBlocks&) = delete;

  // Makes this the block source of `decoder`'s walks, and ends that.
  void Serve(CabDecoder* decoder);
  static void StopServing(CabDecoder* decoder);
  // Blocks the walk took from here so far.
  uint32_t Taken() const;

 private:
  struct Slot;
  static int32_t TakeBlock(void* context, const uint8_t* input, uint32_t length, uint8_t* output,
                           uint32_t history, uint32_t* produced);
  int32_t Take(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t history,
               uint32_t* produced);
  void Work();
  bool Locate(uint32_t block, uint64_t& data, uint32_t& length);
  Slot& SlotOf(uint32_t block) const { return *slots_[block % slots_.size()]; }
  bool CanResolve() const;
  bool CanRead() const;
  void FinishBlock(Slot& slot);
  void AdvanceFront();
  void FreeFinished();
  void Decline();
  void Spin(std::unique_lock<std::mutex>& hold);

  const MszipFolderLayout layout_;
  const CabinetReader read_;
  std::unique_ptr<CabBlockSource> source_;
  mutable std::mutex lock_;
  std::condition_variable work_;   // something for a worker to do, or the source stopped
  std::condition_variable ready_;  // block taken_ is final, or the source stopped
  std::vector<std::unique_ptr<Slot>> slots_;
  uint32_t nextRead_ = 0;   // the next block to read and decode
  uint32_t readEnd_;        // blocks that can be read: stops at the first that cannot
  uint32_t resolving_ = 0;  // the next block to make final
  uint32_t piecesTaken_ = 0, piecesDone_ = 0;  // of block resolving_
  uint32_t taken_ = 0;                         // the next block the walk takes
  uint32_t freed_ = 0;                         // the first block whose slot is not free again
  bool stopped_ = false;                       // no block is offered any more
  bool walkWaiting_ = false;                   // the walk waits for block taken_
  std::atomic<uint32_t> events_{0};            // counts the notifications, for Spin
  // Where the blocks' headers were found so far (guarded by locate_).
  std::mutex locate_;
  std::vector<uint64_t> dataOffsets_;
  std::vector<uint32_t> dataLengths_;
  uint64_t nextHeader_;
  std::vector<std::thread> threads_;
};

}  // namespace parallel

#endif  // ORBIVANE_PARALLEL_MSZIP_BLOCKS_H_
