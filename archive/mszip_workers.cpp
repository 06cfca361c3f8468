// mszip_workers.cpp: `-j N` for a cabinet whose one folder is MSZIP: the
// walk stays one, and N threads decode the folder's blocks ahead of it.
//
// The walk reads and checks every block as it always does and takes each
// block's bytes from the workers (parallel/mszip_blocks.h) instead of
// decoding it, so names, files, messages and the exit status are those of
// -j 1 by construction; whatever the workers cannot offer the walk decodes
// itself.  The workers read the cabinet through a descriptor of their own.
#include <memory>

#include "archive/cabinet_header.h"
#include "archive/host_file.h"
#include "archive/walk.h"
#include "parallel/jobs.h"
#include "parallel/mszip_blocks.h"

namespace orbicab {

namespace {

constexpr uint16_t kMethodMask = 0x000F;
// Block workers beyond this many gain nothing: the chain of the runs' last
// blocks, made final in the folder's order, and the walk, which reads and
// checks every block, set the pace (on 15 cores: 4.8 times as fast as one
// thread with 8 workers, 5.5 with 10, less with more; 1.4 with 2).
constexpr unsigned kMostBlockWorkers = 10;
constexpr uint16_t kMethodMszip = 1;

// The cabinet's bytes through one descriptor, bounded by the cabinet's
// length (an embedded cabinet starts inside its file).
class CabinetBytes {
 public:
  explicit CabinetBytes(const CabinetSource& source)
      : descriptor_(HostOpenForReading(source.file)),
        offset_(source.offset),
        length_(static_cast<uint64_t>(source.length)) {}
  ~CabinetBytes() {
    if (descriptor_ >= 0) HostClose(descriptor_);
  }
  CabinetBytes(const CabinetBytes&) = delete;
  CabinetBytes& operator=(const CabinetBytes&) = delete;
  bool Open() const { return descriptor_ >= 0; }
  bool Read(uint64_t at, void* buffer, size_t size) {
    if (at > length_ || size > length_ - at) return false;
    return HostReadAt(descriptor_, offset_ + static_cast<int64_t>(at), buffer, size);
  }
  int Descriptor() const { return descriptor_; }
  int64_t Offset() const { return offset_; }

 private:
  int descriptor_;
  int64_t offset_;
  uint64_t length_;
};

// Workers for the link's folder when it is the one folder of its cabinet,
// MSZIP, and starts there; null otherwise.
std::unique_ptr<parallel::MszipBlocks> StartWorkers(const Link& link, unsigned jobs) {
  if (link.info.cFolders != 1) return nullptr;
  for (const ListedFile& file : link.listing.files)
    if (file.continuedFromPrevious) return nullptr;
  CabinetHeader header;
  if (!ReadSourceHeader(link.source, header)) return nullptr;
  auto bytes = std::make_shared<CabinetBytes>(link.source);
  FolderEntry folder;
  if (!bytes->Open() || !ReadFolderEntry(bytes->Descriptor(), bytes->Offset(), header, 0, folder))
    return nullptr;
  // One block has nothing to share.
  if ((folder.typeCompress & kMethodMask) != kMethodMszip || folder.cCFData < 2) return nullptr;
  parallel::MszipFolderLayout layout;
  layout.firstBlock = folder.coffCabStart;
  layout.blocks = folder.cCFData;
  layout.dataReserve = header.probe.reserve.cbCFData;
  // No more workers than blocks.
  if (jobs > kMostBlockWorkers) jobs = kMostBlockWorkers;
  if (jobs > layout.blocks) jobs = layout.blocks;
  // The workers' reader owns the descriptor.
  return std::make_unique<parallel::MszipBlocks>(
      layout,
      [bytes](uint64_t at, void* buffer, size_t size) { return bytes->Read(at, buffer, size); },
      jobs);
}

// The workers' bytes, kept for the writes of files finished behind the walk.
class WorkerBytes : public KeptBytes {
 public:
  explicit WorkerBytes(parallel::MszipBlocks& workers) : workers_(workers) {}
  bool Keep(const uint8_t* data, size_t size, const uint32_t* since, uint32_t& kept) override {
    return workers_.Keep(data, size, since, kept);
  }
  void Release(uint32_t kept) override { workers_.Release(kept); }

 private:
  parallel::MszipBlocks& workers_;
};

}  // namespace

void Walk::CopyLinkWithBlockWorkers(CabDecoder* decoder, CopyContext& context) {
  unsigned jobs = Jobs();
  std::unique_ptr<parallel::MszipBlocks> workers;
  if (jobs > 1) workers = StartWorkers(*context.link, jobs);
  if (workers == nullptr) {
    CopyLink(decoder, context);
    return;
  }
  workers->Serve(decoder);
  // Files written to disk are finished behind the walk, their writes made
  // from the workers' bytes on threads of their own, unless the walk keeps
  // what a failed file leaves (salvage).  What the walk reports meanwhile is
  // held back by the report.
  WorkerBytes bytes(*workers);
  struct Behind {
    Walk& walk;
    ~Behind() {
      // CopyLink settles every file behind the walk, unless it threw.
      for (BehindFile& file : walk.behind_) file.sink->Abandon();
      walk.behind_.clear();
      if (walk.holding_) walk.report_.HoldEnd();
      walk.holding_ = false;
      walk.kept_ = nullptr;
      walk.behindRoom_.settleAhead = nullptr;
      walk.behindRoom_.giveBack = nullptr;
    }
  } behind{*this};
  if (options_.output == WalkOutput::kFiles && !options_.salvage && context.parallel == nullptr) {
    kept_ = &bytes;
    SetUpBehindRoom(context);
    holding_ = true;
    report_.HoldBegin();
  }
  CopyLink(decoder, context);
  parallel::MszipBlocks::StopServing(decoder);
}

}  // namespace orbicab
