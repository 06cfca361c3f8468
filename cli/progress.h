// progress.h: the progress bar of orbicab test, extract and create.
//
// Drawn on standard error when that is a terminal, only for work that has
// taken more than about a second, at most ten times a second, never wider
// than the terminal.  Cleared while a message is written; when the work is
// complete its last frame, at 100%, stays on its line.
#ifndef ORBIVANE_CLI_PROGRESS_H_
#define ORBIVANE_CLI_PROGRESS_H_

#include <stdint.h>

#include <chrono>
#include <ostream>
#include <string>

#include "archive/cabinet_io.h"

namespace orbicab {

// One frame of the bar: "name [#####.....]  50%  1.5 of 3.0 MiB", taking
// fewer than `columns` columns of a terminal (the last column stays free:
// writing it makes terminals wrap; wide East Asian characters count two).  A long `label` loses its
// beginning ("...tail.cab"); on a narrow terminal the label goes, then the bar, then the amounts.
// `label` is shown escaped.  `total` 0 shows the bytes alone.
std::string FormatProgress(uint64_t done, uint64_t total, unsigned columns,
                           const std::string& label = "");

// The width of the terminal on standard error: its window size, else
// COLUMNS, else 80.
unsigned TerminalColumns();

class Progress : public ByteObserver {
 public:
  // `columns` 0: as wide as the terminal is at each frame.  `delay`: how
  // long the work goes on before the bar is first drawn.
  Progress(std::ostream& stream, uint64_t total, bool enabled, std::string label = "",
           unsigned columns = 0,
           std::chrono::steady_clock::duration delay = std::chrono::seconds(1));
  ~Progress() override;
  void Advance(uint64_t bytes) override;
  // Clears the bar if it was drawn (the next Advance draws it again).
  void Finish();
  // The work is done: a bar that was drawn (even if cleared since) shows
  // 100% and keeps its line.
  void Complete();
  // Draws straight into `direct` from now on (null: into the stream again),
  // past whatever holds back the stream's text.
  void DrawInto(std::streambuf* direct) { direct_ = direct; }

 private:
  void DrawFrame(uint64_t done, const char* end);
  void Draw(const std::string& text);

  std::ostream& stream_;
  std::streambuf* direct_ = nullptr;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool shown_ = false;  // on the terminal now
  bool drawn_ = false;  // drawn at some time, perhaps cleared for a message since
  std::string label_;
  unsigned columns_;
  std::chrono::steady_clock::duration delay_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  size_t lastLength_ = 0;
};

}  // namespace orbicab

#endif  // ORBIVANE_CLI_PROGRESS_H_
