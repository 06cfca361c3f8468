// progress.cpp: the progress bar (see progress.h).
#include "cli/progress.h"

#include <stdio.h>

namespace orbicab {

std::string FormatProgress(uint64_t done, uint64_t total, unsigned width) {
  char amount[64];
  const double mib = 1024.0 * 1024.0;
  if (total == 0) {
    snprintf(amount, sizeof amount, "%.1f MiB", static_cast<double>(done) / mib);
    return amount;
  }
  if (done > total) done = total;
  unsigned marks =
      static_cast<unsigned>(static_cast<double>(done) * width / static_cast<double>(total));
  unsigned percent =
      static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  std::string line = "[" + std::string(marks, '#') + std::string(width - marks, '.') + "]";
  snprintf(amount, sizeof amount, " %3u%%  %.1f of %.1f MiB", percent,
           static_cast<double>(done) / mib, static_cast<double>(total) / mib);
  return line + amount;
}

Progress::Progress(std::ostream& stream, uint64_t total, bool enabled)
    : stream_(stream),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
  Finish();
}

void Progress::Advance(uint64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::string line = FormatProgress(done_, total_, 40);
  size_t length = line.size();
  if (line.size() < lastLength_) line += std::string(lastLength_ - line.size(), ' ');
  Draw('\r' + line);
  lastLength_ = length;
  shown_ = true;
}

void Progress::Finish() {
  if (!shown_) return;
  Draw('\r' + std::string(lastLength_, ' ') + '\r');
  shown_ = false;
}

void Progress::Draw(const std::string& text) {
  if (direct_ == nullptr) {
    stream_ << text << std::flush;
    return;
  }
  direct_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
  direct_->pubsync();
}

}  // namespace orbicab
