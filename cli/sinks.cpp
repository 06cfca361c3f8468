// sinks.cpp: file, standard-output and discarding sinks (see sinks.h).
//
// Times go through the platform layer exactly as the extraction driver
// applies them: the DOS date and time as local time, converted with the
// time-zone bias in force, set as creation and last-write time.  Where a
// file lands, and how it replaces an old one, is output_tree.cpp's.
#include "cli/sinks.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <system_error>

#include "cli/host_file.h"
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

// The buffer holds a reference to the stream, which must outlive it.
std::unique_ptr<WriteBuffer> MakeStreamBuffer(std::ostream& stream) {
  return std::make_unique<WriteBuffer>(kWriteBufferSize, [&stream](const uint8_t* data, size_t n) {
    CountHostWriteCall();
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    // Flushing here lets the stream's state tested below reflect a failure in passing the bytes
    // on.
    stream.flush();
    return static_cast<bool>(stream);
  });
}

namespace {

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

class FileSink : public Sink {
 public:
  FileSink(std::unique_ptr<PendingFile> file, uint64_t expectedSize, WriteFailure& failure)
      : file_(std::move(file)),
        failure_(failure),
        buffer_(std::clamp<uint64_t>(expectedSize, 4096, kWriteBufferSize),
                [this](const uint8_t* data, size_t n) { return Put(data, n); }) {}

  bool Write(const uint8_t* data, size_t size) override { return buffer_.Append(data, size); }

  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    // The tail must be written before the times are set, since a later write would change the
    // last-write time again.
    if (!buffer_.Flush()) {
      message = failure_.message;
      file_->Discard();
      return false;
    }
    PlatformFileTime local, utc;
    // A date or time that does not convert leaves the times as they are, and the file is still put
    // in place.
    if (PlatformDosDateTimeToFileTime(date, time, &local) == 1 &&
        PlatformLocalFileTimeToFileTime(&local, &utc) == 1) {
      // Needs the descriptor, so it comes before Commit; the null argument leaves the last-access
      // time alone.
      PlatformSetFileTime(PlatformDescriptorHandle(file_->Descriptor()), &utc, nullptr, &utc);
    }
    bool kept = false;
    int error = 0;
    if (!file_->Commit((attribs & PLATFORM_ATTRIBUTE_READONLY) != 0, kept, message, error)) {
      failure_.message = message;
      failure_.error = error;
      return false;
    }
    // Keeping an existing file counts as success, so the message is set while failure_ stays
    // untouched.
    if (kept) message = "keeping " + PathText(file_->Shown()) + ", which now exists";
    return true;
  }

  void Abandon() override { file_->Discard(); }

 private:
  bool Put(const uint8_t* data, size_t size) {
    int descriptor = file_->Descriptor();
    if (HostWriteAll(descriptor, data, size)) {
      written_ += size;
      return true;
    }
    int error = errno;
    // The files replaced before may not be freed yet: once they are, what
    // did not go out is written again.
    if (IsDeviceFull(error) && file_->WaitForFreedSpace()) {
      int64_t at = HostSeek(descriptor, 0, 1);
      if (at >= 0 && static_cast<uint64_t>(at) >= written_ &&
          static_cast<uint64_t>(at) - written_ <= size) {
        size_t done = static_cast<size_t>(static_cast<uint64_t>(at) - written_);
        if (HostWriteAll(descriptor, data + done, size - done)) {
          written_ += size;
          return true;
        }
        error = errno;
      }
    }
    Record("cannot write " + PathText(file_->Shown()) + ": ", error);
    return false;
  }

  void Record(const std::string& what, int error) {
    failure_.error = error;
    failure_.message = what + ErrnoText(error);
  }

  std::unique_ptr<PendingFile> file_;
  WriteFailure& failure_;
  uint64_t written_ = 0;  // bytes in the file so far
  WriteBuffer buffer_;
};

class StreamSink : public Sink {
 public:
  explicit StreamSink(WriteBuffer& buffer) : buffer_(buffer) {}
  bool Write(const uint8_t* data, size_t size) override { return buffer_.Append(data, size); }
  bool Finish(uint16_t, uint16_t, uint16_t, std::string&) override { return true; }
  // Bytes already appended cannot be taken back from the shared buffer, so they stay in the
  // output.
  void Abandon() override {}

 private:
  WriteBuffer& buffer_;
};

class DiscardSink : public Sink {
 public:
  bool Write(const uint8_t*, size_t) override { return true; }
  bool Finish(uint16_t, uint16_t, uint16_t, std::string&) override { return true; }
  void Abandon() override {}
};

}  // namespace

// The sink keeps a reference to failure, which must outlive it.
std::unique_ptr<Sink> MakeFileSink(std::unique_ptr<PendingFile> file, uint64_t expectedSize,
                                   WriteFailure& failure) {
  return std::make_unique<FileSink>(std::move(file), expectedSize, failure);
}

std::unique_ptr<Sink> MakeStreamSink(WriteBuffer& buffer) {
  return std::make_unique<StreamSink>(buffer);
}

std::unique_ptr<Sink> MakeDiscardSink() {
  return std::make_unique<DiscardSink>();
}

}  // namespace orbicab
