// mszip_blocks.h: the blocks of one MSZIP folder decoded on several threads.
//
// Every MSZIP block but the folder's first may reach back into the block
// before it and no further.  The workers here cut the folder into runs of a
// few blocks, and each worker decodes a run of its own into one array of
// cells (codecs/mszip/mszip_cells.h): the run's first block without the
// block before it, writing markers where it reaches back, and every further
// block copying from the cells right behind it, markers included.  So every
// marker of a run stands for a byte of the one block before the run.  Only
// the runs' last blocks are made final in the folder's order, each from the
// one before, by whichever thread made the one before final: a chain with
// no thread to wake between its links.  The rest of a run's cells become
// bytes on the worker that wrote them when it is free (they are in its
// cache), else on any.  The extraction walk, which still reads and checks every block
// itself, takes each block's bytes through the block source
// (cab/block_source.h) instead of decoding it.  A block that cannot be
// offered (unread, failed, cut over cabinets, needing a history the walk's
// decompressor has not got, not the one the walk has) makes the source
// decline from then on, and the walk decodes the rest itself, meeting
// whatever is wrong as it always does.
//
// Memory, whatever the folder's size: three arrays of cells a worker, at
// most 22 (384 KiB each, the run's bytes made over them), and per worker a
// decompressor, the run's compressed bytes (at most 195 KiB) and a look-up
// table (33 KiB): at most 8.25 MiB and 300 KiB a worker.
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

  // Keeps [data, data + size), within the bytes of the block the walk took
  // last, where it is after the walk takes the next block, until Release
  // with `kept`: for writes made behind the walk.  `since`: the oldest
  // `kept` of what the walk keeps and has not handed on to be released, if
  // any.  False, keeping nothing, when the bytes are not the workers' (the
  // walk decoded them itself) or the walk would keep too many runs from
  // being decoded.  Called by the walk; Release by any thread, before this
  // is destroyed.
  bool Keep(const uint8_t* data, size_t size, const uint32_t* since, uint32_t& kept);
  void Release(uint32_t kept);

 private:
  struct Run;
  static int32_t TakeBlock(void* context, const uint8_t* input, uint32_t length, uint32_t history,
                           const uint8_t** bytes, uint32_t* produced);
  int32_t Take(const uint8_t* input, uint32_t length, uint32_t history, const uint8_t** bytes,
               uint32_t* produced);
  static bool Offer(const Run& run, uint32_t block, const uint8_t* input, uint32_t length,
                    uint32_t history, const uint8_t** bytes, uint32_t* produced);
  void Work(unsigned worker);
  void FinishTails(std::unique_lock<std::mutex>& hold, uint8_t* table);
  uint32_t ReadRun(Run& run, uint8_t* span);
  uint32_t Locate(Run& run, uint64_t& from);
  Run& RunOf(uint32_t index) const { return *runs_[index % runs_.size()]; }
  uint32_t RunsToRead() const;
  bool CanStartRun() const;
  int FreeCells(unsigned worker) const;
  Run* BodyToMake(unsigned worker) const;
  void MakeBody(std::unique_lock<std::mutex>& hold, Run& run, uint8_t* table);
  void Finish(Run& run);
  void LimitTo(uint32_t blocks);
  void FreeTaken();
  void Wake(unsigned& woken);
  void Decline();
  void Spin(std::unique_lock<std::mutex>& hold);

  const MszipFolderLayout layout_;
  const CabinetReader read_;
  std::unique_ptr<CabBlockSource> source_;
  mutable std::mutex lock_;
  std::condition_variable work_;  // a run to start, a run's last block final, or the source stopped
  std::condition_variable ready_;  // the run of block taken_ is final, or the source stopped
  std::vector<std::unique_ptr<Run>> runs_;
  // The cell arrays (three a worker, at most 22), and which hold a run
  // whose place is not free again.
  std::vector<std::unique_ptr<uint16_t[]>> cells_;
  std::vector<bool> cellsBusy_;
  // The walk's copy of a run's table, when it makes a run's bytes.
  std::unique_ptr<uint8_t[]> walkTable_;
  uint32_t nextRun_ = 0;              // the next run to decode
  uint32_t readEnd_;                  // blocks that can be offered: stops at the first that cannot
  uint32_t tailFront_ = 0;            // the first run whose last block is not final yet
  std::atomic<uint32_t> taken_{0};    // the next block the walk takes
  uint32_t freed_ = 0;                // the first run whose place is not free again
  std::atomic<bool> stopped_{false};  // no block is offered any more
  bool walkWaiting_ = false;          // the walk waits for the run of block taken_
  unsigned spinning_ = 0;             // workers in Spin
  std::atomic<uint32_t> events_{0};   // counts the notifications, for Spin
  // Where the blocks' compressed bytes were found so far (guarded by locate_).
  std::mutex locate_;
  std::unique_ptr<uint8_t[]> locateChunk_;  // what the header search last read
  std::vector<uint64_t> dataOffsets_;
  std::vector<uint32_t> dataLengths_;
  uint64_t nextHeader_;
  bool locateEnded_ = false;  // a header could not be read or is not one to offer
  std::vector<std::thread> threads_;
};

}  // namespace parallel

#endif  // ORBIVANE_PARALLEL_MSZIP_BLOCKS_H_
