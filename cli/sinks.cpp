// sinks.cpp: file, standard-output and discarding sinks (see sinks.h).
//
// Times go through the platform layer exactly as the extraction driver
// applies them: the DOS date and time as local time, converted with the
// time-zone bias in force, set as creation and last-write time.
#include "cli/sinks.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <system_error>

#include "cli/host_file.h"
#include "platform/platform.h"

namespace orbicab {

WriteBuffer::WriteBuffer(size_t capacity, std::function<bool(const uint8_t*, size_t)> drain)
    : bytes_(capacity == 0 ? 1 : capacity), drain_(std::move(drain)) {}

bool WriteBuffer::Append(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t room = bytes_.size() - used_;
    size_t piece = std::min(room, size);
    memcpy(bytes_.data() + used_, data, piece);
    used_ += piece;
    data += piece;
    size -= piece;
    if (used_ == bytes_.size() && !Flush()) return false;
  }
  return true;
}

bool WriteBuffer::Flush() {
  if (used_ == 0) return true;
  bool ok = drain_(bytes_.data(), used_);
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

class FileSink : public Sink {
 public:
  FileSink(std::filesystem::path path, int descriptor, uint64_t expectedSize)
      : path_(std::move(path)),
        descriptor_(descriptor),
        buffer_(std::clamp<uint64_t>(expectedSize, 4096, kWriteBufferSize),
                [this](const uint8_t* data, size_t n) {
                  if (HostWriteAll(descriptor_, data, n)) return true;
                  writeError_ = errno;
                  return false;
                }) {}

  ~FileSink() override {
    if (descriptor_ >= 0) HostClose(descriptor_);
  }

  bool Write(const uint8_t* data, size_t size) override { return buffer_.Append(data, size); }

  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    if (!buffer_.Flush()) {
      message = "cannot write " + PathText(path_) + ": " + ErrnoText(writeError_);
      Abandon();
      return false;
    }
    PlatformFileTime local, utc;
    if (PlatformDosDateTimeToFileTime(date, time, &local) == 1 &&
        PlatformLocalFileTimeToFileTime(&local, &utc) == 1) {
      PlatformSetFileTime(PlatformDescriptorHandle(descriptor_), &utc, nullptr, &utc);
    }
    int closed = HostClose(descriptor_);
    int closeError = errno;
    descriptor_ = -1;
    if (closed != 0) {
      message = "cannot write " + PathText(path_) + ": " + ErrnoText(closeError);
      return false;
    }
    if (attribs & PLATFORM_ATTRIBUTE_READONLY) {
      std::error_code ignored;
      std::filesystem::permissions(path_,
                                   std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove, ignored);
    }
    return true;
  }

  void Abandon() override {
    if (descriptor_ >= 0) HostClose(descriptor_);
    descriptor_ = -1;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  std::filesystem::path path_;
  int descriptor_;
  int writeError_ = 0;
  WriteBuffer buffer_;
};

class StreamSink : public Sink {
 public:
  explicit StreamSink(WriteBuffer& buffer) : buffer_(buffer) {}
  bool Write(const uint8_t* data, size_t size) override { return buffer_.Append(data, size); }
  bool Finish(uint16_t, uint16_t, uint16_t, std::string&) override { return true; }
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

std::unique_ptr<Sink> MakeFileSink(const std::filesystem::path& path, uint64_t expectedSize,
                                   std::string& message) {
  int descriptor = HostOpenForWriting(path);
  if (descriptor < 0) {
    int error = errno;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      // A read-only file from an earlier extraction of the same cabinet.
      std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
      if (!ec) descriptor = HostOpenForWriting(path);
      if (descriptor < 0) error = errno;
    }
    if (descriptor < 0) {
      message = "cannot create " + PathText(path) + ": " + ErrnoText(error);
      return nullptr;
    }
  }
  return std::make_unique<FileSink>(path, descriptor, expectedSize);
}

std::unique_ptr<Sink> MakeStreamSink(WriteBuffer& buffer) {
  return std::make_unique<StreamSink>(buffer);
}

std::unique_ptr<Sink> MakeDiscardSink() {
  return std::make_unique<DiscardSink>();
}

}  // namespace orbicab
