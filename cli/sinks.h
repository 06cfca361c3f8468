// sinks.h: where orbicab sends the bytes of the files it decodes.
//
// A file on disk (gathered into writes of up to 1 MiB, then stamped with the
// cabinet's date and time and made read-only when the cabinet says so),
// standard output (one shared buffer for all files, drained in 1 MiB
// writes), or nowhere (orbicab test).  The decoder hands over 32 KiB blocks;
// none of them reaches the system as a write of its own.
#ifndef ORBIVANE_CLI_SINKS_H_
#define ORBIVANE_CLI_SINKS_H_

#include <stdint.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cabinet_io.h"

namespace orbicab {

constexpr size_t kWriteBufferSize = size_t{1} << 20;

// Gathers appended bytes and hands them to `drain` in pieces of `capacity`
// bytes (the last piece at Flush may be shorter).
class WriteBuffer {
 public:
  WriteBuffer(size_t capacity, std::function<bool(const uint8_t*, size_t)> drain);
  bool Append(const uint8_t* data, size_t size);
  bool Flush();

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
  std::function<bool(const uint8_t*, size_t)> drain_;
};

// A buffer that drains into `stream` (standard output for -p).
std::unique_ptr<WriteBuffer> MakeStreamBuffer(std::ostream& stream);

// Creates (or empties) `path` for a file of `expectedSize` bytes.  A file
// left read-only by an earlier extraction is made writable first.  Null,
// with `message` saying why, when the file cannot be created.
std::unique_ptr<Sink> MakeFileSink(const std::filesystem::path& path, uint64_t expectedSize,
                                   std::string& message);
// Appends to a shared buffer; completing a file flushes nothing.
std::unique_ptr<Sink> MakeStreamSink(WriteBuffer& buffer);
// Takes every byte and keeps none.
std::unique_ptr<Sink> MakeDiscardSink();

}  // namespace orbicab

#endif  // ORBIVANE_CLI_SINKS_H_
