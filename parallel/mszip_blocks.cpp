// mszip_blocks.cpp: MszipBlocks (see mszip_blocks.h).
//
// A run goes through its place as: free -> decoding (one worker reads its
// blocks and decodes them into a cell array) -> decoded -> tail (its last
// block made final from the last block of the run before, by whichever
// thread made that one final, or by its worker) -> tail done -> body (the
// rest of its cells made bytes, by its worker if free, else by any) ->
// final -> taken by the walk block by block -> free again, with its cell
// array, once the walk holds a block past it (the engine writes a block's
// bytes from where they are until it takes the next), the next run is
// final too (its markers are filled in from this run's last block) and no
// write behind the walk still reads its bytes (Keep).  With
// several cell arrays a worker whose run waits for the runs before it
// decodes another meanwhile.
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
constexpr uint32_t kMostDataReserve = 255;
// Blocks per run.  In typical data markers run through the whole of a run,
// so a longer run saves no work; it only shortens the chain of steps in the
// folder's order (one block's pass per run) and costs memory.
constexpr uint32_t kRunBlocks = 6;
// Cell arrays: three a worker (one being decoded into, the others holding
// runs that wait for the runs before them or for the walk), and no more
// than 22 (8.25 MiB), whatever the count of workers: with -j 8 and files
// of 8 MiB, 20 left the walk waiting for arrays held by the writes.
constexpr uint32_t kCellsPerWorker = 3;
constexpr uint32_t kMostCells = 22;
// Whose cells no run has: the walk's, when it makes a run's bytes.
constexpr unsigned kNoWorker = ~0u;
// A run's compressed bytes, headers between, read at once.
constexpr uint32_t kRunSpan = kRunBlocks * (kBlockHeaderSize + kMostDataReserve + kInputCapacity);
// Block headers are looked for in reads of this many bytes (falling back to
// the header alone near the cabinet's end).
constexpr uint32_t kLocateRead = 64 * 1024;
// How long a thread out of work looks for more before it sleeps: about
// 20 to 50 microseconds.
constexpr int kSpins = 2000;
// Workers that spin at once.
constexpr unsigned kMostSpinning = 2;

// A 64-bit hash of a block's compressed bytes, in four lanes of multiplies
// and rotations.  The walk's block is recognised by its length and this
// hash, so that the workers need not keep what they read: both reads are of
// the same cabinet, which differ only when it changes in the meantime.
uint64_t Rotate(uint64_t v, int by) {
  return (v << by) | (v >> (64 - by));
}
uint64_t Word(const uint8_t* at) {
  uint64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(&v, at, sizeof v);
#else
  for (int k = 7; k >= 0; --k) v = (v << 8) | at[k];
#endif
  return v;
}
uint64_t BlockHash(const uint8_t* data, uint32_t length) {
  constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;
  constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
  uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  uint32_t i = 0;
  for (; i + 32 <= length; i += 32) {
    for (int k = 0; k < 4; ++k)
      lanes[k] = Rotate(lanes[k] + Word(data + i + 8 * k) * kPrime2, 31) * kPrime1;
  }
  uint64_t h = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) +
               Rotate(lanes[3], 18) + length;
  for (; i + 8 <= length; i += 8) {
    h ^= Rotate(Word(data + i) * kPrime2, 31) * kPrime1;
    h = Rotate(h, 27) * kPrime1 + kPrime3;
  }
  for (; i < length; ++i) h = Rotate(h ^ (data[i] * kPrime3), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

void* Allocate(uint32_t size) {
  return ::operator new(size, std::nothrow);
}
void Deallocate(void* memory) {
  ::operator delete(memory);
}

}  // namespace

struct MszipBlocks::Run {
  enum State { kFree, kDecoding, kDecoded, kTail, kTailDone, kBody, kFinal };
  State state = kFree;
  uint32_t index = 0;  // which run of the folder it holds
  // index + 1 once final: the walk reads the rest of a run it holds without
  // the lock.
  std::atomic<uint32_t> finalAs{0};
  // Writes behind the walk still to read its bytes (Keep): its place is not
  // freed before they are done.
  std::atomic<uint32_t> kept{0};
  uint32_t first = 0;                 // its first block
  uint32_t blocks = 0;                // its blocks
  uint32_t good = 0;                  // blocks from the first that were read and decoded
  int32_t markers = 0;                // the first block's cells (and so maybe any) have markers
  uint32_t inputAt[kRunBlocks] = {};  // in the span of the cabinet read for the run
  uint32_t inputLength[kRunBlocks] = {};
  uint64_t inputHash[kRunBlocks] = {};
  uint32_t produced[kRunBlocks] = {};
  // The cell array it was decoded into, held until the place is free: each
  // block's bytes are made over the first half of its own cells, so they
  // stay in the cache of the worker that wrote the cells.
  uint32_t cellsIndex = 0;
  uint16_t* cells = nullptr;
  unsigned worker = 0;  // which worker decoded it
  uint8_t* Bytes(uint32_t i) { return reinterpret_cast<uint8_t*>(cells + i * kBlockBytes); }
  const uint8_t* Bytes(uint32_t i) const {
    return reinterpret_cast<const uint8_t*>(cells + i * kBlockBytes);
  }
  // Every block was decoded and the last filled the window: the next run's
  // markers can be filled in from it.
  bool WholeTail() const { return good == blocks && produced[blocks - 1] == kBlockBytes; }
  // The next run's table for its markers, from this run's last block.
  void FillTable(uint8_t* table) const { MszipFillResolveTable(table, Bytes(blocks - 1)); }
  // Block i's cells made its bytes, in place, through `lookup` (filled from
  // the last block of the run before).
  void Resolve(uint32_t i, const uint8_t* lookup) {
    const uint16_t* from = cells + i * kBlockBytes;
    if (markers != 0) {
      MszipResolveWithTable(from, produced[i], lookup, Bytes(i));
    } else {
      MszipResolveCells(from, produced[i], nullptr, Bytes(i));
    }
    // The engine may copy the whole buffer of a block it was given.
    memset(Bytes(i) + produced[i], 0, kBlockBytes - produced[i]);
  }
};

MszipBlocks::MszipBlocks(const MszipFolderLayout& layout, CabinetReader read, unsigned workers)
    : layout_(layout),
      read_(std::move(read)),
      source_(new CabBlockSource{this, &MszipBlocks::TakeBlock}),
      walkTable_(new uint8_t[kMszipResolveTableSize]),
      readEnd_(layout.blocks),
      locateChunk_(new uint8_t[kLocateRead]),
      nextHeader_(layout.firstBlock) {
  if (workers == 0) workers = 1;
  const uint32_t arrays =
      workers < kMostCells / kCellsPerWorker ? kCellsPerWorker * workers : kMostCells;
  // A run holds a cell array until its place is free again.
  for (unsigned i = 0; i < arrays + 2; ++i) runs_.push_back(std::make_unique<Run>());
  for (unsigned i = 0; i < arrays; ++i) {
    cells_.emplace_back(new uint16_t[kRunBlocks * kBlockBytes]);
    cellsBusy_.push_back(false);
  }
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this, i] { Work(i); });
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

// Finds the headers of the run's blocks; returns how many of them were
// found (all, unless a header cannot be read or is not one to offer), with
// their data's places filled in relative to the first block's data, which
// is at `from` in the cabinet.
uint32_t MszipBlocks::Locate(Run& run, uint64_t& from) {
  std::lock_guard<std::mutex> hold(locate_);
  const uint32_t want = run.first + run.blocks;
  while (dataOffsets_.size() < want && !locateEnded_) {
    const uint64_t at = nextHeader_;
    uint32_t got = kLocateRead;
    if (!read_(at, locateChunk_.get(), got)) {
      got = kBlockHeaderSize;
      if (!read_(at, locateChunk_.get(), got)) {
        locateEnded_ = true;
        break;
      }
    }
    // Every header that lies wholly in what was read.
    while (dataOffsets_.size() < want && nextHeader_ + kBlockHeaderSize <= at + got) {
      const uint8_t* header = locateChunk_.get() + (nextHeader_ - at);
      const uint32_t cbData = header[4] | (header[5] << 8);
      const uint32_t cbUncomp = header[6] | (header[7] << 8);
      // A block cut over cabinets (cbUncomp 0) is joined by the walk alone.
      if (cbUncomp == 0 || cbData > kInputCapacity) {
        locateEnded_ = true;
        break;
      }
      const uint64_t data = nextHeader_ + kBlockHeaderSize + layout_.dataReserve;
      dataOffsets_.push_back(data);
      dataLengths_.push_back(cbData);
      nextHeader_ = data + cbData;
    }
  }
  const uint32_t known = static_cast<uint32_t>(dataOffsets_.size());
  const uint32_t found = known <= run.first ? 0 : (known < want ? known : want) - run.first;
  if (found != 0) from = dataOffsets_[run.first];
  for (uint32_t i = 0; i < found; ++i) {
    run.inputAt[i] = static_cast<uint32_t>(dataOffsets_[run.first + i] - dataOffsets_[run.first]);
    run.inputLength[i] = dataLengths_[run.first + i];
  }
  return found;
}

// Reads the compressed bytes of the run's blocks into `span` (kRunSpan and
// the padding); returns how many blocks were read.  Called without the lock.
uint32_t MszipBlocks::ReadRun(Run& run, uint8_t* span) {
  uint64_t from = 0;
  const uint32_t found = Locate(run, from);
  if (found == 0) return 0;
  const uint32_t length = run.inputAt[found - 1] + run.inputLength[found - 1];
  memset(span + length, 0, kDecompressInputPadding);
  if (read_(from, span, length)) return found;
  // Some of it cannot be read: as many blocks as can.
  uint32_t read = 0;
  while (read < found &&
         read_(from + run.inputAt[read], span + run.inputAt[read], run.inputLength[read])) {
    ++read;
  }
  return read;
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
uint32_t MszipBlocks::RunsToRead() const {
  return (readEnd_ + kRunBlocks - 1) / kRunBlocks;
}

bool MszipBlocks::CanStartRun() const {
  return nextRun_ < RunsToRead() && RunOf(nextRun_).state == Run::kFree;
}

// A free cell array for worker `worker`, or -1: one of the three that are
// its own first (it wrote them last, and they may still be in its cache),
// else any.
int MszipBlocks::FreeCells(unsigned worker) const {
  int any = -1;
  for (uint32_t i = 0; i < cellsBusy_.size(); ++i) {
    if (cellsBusy_[i]) continue;
    if (i / kCellsPerWorker == worker) return static_cast<int>(i);
    if (any < 0) any = static_cast<int>(i);
  }
  return any;
}

// The first run whose body is there to make: the worker's own if it has
// one among the first few, since its cells are in its cache.
MszipBlocks::Run* MszipBlocks::BodyToMake(unsigned worker) const {
  Run* first = nullptr;
  for (uint32_t i = freed_; i < tailFront_; ++i) {
    Run& run = RunOf(i);
    if (run.state != Run::kTailDone) continue;
    if (run.worker == worker) return &run;
    if (first == nullptr) first = &run;
  }
  return first;
}

// Makes the bytes of the run's blocks before its last.  REQUIRES: `hold`
// locked; it is locked again on return.
// `table`: kMszipResolveTableSize bytes of the caller's own.
void MszipBlocks::MakeBody(std::unique_lock<std::mutex>& hold, Run& run, uint8_t* table) {
  run.state = Run::kBody;
  hold.unlock();
  // The table from the run before, which stays in place until this run is
  // final: filled here, read in order, it comes at the memory's pace, and
  // then the look-ups that go all over it find it in the cache.
  if (run.markers != 0 && run.good > 1) RunOf(run.index - 1).FillTable(table);
  for (uint32_t i = 0; i + 1 < run.good; ++i) run.Resolve(i, table);
  hold.lock();
  Finish(run);
}

// The run's cells are bytes now: final.
void MszipBlocks::Finish(Run& run) {
  run.state = Run::kFinal;
  run.finalAs.store(run.index + 1, std::memory_order_release);
  events_.fetch_add(1, std::memory_order_release);
  if (walkWaiting_ && run.index == taken_ / kRunBlocks) ready_.notify_one();
}

// Nothing from block `blocks` on is offered.
void MszipBlocks::LimitTo(uint32_t blocks) {
  if (blocks < readEnd_) readEnd_ = blocks;
  events_.fetch_add(1, std::memory_order_release);
  work_.notify_all();
  ready_.notify_all();
}

// One more piece of work for the workers, the `woken`th that the caller
// made: a sleeping worker is woken for it unless a spinning one can take it
// (a wake-up costs the caller microseconds).
void MszipBlocks::Wake(unsigned& woken) {
  if (++woken > spinning_) work_.notify_one();
}

// Frees the places of runs that neither the walk nor the next run's worker
// reads any more.
void MszipBlocks::FreeTaken() {
  unsigned woken = 0;
  while (freed_ < nextRun_) {
    const uint32_t end = RunOf(freed_).first + RunOf(freed_).blocks;
    const Run& next = RunOf(freed_ + 1);
    const bool nextFinal = next.index == freed_ + 1 && next.state == Run::kFinal;
    if (taken_ <= end || !(nextFinal || end >= readEnd_) ||
        RunOf(freed_).kept.load(std::memory_order_acquire) != 0)
      break;
    RunOf(freed_).state = Run::kFree;
    cellsBusy_[RunOf(freed_).cellsIndex] = false;
    ++freed_;
    events_.fetch_add(1, std::memory_order_release);
    Wake(woken);  // a run can start in its cells
  }
}

// Makes final the last blocks of the runs at the tail front, one run after
// the other, as long as the next one is decoded.  REQUIRES: `hold` locked;
// it is locked again on return.
void MszipBlocks::FinishTails(std::unique_lock<std::mutex>& hold, uint8_t* table) {
  unsigned woken = 0;
  while (!stopped_ && tailFront_ < RunsToRead()) {
    Run& run = RunOf(tailFront_);
    if (run.index != tailFront_ || run.state != Run::kDecoded) return;
    run.state = Run::kTail;
    // The run before stays in place until this run is final.
    const Run* before = run.index == 0 ? nullptr : &RunOf(run.index - 1);
    hold.unlock();
    if (run.markers != 0) {
      // Markers with no whole window to come from are the walk's decoder's
      // to fail.
      if (before == nullptr || !before->WholeTail()) {
        run.good = 0;
      } else {
        before->FillTable(table);
      }
    }
    if (run.good != 0) run.Resolve(run.good - 1, table);
    hold.lock();
    run.state = Run::kTailDone;
    if (run.good <= 1) Finish(run);
    ++tailFront_;
    if (run.good < run.blocks) LimitTo(run.first + run.good);
    events_.fetch_add(1, std::memory_order_release);
    Wake(woken);  // its body can be made
    FreeTaken();
  }
}

void MszipBlocks::Work(unsigned worker) {
  void* handle = nullptr;
  uint32_t blockSize = kBlockBytes, inputSize = 0;
  if (MszipCreate(&blockSize, Allocate, Deallocate, &inputSize, &handle) != DecompressOk) return;
  std::unique_ptr<uint8_t[]> table(new uint8_t[kMszipResolveTableSize]);
  // The span of the cabinet read for a run, left unset (the padding is set
  // with each read).
  std::unique_ptr<uint8_t[]> span(new uint8_t[kRunSpan + kDecompressInputPadding]);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    auto workThere = [&] {
      return stopped_ || BodyToMake(worker) != nullptr || (CanStartRun() && FreeCells(worker) >= 0);
    };
    // A few spin; the rest sleep, or each event would bring them all to the lock.
    if (!workThere() && spinning_ < kMostSpinning) {
      ++spinning_;
      Spin(hold);
      --spinning_;
    }
    work_.wait(hold, workThere);
    if (stopped_) break;
    if (Run* body = BodyToMake(worker)) {
      MakeBody(hold, *body, table.get());
      continue;
    }
    const uint32_t index = nextRun_++;
    Run& run = RunOf(index);
    run.state = Run::kDecoding;
    run.index = index;
    run.first = index * kRunBlocks;
    run.blocks = layout_.blocks - run.first < kRunBlocks ? layout_.blocks - run.first : kRunBlocks;
    run.worker = worker;
    run.cellsIndex = static_cast<uint32_t>(FreeCells(worker));
    cellsBusy_[run.cellsIndex] = true;
    uint16_t* const cells = cells_[run.cellsIndex].get();
    run.cells = cells;
    hold.unlock();

    const uint32_t read = ReadRun(run, span.get());
    run.good = 0;
    run.markers = 0;
    for (uint32_t i = 0; i < read; ++i) {
      uint16_t* const at = cells + i * kBlockBytes;
      const uint8_t* const input = span.get() + run.inputAt[i];
      const uint32_t length = run.inputLength[i];
      run.inputHash[i] = BlockHash(input, length);
      const int32_t result =
          i == 0 ? MszipDecompressCells(handle, input, length, at, &run.produced[0], &run.markers)
                 : MszipDecompressCellsAfter(handle, input, length, at,
                                             run.produced[i - 1] == kBlockBytes, &run.produced[i]);
      if (result != DecompressOk) break;
      run.good = i + 1;
    }

    hold.lock();
    // The walk is offered the blocks before the first that failed or could
    // not be read, then decodes itself.
    if (run.good < run.blocks) LimitTo(run.first + run.good);
    run.state = Run::kDecoded;
    FinishTails(hold, table.get());
  }
  hold.unlock();
  MszipDestroy(handle);
}

bool MszipBlocks::Keep(const uint8_t* data, size_t size, const uint32_t* since, uint32_t& kept) {
  const uint32_t block = taken_.load(std::memory_order_relaxed);
  if (block == 0) return false;
  // The run of the block the walk took last stays in place while the walk
  // is in it, final.
  const uint32_t index = (block - 1) / kRunBlocks;
  Run& run = RunOf(index);
  if (run.finalAs.load(std::memory_order_acquire) != index + 1) return false;
  // Bytes kept by the walk itself since run `since` hold the runs from
  // there to its own: two cell arrays at least are left for the runs after
  // it, so that the walk never waits for a run that has none.
  if (since != nullptr && index - *since + 3 > cells_.size()) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(run.Bytes(0));
  const uintptr_t end = reinterpret_cast<uintptr_t>(run.Bytes(run.blocks - 1)) + kBlockBytes;
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  if (at < start || at > end || size > end - at) return false;
  run.kept.fetch_add(1, std::memory_order_relaxed);
  kept = run.index;
  return true;
}

void MszipBlocks::Release(uint32_t kept) {
  Run& run = RunOf(kept);
  if (run.kept.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::lock_guard<std::mutex> hold(lock_);
  FreeTaken();
}

int32_t MszipBlocks::TakeBlock(void* context, const uint8_t* input, uint32_t length,
                               uint32_t history, const uint8_t** bytes, uint32_t* produced) {
  return static_cast<MszipBlocks*>(context)->Take(input, length, history, bytes, produced);
}

int32_t MszipBlocks::Take(const uint8_t* input, uint32_t length, uint32_t history,
                          const uint8_t** bytes, uint32_t* produced) {
  // Only the walk moves taken_.
  const uint32_t block = taken_.load(std::memory_order_relaxed);
  Run& run = RunOf(block / kRunBlocks);
  // The rest of a run whose first block the walk took is final and stays in
  // place until the walk is past it: taken without the lock, which the
  // workers need far more.
  const bool held = block % kRunBlocks != 0 && !stopped_.load(std::memory_order_acquire) &&
                    run.finalAs.load(std::memory_order_acquire) == block / kRunBlocks + 1;
  std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
  if (!held) {
    hold.lock();
    auto waiting = [&] {
      return !stopped_ && block < readEnd_ &&
             !(run.index == block / kRunBlocks && run.state == Run::kFinal);
    };
    while (waiting()) {
      // Rather than wait, the walk makes the bytes of a run whose last
      // block is final (its own run's, as the oldest, when it is there).
      if (Run* body = BodyToMake(kNoWorker)) {
        MakeBody(hold, *body, walkTable_.get());
        continue;
      }
      Spin(hold);
      if (!waiting()) break;
      if (BodyToMake(kNoWorker) != nullptr) continue;
      walkWaiting_ = true;
      ready_.wait(hold);
      walkWaiting_ = false;
    }
    const bool offered = !stopped_ && block < readEnd_;
    hold.unlock();
    if (!offered) {
      Decline();
      return 0;
    }
  }
  if (!Offer(run, block, input, length, history, bytes, produced)) {
    Decline();
    return 0;
  }
  if (held) {
    taken_.store(block + 1, std::memory_order_relaxed);
    return 1;
  }
  // A run's first block taken, under the lock: the runs before it may be
  // freed, and their workers see that the walk is done with them.
  hold.lock();
  taken_.store(block + 1, std::memory_order_relaxed);
  FreeTaken();
  return 1;
}

// Only the very block the walk holds, decoded, and with the history its
// markers need, is offered.  Anything else ends the offers: the walk decodes
// from here on and meets whatever is wrong itself.  A block after a run's
// first reaches back only into the one before, which the walk took from here
// and whose length decides the walk's history as it decided this block's
// decoding.  REQUIRES: the run final.
bool MszipBlocks::Offer(const Run& run, uint32_t block, const uint8_t* input, uint32_t length,
                        uint32_t history, const uint8_t** bytes, uint32_t* produced) {
  const uint32_t i = block % kRunBlocks;
  const bool usable = i < run.good && run.inputLength[i] == length &&
                      run.inputHash[i] == BlockHash(input, length) &&
                      (i != 0 || run.markers == 0 || history == kBlockBytes);
  if (!usable) return false;
  *bytes = run.Bytes(i);
  *produced = run.produced[i];
  return true;
}

}  // namespace parallel
