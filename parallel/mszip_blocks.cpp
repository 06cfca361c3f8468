// mszip_blocks.cpp: MszipBlocks (see mszip_blocks.h).
//
// A block goes through its slot as: free -> decoding (read and decoded into
// cells by one worker) -> decoded -> final (its bytes, after the table
// prefix of the slot's `final`; or marked failed) -> taken by the walk ->
// free again once the next block is final too, since that one's markers are
// filled in from it.  Blocks become final strictly in order: resolving_ is
// the first that is not, and its markers are filled in piece by piece by
// whichever workers are free, before any further block is decoded.
#include "parallel/mszip_blocks.h"

#include <string.h>

#include <new>
#include <system_error>

#include "cab/block_source.h"
#include "codecs/decompressor.h"
#include "codecs/mszip/mszip.h"
#include "codecs/mszip/mszip_cells.h"

namespace parallel {

namespace {

constexpr uint32_t kBlockBytes = kDecompressMaxBlock;
constexpr uint32_t kInputCapacity = kBlockBytes + kMszipInputSlack;
constexpr uint32_t kBlockHeaderSize = 8;  // csum, cbData, cbUncomp
// The markers of a block are filled in in pieces of this many cells, so
// that several workers share the one step that runs in the folder's order.
constexpr uint32_t kPieceCells = 8192;
// How long a thread out of work looks for more before it sleeps: about
// 20 to 50 microseconds.
constexpr int kSpins = 2000;

void* Allocate(uint32_t size) {
  return ::operator new(size, std::nothrow);
}
void Release(void* memory) {
  ::operator delete(memory);
}

}  // namespace

struct MszipBlocks::Slot {
  enum State { kFree, kDecoding, kDecoded, kFinal };
  State state = kFree;
  uint32_t block = 0;   // which block of the folder it holds
  int32_t result = 0;   // of the decoding
  bool failed = false;  // final, but not to be offered
  uint32_t inputLength = 0;
  uint32_t produced = 0;
  int32_t markers = 0;
  // The decoder reads a few bytes past the input: zeros, as the walk's own
  // input buffer has them.
  std::vector<uint8_t> input = std::vector<uint8_t>(kInputCapacity + kDecompressInputPadding, 0);
  std::vector<uint16_t> cells = std::vector<uint16_t>(kBlockBytes);
  // The table prefix, then the block's bytes: the next block's look-up table.
  std::vector<uint8_t> final = std::vector<uint8_t>(kMszipResolveTableSize);
  Slot() { MszipFillResolveTable(final.data(), nullptr); }
  uint8_t* Bytes() { return final.data() + kMszipCellMarker; }
  uint32_t Pieces() const { return (produced + kPieceCells - 1) / kPieceCells; }
};

MszipBlocks::MszipBlocks(const MszipFolderLayout& layout, CabinetReader read, unsigned workers)
    : layout_(layout),
      read_(std::move(read)),
      source_(new CabBlockSource{this, &MszipBlocks::TakeBlock}),
      readEnd_(layout.blocks),
      nextHeader_(layout.firstBlock) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < 2 * workers + 2; ++i) slots_.push_back(std::make_unique<Slot>());
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads_.empty()) Decline();
}

MszipBlocks::~MszipBlocks() {
  Decline();
  for (std::thread& thread : threads_) thread.join();
}

void MszipBlocks::Serve(CabDecoder* decoder) {
  CabDecoderSetBlockSource(decoder, source_.get());
}

void MszipBlocks::StopServing(CabDecoder* decoder) {
  CabDecoderSetBlockSource(decoder, nullptr);
}

uint32_t MszipBlocks::Taken() const {
  std::lock_guard<std::mutex> hold(lock_);
  return taken_;
}

void MszipBlocks::Decline() {
  std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  events_.fetch_add(1, std::memory_order_release);
  work_.notify_all();
  ready_.notify_all();
}

bool MszipBlocks::Locate(uint32_t block, uint64_t& data, uint32_t& length) {
  std::lock_guard<std::mutex> hold(locate_);
  while (dataOffsets_.size() <= block) {
    uint8_t header[kBlockHeaderSize];
    if (!read_(nextHeader_, header, sizeof header)) return false;
    const uint32_t cbData = header[4] | (header[5] << 8);
    const uint32_t cbUncomp = header[6] | (header[7] << 8);
    // A block cut over cabinets (cbUncomp 0) is joined by the walk alone.
    if (cbUncomp == 0 || cbData > kInputCapacity) return false;
    const uint64_t at = nextHeader_ + kBlockHeaderSize + layout_.dataReserve;
    dataOffsets_.push_back(at);
    dataLengths_.push_back(cbData);
    nextHeader_ = at + cbData;
  }
  data = dataOffsets_[block];
  length = dataLengths_[block];
  return true;
}

// Waits a little for the next event without sleeping: the steps in the
// folder's order follow each other by microseconds, less than a sleeping
// thread takes to wake.  REQUIRES: `hold` locked; it is locked again on return.
void MszipBlocks::Spin(std::unique_lock<std::mutex>& hold) {
  const uint32_t seen = events_.load(std::memory_order_acquire);
  hold.unlock();
  for (int i = 0; i < kSpins && events_.load(std::memory_order_acquire) == seen; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  hold.lock();
}

// REQUIRES (for these and the steps below): lock_ held.
bool MszipBlocks::CanResolve() const {
  if (resolving_ >= readEnd_) return false;
  const Slot& slot = SlotOf(resolving_);
  return slot.block == resolving_ && slot.state == Slot::kDecoded && piecesTaken_ < slot.Pieces();
}

bool MszipBlocks::CanRead() const {
  return nextRead_ < readEnd_ && SlotOf(nextRead_).state == Slot::kFree;
}

void MszipBlocks::FinishBlock(Slot& slot) {
  slot.state = Slot::kFinal;
  ++resolving_;
  piecesTaken_ = piecesDone_ = 0;
  events_.fetch_add(1, std::memory_order_release);
  if (walkWaiting_ && slot.block == taken_) ready_.notify_one();
}

// Makes final what can be at the front of the order: blocks without
// markers, failed blocks, and blocks whose markers have no whole window to
// come from; a block with markers to fill in waits for its pieces.
void MszipBlocks::AdvanceFront() {
  while (resolving_ < readEnd_) {
    Slot& next = SlotOf(resolving_);
    if (next.block != resolving_ || next.state != Slot::kDecoded) break;
    if (next.result != DecompressOk) {
      next.failed = true;
    } else if (next.markers != 0) {
      if (resolving_ != 0 && next.Pieces() != 0) {
        const Slot& before = SlotOf(resolving_ - 1);
        if (!before.failed && before.produced == kBlockBytes) {
          events_.fetch_add(1, std::memory_order_release);
          work_.notify_all();  // its pieces are there to take
          break;
        }
      }
      next.failed = true;
    }
    FinishBlock(next);
  }
  FreeFinished();
}

// Frees the slots of blocks the walk took whose successor is final (or will
// never be made final).
void MszipBlocks::FreeFinished() {
  while (freed_ < taken_ && (freed_ + 1 < resolving_ || freed_ + 1 >= readEnd_)) {
    SlotOf(freed_).state = Slot::kFree;
    ++freed_;
    events_.fetch_add(1, std::memory_order_release);
    work_.notify_one();
  }
}

void MszipBlocks::Work() {
  void* handle = nullptr;
  uint32_t blockSize = kBlockBytes, inputSize = 0;
  if (MszipCreate(&blockSize, Allocate, Release, &inputSize, &handle) != DecompressOk) return;
  std::vector<uint8_t> table(kMszipResolveTableSize);
  uint32_t tableOf = ~0u;  // the block whose bytes `table` holds
  std::vector<uint16_t> mine(kBlockBytes);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    auto workThere = [this] { return stopped_ || CanResolve() || CanRead(); };
    if (!workThere()) Spin(hold);
    work_.wait(hold, workThere);
    if (stopped_) break;
    if (CanResolve()) {
      // A piece of the block at the front: its markers from the block before.
      Slot& slot = SlotOf(resolving_);
      const uint32_t from = resolving_ - 1;
      const Slot& before = SlotOf(from);
      const uint32_t begin = piecesTaken_++ * kPieceCells;
      const uint32_t end =
          begin + kPieceCells < slot.produced ? begin + kPieceCells : slot.produced;
      hold.unlock();
      // The look-ups go all over the table, which other workers wrote: a copy
      // read in order first brings it here at the memory's pace, not a miss
      // at a time (once for all the pieces of a block this worker takes).
      if (tableOf != from) memcpy(table.data(), before.final.data(), kMszipResolveTableSize);
      tableOf = from;
      MszipResolveWithTable(slot.cells.data() + begin, end - begin, table.data(),
                            slot.Bytes() + begin);
      hold.lock();
      if (++piecesDone_ == slot.Pieces()) {
        FinishBlock(slot);
        AdvanceFront();
      }
      continue;
    }
    const uint32_t block = nextRead_++;
    Slot& slot = SlotOf(block);
    slot.block = block;
    slot.state = Slot::kDecoding;
    slot.failed = false;
    hold.unlock();
    uint64_t at = 0;
    uint32_t length = 0;
    const bool read = Locate(block, at, length) && read_(at, slot.input.data(), length);
    if (read) {
      // The bytes after the block's own are zeros for the decoder's look-ahead.
      memset(slot.input.data() + length, 0, kDecompressInputPadding);
      slot.inputLength = length;
      slot.result = MszipDecompressCells(handle, slot.input.data(), length, mine.data(),
                                         &slot.produced, &slot.markers);
      // Decoded in this worker's own buffer, which stays in its cache: a
      // slot's cells were last read on other cores.  Cells with markers go
      // out in one copy for the pieces; a block without is final already.
      if (slot.result == DecompressOk && slot.markers != 0)
        memcpy(slot.cells.data(), mine.data(), slot.produced * sizeof(uint16_t));
      else if (slot.result == DecompressOk)
        MszipResolveCells(mine.data(), slot.produced, nullptr, slot.Bytes());
    }
    hold.lock();
    if (!read) {
      // The walk is offered the blocks before this one, then decodes itself.
      if (block < readEnd_) readEnd_ = block;
      slot.state = Slot::kFree;
      FreeFinished();
      events_.fetch_add(1, std::memory_order_release);
      work_.notify_all();
      ready_.notify_all();
      continue;
    }
    slot.state = Slot::kDecoded;
    if (block == resolving_) AdvanceFront();
  }
  hold.unlock();
  MszipDestroy(handle);
}

int32_t MszipBlocks::TakeBlock(void* context, const uint8_t* input, uint32_t length,
                               uint8_t* output, uint32_t history, uint32_t* produced) {
  return static_cast<MszipBlocks*>(context)->Take(input, length, output, history, produced);
}

int32_t MszipBlocks::Take(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t history,
                          uint32_t* produced) {
  std::unique_lock<std::mutex> hold(lock_);
  Slot& slot = SlotOf(taken_);
  auto waiting = [&] {
    return !stopped_ && taken_ < readEnd_ && !(slot.block == taken_ && slot.state == Slot::kFinal);
  };
  if (waiting()) Spin(hold);
  while (waiting()) {
    walkWaiting_ = true;
    ready_.wait(hold);
    walkWaiting_ = false;
  }
  if (stopped_ || taken_ >= readEnd_) {
    hold.unlock();
    Decline();
    return 0;
  }
  hold.unlock();
  // Only the very block the walk holds, decoded, and with the history its
  // markers need, is offered.  Anything else ends the offers: the walk
  // decodes from here on and meets whatever is wrong itself.
  const bool usable = !slot.failed && slot.inputLength == length &&
                      memcmp(slot.input.data(), input, length) == 0 &&
                      (slot.markers == 0 || history == kBlockBytes);
  if (!usable) {
    Decline();
    return 0;
  }
  memcpy(output, slot.Bytes(), slot.produced);
  *produced = slot.produced;
  hold.lock();
  ++taken_;
  FreeFinished();
  return 1;
}

}  // namespace parallel
