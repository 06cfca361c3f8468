// progress.h: the progress bar of orbicab extract and test.
//
// Drawn on standard error when that is a terminal, only for work that has
// taken more than about a second, at most ten times a second, and cleared
// when the work ends.
#ifndef ORBIVANE_CLI_PROGRESS_H_
#define ORBIVANE_CLI_PROGRESS_H_

#include <stdint.h>

#include <chrono>
#include <ostream>
#include <string>

#include "cli/cabinet_io.h"

namespace orbicab {

// One line of the bar: "[#####.....]  50%  1.5 of 3.0 MiB", `width` marks
// wide.  `total` 0 shows the bytes alone.
std::string FormatProgress(uint64_t done, uint64_t total, unsigned width);

class Progress : public ByteObserver {
 public:
  Progress(std::ostream& stream, uint64_t total, bool enabled);
  ~Progress() override;
  void Advance(uint64_t bytes) override;
  // Clears the bar if it was drawn.
  void Finish();
  // Draws straight into `direct` from now on (null: into the stream again),
  // past whatever holds back the stream's text.
  void DrawInto(std::streambuf* direct) { direct_ = direct; }

 private:
  void Draw(const std::string& text);

  std::ostream& stream_;
  std::streambuf* direct_ = nullptr;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  size_t lastLength_ = 0;
};

}  // namespace orbicab

#endif  // ORBIVANE_CLI_PROGRESS_H_
