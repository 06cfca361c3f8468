// sinks.h: where orbicab sends the bytes of the files it decodes.
//
// A file on disk (gathered into writes of up to 512 KiB into its temporary
// file, with -j made beside the walk when a file takes several; then
// stamped with the cabinet's date and time, made read-only when the cabinet
// says so, and put in place: see output_tree.h), standard output (one
// shared buffer for all files, drained in writes of 512 KiB), or nowhere
// (orbicab test).  The decoder hands over 32 KiB blocks; none of them
// reaches the system as a write of its own.
#ifndef ORBIVANE_ARCHIVE_SINKS_H_
#define ORBIVANE_ARCHIVE_SINKS_H_

#include <stdint.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/output_tree.h"

namespace parallel {
class BackgroundWork;
}

namespace orbicab {

// The largest write made of a file's bytes.  With -j the bytes of a piece
// stay in the block workers' memory until it is written: at 1 MiB, one
// file's writes held so much of it that the decoding of one MSZIP folder
// waited for them.  Written from the page cache, a piece of 512 KiB costs
// nothing more than one of 1 MiB.
constexpr size_t kWriteBufferSize = size_t{512} << 10;

// Gathers appended bytes and hands them to `drain` in pieces of `capacity`
// bytes (the last piece at Flush may be shorter).
class WriteBuffer {
 public:
  WriteBuffer(size_t capacity, std::function<bool(const uint8_t*, size_t)> drain);
  bool Append(const uint8_t* data, size_t size);
  bool Flush();

 private:
  size_t capacity_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t used_ = 0;
  std::function<bool(const uint8_t*, size_t)> drain_;
};

// A buffer that drains into `stream` (standard output for -p).
std::unique_ptr<WriteBuffer> MakeStreamBuffer(std::ostream& stream);

// Why the last file sink that failed did so: the decoder only learns that a
// write failed.  `error` is the errno value (0 when none was recorded).
struct WriteFailure {
  std::string message;
  int error = 0;
};

// Pieces of kWriteBufferSize bytes for the writes made beside the walk,
// handed from one large file to the next (and so never given back to the
// system and faulted in again for each file).  Any thread.
class SparePieces {
 public:
  std::unique_ptr<uint8_t[]> Take();
  void Give(std::unique_ptr<uint8_t[]> piece);

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
};

// The bytes of a file of `expectedSize` bytes go to `file`; a failure is
// also recorded in `failure`.  Finish puts the file in place; when it finds
// the name taken meanwhile and the tree keeps existing files, it succeeds
// with `message` saying the file was kept.
//
// With a `writer` (one thread, kept by the walk for its files one after the
// other) and its `spares`, a file larger than one write has its writes but
// the last made by that thread while the walk decodes on: the same writes,
// and a failed one fails the file's next Write or its Finish with the same
// message and `failure`.  Finish and Abandon wait for the writer.  The writes of a
// smaller file, and all without a writer, are made in Write and Finish.
std::unique_ptr<Sink> MakeFileSink(std::unique_ptr<PendingFile> file, uint64_t expectedSize,
                                   WriteFailure& failure,
                                   std::shared_ptr<parallel::BackgroundWork> writer = nullptr,
                                   std::shared_ptr<SparePieces> spares = nullptr);
// Bytes the walk was handed that can stay where they are after it goes on,
// until released: those that block workers decoded (parallel/mszip_blocks.h).
class KeptBytes {
 public:
  virtual ~KeptBytes() = default;
  // False, keeping nothing, when the bytes cannot be kept.  `since`: the
  // oldest `kept` the caller holds and has not handed on to be released.
  virtual bool Keep(const uint8_t* data, size_t size, const uint32_t* since, uint32_t& kept) = 0;
  // Any thread.
  virtual void Release(uint32_t kept) = 0;
};

// What the files finished behind one walk share once the device is found
// full (see DeferredSink).  The walk's thread sets the callbacks before the
// first file.
struct BehindRoom {
  // A write of one of them found the device full: from then on their bytes
  // are written by the walk's thread, in the files' order, as -j 1 writes.
  std::atomic<bool> tight{false};
  // Times files gave back their room (giveBack counts them).
  std::atomic<uint64_t> givenBack{0};
  // Puts in place every file before the one being written; false when that
  // stopped the run.
  std::function<bool()> settleAhead;
  // Has the files after the one being finished give back the room their
  // temporary files take (DeferredSink::GiveBack); true when one did.
  std::function<bool()> giveBack;
};

// A file sink that can be finished after the walk went on to other files.
// Its writes, FileSink's, are made by `writer` (one thread), in order,
// straight from the bytes the walk was handed, kept through `kept`; once
// bytes cannot be kept it is FileSink from there on.  A failed write fails
// the next Write, or Finish, as FileSink's would have, with the same message
// and `failure`, and no later write is made.  Finish waits for the writes;
// so do Abandon and the destructor.
//
// A write that finds the device full is not failed there: the bytes it had
// to write are copied out of the kept bytes, `room` turns tight, and from
// then on the writer copies instead of writing.  The walk's next Write of
// the file it is on puts the files before it in place first
// (room.settleAhead) and writes its own bytes itself; Finish, called for
// the first file in line, writes what was copied, and on a full device has
// the files after it give back their room (room.giveBack) before it fails.
class DeferredSink : public Sink {
 public:
  // The walk is done with the file: what it holds back goes to the writer.
  virtual void Hand() = 0;
  // Every write handed over is made: Finish will not wait.
  virtual bool WritesMade() const = 0;
  // The walk's thread, for a file that is not the first in line: waits for
  // the writes handed over, then takes back into memory what the temporary
  // file holds, up to `budget` bytes (lessened by what is taken), and
  // empties it, to be written once the file is the first.  True when bytes
  // were taken back.
  virtual bool GiveBack(size_t& budget) = 0;
};
std::unique_ptr<DeferredSink> MakeDeferredFileSink(std::unique_ptr<PendingFile> file,
                                                   uint64_t expectedSize, WriteFailure& failure,
                                                   std::shared_ptr<parallel::BackgroundWork> writer,
                                                   KeptBytes& kept, BehindRoom& room);
// Appends to a shared buffer; completing a file flushes nothing, unless
// `flushAtEnd` (so that a file is complete only once its bytes are out).
std::unique_ptr<Sink> MakeStreamSink(WriteBuffer& buffer, bool flushAtEnd = false);
// Takes every byte and keeps none.
std::unique_ptr<Sink> MakeDiscardSink();

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_SINKS_H_
