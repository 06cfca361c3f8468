// sinks.cpp: file, standard-output and discarding sinks (see sinks.h).
//
// Times go through the platform layer exactly as the extraction driver
// applies them: the DOS date and time as local time, converted with the
// time-zone bias in force, set as creation and last-write time.  Where a
// file lands, and how it replaces an old one, is output_tree.cpp's.
#include "archive/sinks.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/host_file.h"
#include "parallel/background_work.h"
#include "platform/platform.h"

namespace orbicab {

WriteBuffer::WriteBuffer(size_t capacity, std::function<bool(const uint8_t*, size_t)> drain)
    : capacity_(capacity == 0 ? 1 : capacity),
      // Not cleared: every byte drained was appended first.  A buffer a file
      // before this one let go of is handed out again by the allocator, its
      // pages already there.
      bytes_(std::make_unique_for_overwrite<uint8_t[]>(capacity_)),
      drain_(std::move(drain)) {}

bool WriteBuffer::Append(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t room = capacity_ - used_;
    size_t piece = std::min(room, size);
    if (piece == capacity_) {
      // A whole piece goes out from where it is: the same write as through
      // the buffer, without the copy.
      if (!drain_(data, piece)) return false;
    } else {
      memcpy(bytes_.get() + used_, data, piece);
      used_ += piece;
      if (used_ == capacity_ && !Flush()) return false;
    }
    data += piece;
    size -= piece;
  }
  return true;
}

bool WriteBuffer::Flush() {
  if (used_ == 0) return true;
  bool ok = drain_(bytes_.get(), used_);
  used_ = 0;
  return ok;
}

std::unique_ptr<WriteBuffer> MakeStreamBuffer(std::ostream& stream) {
  return std::make_unique<WriteBuffer>(kWriteBufferSize, [&stream](const uint8_t* data, size_t n) {
    CountHostWriteCall();
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    stream.flush();
    return static_cast<bool>(stream);
  });
}

namespace {

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// Files of this many bytes or more get their disk blocks ahead of the
// writes, where the system is faster so (HostReserve); at most
// kReserveAhead bytes past what is written, so that a size the cabinet
// claims and its data never gives holds back little of the disk.
constexpr uint64_t kReserveFrom = uint64_t{512} << 10;
constexpr uint64_t kReserveAhead = uint64_t{16} << 20;

// What the file sinks do with the file: write to it, record why that
// failed, and complete it.
class FileOutput {
 public:
  FileOutput(std::unique_ptr<PendingFile> file, uint64_t expectedSize, WriteFailure& failure)
      : file_(std::move(file)),
        failure_(failure),
        reserving_(expectedSize >= kReserveFrom),
        expected_(expectedSize) {}

  // Writes `size` bytes at the end of the file; 0, or the errno value of the
  // failure.  Called by one thread at a time.
  int Put(const uint8_t* data, size_t size) {
    const HostSlice slice{data, size};
    return Put(&slice, 1);
  }

  // The same for the bytes of `count` slices, one after the other.  On a
  // full device, before it fails, `makeRoom` (when given) is asked for room
  // and the write made again while it finds some; when it fails, `made`
  // (when given) is how many of the bytes went out, and they count as
  // written.
  int Put(const HostSlice* slices, size_t count, size_t* made = nullptr,
          const std::function<bool()>* makeRoom = nullptr) {
    int descriptor = file_->Descriptor();
    size_t size = 0;
    for (size_t i = 0; i < count; ++i) size += slices[i].size;
    Reserve(descriptor, written_ + size);
    uint64_t landings = file_->Landings();
    if (HostWriteAllGathered(descriptor, slices, count)) {
      written_ += size;
      return 0;
    }
    std::vector<HostSlice> rest;
    bool lastTry = false;
    for (;;) {
      const int error = errno;
      // The files replaced before may not be freed yet, or the files other
      // jobs write may hold the room: once they are freed, or one of those
      // lands, what did not go out is written again.  When nothing more can
      // be freed, land or be made room for, it is tried once more all the
      // same, with any number of jobs: whether anything was still in flight
      // when the disk was found full is a matter of timing, and must not
      // decide whether the file fails.
      if (!IsDeviceFull(error)) return error;
      int64_t at = HostSeek(descriptor, 0, 1);
      if (at < 0 || static_cast<uint64_t>(at) < written_ ||
          static_cast<uint64_t>(at) - written_ > size)
        return error;
      size_t done = static_cast<size_t>(static_cast<uint64_t>(at) - written_);
      if (!file_->WaitForFreedSpace() && !file_->WaitForLanding(landings) &&
          (makeRoom == nullptr || !(*makeRoom)()) && std::exchange(lastTry, true)) {
        if (made != nullptr) {
          written_ += done;
          *made = done;
        }
        return error;
      }
      rest.clear();
      for (size_t i = 0; i < count; ++i) {
        const size_t skip = std::min(done, slices[i].size);
        done -= skip;
        if (skip < slices[i].size) rest.push_back({slices[i].data + skip, slices[i].size - skip});
      }
      if (HostWriteAllGathered(descriptor, rest.data(), rest.size())) {
        written_ += size;
        return 0;
      }
    }
  }

  // Takes the bytes written so far back into `bytes` and empties the file,
  // when they are no more than `budget`; false, leaving the file as it was,
  // otherwise or when that fails.
  bool TakeBack(std::vector<uint8_t>& bytes, size_t& budget) {
    if (written_ == 0 || written_ > budget) return false;
    const int descriptor = file_->Descriptor();
    std::vector<uint8_t> taken(static_cast<size_t>(written_));
    if (!HostReadAt(descriptor, 0, taken.data(), taken.size()) || HostSeek(descriptor, 0, 0) != 0)
      return false;
    if (!HostTruncate(descriptor, 0)) {
      HostSeek(descriptor, static_cast<int64_t>(written_), 0);
      return false;
    }
    budget -= taken.size();
    written_ = 0;
    reserved_ = 0;
    bytes.insert(bytes.begin(), taken.begin(), taken.end());
    return true;
  }

  uint64_t Landings() const { return file_->Landings(); }

  // Records a failed write (the walk's thread only).
  void WriteFailed(int error) {
    failure_.error = error;
    failure_.message = "cannot write " + PathText(file_->Shown()) + ": " + ErrnoText(error);
  }

  // The bytes are all written: stamps the file and puts it in place.
  bool Complete(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) {
    // Fewer bytes came than were reserved (a file cut short, kept by -f).
    if (reserved_ > written_ && !HostTruncate(file_->Descriptor(), written_)) {
      WriteFailed(errno);
      return Fail(message);
    }
    // The stamp is the local time of its own date, summer time included.
    PlatformFileTime utc;
    if (PlatformDosDateTimeToUtcFileTime(date, time, &utc) == 1)
      PlatformSetFileTime(PlatformDescriptorHandle(file_->Descriptor()), &utc, nullptr, &utc);
    bool kept = false;
    int error = 0;
    if (!file_->Commit((attribs & PLATFORM_ATTRIBUTE_READONLY) != 0, kept, message, error)) {
      failure_.message = message;
      failure_.error = error;
      return false;
    }
    if (kept) message = "keeping " + PathText(file_->Shown()) + ", which now exists";
    return true;
  }

  // A failed file: says why in `message` and removes it.
  bool Fail(std::string& message) {
    message = failure_.message;
    file_->Discard();
    return false;
  }

  void Discard() { file_->Discard(); }

 private:
  // Gives the file its blocks up to `end` and some way past it, unless
  // that was done or is not done here.
  void Reserve(int descriptor, uint64_t end) {
    if (!reserving_ || end <= reserved_) return;
    const uint64_t length = std::max(written_, reserved_);
    const uint64_t to = std::min(std::max(expected_, end), end + kReserveAhead);
    if (HostReserve(descriptor, length, to))
      reserved_ = to;
    else
      reserving_ = false;
  }

  std::unique_ptr<PendingFile> file_;
  WriteFailure& failure_;
  bool reserving_;         // HostReserve is still to be asked
  uint64_t expected_;      // the file's size as the cabinet gives it
  uint64_t reserved_ = 0;  // the file's length given by HostReserve
  uint64_t written_ = 0;   // bytes in the file so far
};

// Each write waits for the system.
class FileSink : public Sink {
 public:
  FileSink(std::unique_ptr<PendingFile> file, uint64_t expectedSize, WriteFailure& failure)
      : output_(std::move(file), expectedSize, failure),
        buffer_(std::clamp<uint64_t>(expectedSize, 4096, kWriteBufferSize),
                [this](const uint8_t* data, size_t n) {
                  int error = output_.Put(data, n);
                  if (error != 0) output_.WriteFailed(error);
                  return error == 0;
                }) {}

  bool Write(const uint8_t* data, size_t size) override { return buffer_.Append(data, size); }

  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    if (!buffer_.Flush()) return output_.Fail(message);
    return output_.Complete(date, time, attribs, message);
  }

  void Abandon() override { output_.Discard(); }

 private:
  FileOutput output_;
  WriteBuffer buffer_;
};

// Whole pieces go to the writer thread while the walk goes on; the piece
// that ends the file is written by Finish itself.  The pieces and their
// sizes are FileSink's.  A piece that fails makes the next Write, or
// Finish, fail as FileSink's write would have, and no later piece is
// written.
class FileSinkBehind : public Sink {
 public:
  FileSinkBehind(std::unique_ptr<PendingFile> file, uint64_t expectedSize, WriteFailure& failure,
                 std::shared_ptr<parallel::BackgroundWork> writer,
                 std::shared_ptr<SparePieces> spares)
      : output_(std::move(file), expectedSize, failure),
        writer_(std::move(writer)),
        spares_(std::move(spares)),
        piece_(spares_->Take()) {}
  ~FileSinkBehind() override {
    writer_->Settle();
    spares_->Give(std::move(piece_));
  }

  bool Write(const uint8_t* data, size_t size) override {
    if (Failed()) return false;
    while (size > 0) {
      // A full piece goes only once more bytes come: the last one stays.
      if (used_ == kWriteBufferSize) HandOver();
      size_t part = std::min(kWriteBufferSize - used_, size);
      memcpy(piece_.get() + used_, data, part);
      used_ += part;
      data += part;
      size -= part;
    }
    return true;
  }

  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    writer_->Settle();
    if (Failed()) return output_.Fail(message);
    if (used_ > 0) {
      int error = output_.Put(piece_.get(), used_);
      used_ = 0;
      if (error != 0) {
        output_.WriteFailed(error);
        return output_.Fail(message);
      }
    }
    return output_.Complete(date, time, attribs, message);
  }

  void Abandon() override {
    writer_->Settle();
    output_.Discard();
  }

 private:
  // True, with the failure recorded, once a piece has failed.
  bool Failed() {
    if (!failed_.load(std::memory_order_acquire)) return false;
    output_.WriteFailed(error_);
    return true;
  }

  void HandOver() {
    uint8_t* bytes = piece_.release();
    size_t size = used_;
    piece_ = spares_->Take();
    used_ = 0;
    writer_->Post([this, bytes, size] {
      std::unique_ptr<uint8_t[]> owned(bytes);
      if (!failed_.load(std::memory_order_relaxed)) {
        int error = output_.Put(owned.get(), size);
        if (error != 0) {
          error_ = error;
          failed_.store(true, std::memory_order_release);
        }
      }
      spares_->Give(std::move(owned));
    });
  }

  FileOutput output_;
  std::shared_ptr<parallel::BackgroundWork> writer_;  // one thread: the pieces go in order
  std::shared_ptr<SparePieces> spares_;
  std::unique_ptr<uint8_t[]> piece_;  // being filled by the walk
  size_t used_ = 0;
  std::atomic<bool> failed_{false};
  int error_ = 0;  // the failed piece's errno value, set before failed_
};

// Writes straight from the bytes the walk was handed, in the pieces
// FileSink's buffer would write: the same system calls as without -j.  Until
// the walk hands over bytes that cannot be kept (the block workers stopped
// offering), whole pieces go to the writer; from then on the file is
// FileSink: what is still held is copied into a buffer of its own, written
// here once the writes before it are made.
class DeferredFileSink : public DeferredSink {
 public:
  DeferredFileSink(std::unique_ptr<PendingFile> file, uint64_t expectedSize, WriteFailure& failure,
                   std::shared_ptr<parallel::BackgroundWork> writer, KeptBytes& kept,
                   BehindRoom& room)
      : output_(std::move(file), expectedSize, failure),
        writer_(std::move(writer)),
        kept_(kept),
        room_(room),
        capacity_(std::clamp<uint64_t>(expectedSize, 4096, kWriteBufferSize)),
        makeRoom_([this] { return MakeRoom(); }) {}
  // A sink neither finished nor abandoned writes nothing more.
  ~DeferredFileSink() override {
    Unkeep();
    WaitForWrites();
  }

  bool Write(const uint8_t* data, size_t size) override {
    if (Failed()) return false;
    // Once the device was found full, the walk writes the file itself, as
    // the first in line.
    if (buffer_ == nullptr && room_.tight.load(std::memory_order_relaxed) && !Buffer())
      return false;
    while (buffer_ == nullptr && size > 0) {
      const size_t part = std::min(size, capacity_ - pieceBytes_);
      uint32_t kept = 0;
      if (!kept_.Keep(data, part, piece_.empty() ? nullptr : &piece_.front().kept, kept)) {
        if (!Buffer()) return false;
        break;
      }
      piece_.push_back(Slice{{data, part}, kept});
      pieceBytes_ += part;
      if (pieceBytes_ == capacity_) HandOver();
      data += part;
      size -= part;
    }
    return size == 0 || buffer_->Append(data, size);
  }

  void Hand() override { HandOver(); }

  bool WritesMade() const override { return outstanding_.load(std::memory_order_acquire) == 0; }

  bool GiveBack(size_t& budget) override {
    // The walk writes such a file itself, from where it is.
    if (first_ || buffer_ != nullptr) return false;
    WaitForWrites();
    return !failed_.load(std::memory_order_acquire) && output_.TakeBack(held_, budget);
  }

  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    first_ = true;
    HandOver();
    WaitForWrites();
    if (Failed() || !RoomAgain()) return output_.Fail(message);
    if (!held_.empty()) {
      // Copied or taken back on a full device: written now, as the first
      // in line.
      const HostSlice slice{held_.data(), held_.size()};
      const int error = output_.Put(&slice, 1, nullptr, &makeRoom_);
      std::vector<uint8_t>().swap(held_);
      if (error != 0) {
        output_.WriteFailed(error);
        return output_.Fail(message);
      }
    }
    if (buffer_ != nullptr && !buffer_->Flush()) return output_.Fail(message);
    return output_.Complete(date, time, attribs, message);
  }

  void Abandon() override {
    Unkeep();
    WaitForWrites();
    output_.Discard();
  }

 private:
  struct Slice {
    HostSlice bytes;
    uint32_t kept;
  };

  // True, with the failure recorded, once a write on the writer has failed.
  bool Failed() {
    if (!failed_.load(std::memory_order_acquire)) return false;
    output_.WriteFailed(error_);
    return true;
  }

  void HandOver() {
    if (piece_.empty()) return;
    outstanding_.fetch_add(1, std::memory_order_relaxed);
    writer_->Post([this, piece = std::move(piece_)] {
      if (!failed_.load(std::memory_order_relaxed)) {
        // What is not written goes to held_, in order, for the walk to write.
        size_t made = 0;
        if (held_.empty() && !room_.tight.load(std::memory_order_relaxed)) {
          std::vector<HostSlice> slices;
          slices.reserve(piece.size());
          for (const Slice& slice : piece) slices.push_back(slice.bytes);
          made = kNothingKnown;
          int error = output_.Put(slices.data(), slices.size(), &made);
          if (error != 0 && IsDeviceFull(error) && made != kNothingKnown) {
            fullError_ = error;
            landingsAtFull_ = output_.Landings();
            givenBackAtFull_ = room_.givenBack.load(std::memory_order_relaxed);
            room_.tight.store(true, std::memory_order_relaxed);
          } else if (error != 0) {
            error_ = error;
            failed_.store(true, std::memory_order_release);
          } else {
            made = kNothingKnown;  // all of it
          }
        }
        if (made != kNothingKnown)
          for (const Slice& slice : piece) {
            const size_t skip = std::min(made, slice.bytes.size);
            made -= skip;
            held_.insert(held_.end(), slice.bytes.data + skip, slice.bytes.data + slice.bytes.size);
          }
      }
      for (const Slice& slice : piece) kept_.Release(slice.kept);
      std::lock_guard<std::mutex> hold(lock_);
      outstanding_.fetch_sub(1, std::memory_order_release);
      made_.notify_all();
    });
    piece_.clear();
    pieceBytes_ = 0;
  }

  // From here on the file's bytes are gathered in a buffer of its own and
  // written by the walk.  Once the device was found full, the files before
  // this one are put in place first: the walk then writes only the first
  // file in line, as -j 1 does.
  bool Buffer() {
    if (!first_ && room_.tight.load(std::memory_order_relaxed)) {
      // Not first_ while the files before it land: this one may have to
      // give back its room for them.
      if (!room_.settleAhead()) dropping_ = true;  // the run stopped before this file
      first_ = true;
    }
    WaitForWrites();
    if (!dropping_ && !RoomAgain()) {
      Unkeep();
      std::vector<uint8_t>().swap(held_);
    }
    buffer_ = std::make_unique<WriteBuffer>(capacity_, [this](const uint8_t* data, size_t n) {
      if (dropping_) return true;
      const HostSlice slice{data, n};
      int error = failed_.load(std::memory_order_acquire)
                      ? error_
                      : output_.Put(&slice, 1, nullptr, &makeRoom_);
      if (dropping_) return true;
      if (error != 0) output_.WriteFailed(error);
      return error == 0;
    });
    // Without a full device nothing was copied, and appending the held
    // bytes writes nothing: they are less than a piece.
    bool written = !Failed();
    if (written && !held_.empty()) written = buffer_->Append(held_.data(), held_.size());
    std::vector<uint8_t>().swap(held_);
    for (const Slice& slice : piece_)
      if (written) written = buffer_->Append(slice.bytes.data, slice.bytes.size);
    Unkeep();
    return written;
  }

  // For a write by the walk that found the device full: the files before
  // this one land first, if they have not; those after the first give back
  // their room.  True when there may be room now.
  bool MakeRoom() {
    room_.tight.store(true, std::memory_order_relaxed);
    if (first_) return room_.giveBack();
    first_ = true;
    const uint64_t landings = output_.Landings();
    if (!room_.settleAhead()) dropping_ = true;
    return !dropping_ && LandedSince(landings);
  }

  // A write that found the device full is made again only when room may
  // have come since: a file landed, or files after this one gave back
  // theirs.  Else it fails as it did, as it would have with -j 1.  The
  // walk's thread, with no write outstanding.
  bool RoomAgain() {
    if (fullError_ == 0) return true;
    const int error = fullError_;
    fullError_ = 0;
    if (LandedSince(landingsAtFull_) ||
        room_.givenBack.load(std::memory_order_relaxed) != givenBackAtFull_ || room_.giveBack())
      return true;
    error_ = error;
    failed_.store(true, std::memory_order_release);
    output_.WriteFailed(error);
    return false;
  }

  // Whether a file landed since `landings`, which may have freed room.  A
  // write fault set for the tests counts writes in the order of -j 1 and
  // is not about room: there a landing gives none.
  bool LandedSince(uint64_t landings) const {
    return output_.Landings() != landings && !HostWriteFaultSet();
  }

  void Unkeep() {
    for (const Slice& slice : piece_) kept_.Release(slice.kept);
    piece_.clear();
    pieceBytes_ = 0;
  }

  void WaitForWrites() {
    std::unique_lock<std::mutex> hold(lock_);
    made_.wait(hold, [this] { return outstanding_.load(std::memory_order_acquire) == 0; });
  }

  static constexpr size_t kNothingKnown = ~size_t{0};

  FileOutput output_;
  std::shared_ptr<parallel::BackgroundWork> writer_;
  KeptBytes& kept_;
  BehindRoom& room_;
  const size_t capacity_;
  const std::function<bool()> makeRoom_;
  std::vector<Slice> piece_;  // kept, not handed over yet: less than a piece
  size_t pieceBytes_ = 0;
  std::unique_ptr<WriteBuffer> buffer_;  // once bytes could not be kept
  // On a full device: the bytes the writer did not write, for the walk to
  // write (the writer's while writes are outstanding, else the walk's).
  std::vector<uint8_t> held_;
  // The first write that found the device full (the writer's while writes
  // are outstanding, else the walk's): its errno value, and the landings and
  // the files given back then.
  int fullError_ = 0;
  uint64_t landingsAtFull_ = 0;
  uint64_t givenBackAtFull_ = 0;
  bool first_ = false;     // the files before this one have landed, or are landing
  bool dropping_ = false;  // the run stopped before this file: its bytes go nowhere
  std::mutex lock_;        // with made_: the writer's tasks are done
  std::condition_variable made_;
  std::atomic<uint32_t> outstanding_{0};  // tasks handed over and not done
  std::atomic<bool> failed_{false};
  int error_ = 0;  // the failed write's errno value, set before failed_
};

class StreamSink : public Sink {
 public:
  StreamSink(WriteBuffer& buffer, bool flushAtEnd) : buffer_(buffer), flushAtEnd_(flushAtEnd) {}
  bool Write(const uint8_t* data, size_t size) override { return buffer_.Append(data, size); }
  bool Finish(uint16_t, uint16_t, uint16_t, std::string& message) override {
    if (!flushAtEnd_ || buffer_.Flush()) return true;
    message = "its last bytes could not be written";
    return false;
  }
  void Abandon() override {}

 private:
  WriteBuffer& buffer_;
  bool flushAtEnd_;
};

class DiscardSink : public Sink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
  bool Finish(uint16_t, uint16_t, uint16_t, std::string&) override { return true; }
  void Abandon() override {}
};

}  // namespace

std::unique_ptr<uint8_t[]> SparePieces::Take() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!spare_.empty()) {
      std::unique_ptr<uint8_t[]> piece = std::move(spare_.back());
      spare_.pop_back();
      return piece;
    }
  }
  return std::make_unique_for_overwrite<uint8_t[]>(kWriteBufferSize);
}

void SparePieces::Give(std::unique_ptr<uint8_t[]> piece) {
  if (piece == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  spare_.push_back(std::move(piece));
}

std::unique_ptr<Sink> MakeFileSink(std::unique_ptr<PendingFile> file, uint64_t expectedSize,
                                   WriteFailure& failure,
                                   std::shared_ptr<parallel::BackgroundWork> writer,
                                   std::shared_ptr<SparePieces> spares) {
  if (writer != nullptr && spares != nullptr && expectedSize > kWriteBufferSize)
    return std::make_unique<FileSinkBehind>(std::move(file), expectedSize, failure,
                                            std::move(writer), std::move(spares));
  return std::make_unique<FileSink>(std::move(file), expectedSize, failure);
}

std::unique_ptr<DeferredSink> MakeDeferredFileSink(std::unique_ptr<PendingFile> file,
                                                   uint64_t expectedSize, WriteFailure& failure,
                                                   std::shared_ptr<parallel::BackgroundWork> writer,
                                                   KeptBytes& kept, BehindRoom& room) {
  return std::make_unique<DeferredFileSink>(std::move(file), expectedSize, failure,
                                            std::move(writer), kept, room);
}

std::unique_ptr<Sink> MakeStreamSink(WriteBuffer& buffer, bool flushAtEnd) {
  return std::make_unique<StreamSink>(buffer, flushAtEnd);
}

std::unique_ptr<Sink> MakeDiscardSink() {
  return std::make_unique<DiscardSink>();
}

}  // namespace orbicab
