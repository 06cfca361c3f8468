// progress.cpp: the progress bar (see progress.h).  Writes only to the
// stream it is given; asks the terminal of standard error for its width.
#include "cli/progress.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "archive/shown_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace orbicab {

namespace {

// Bars wider than this tell no more.
constexpr unsigned kMostMarks = 40;
// Narrower bars are left out.
constexpr unsigned kFewestMarks = 5;
// A label is left out rather than cut shorter than this.
constexpr size_t kShortestLabel = 8;

// The columns a terminal gives the character whose UTF-8 sequence starts
// at `text[at]`: two for the wide East Asian ranges, one for the rest (the
// text is valid UTF-8: ShownText escaped everything else).
size_t CharacterColumns(const std::string& text, size_t at) {
  // The cast keeps bytes from 0x80 up positive where char is signed; without it the comparisons
  // with 0xE0 and 0xF0 would go wrong.
  unsigned char lead = static_cast<unsigned char>(text[at]);
  // One- and two-byte sequences end at U+07FF, below the first wide range, so they need no
  // decoding.
  if (lead < 0xE0) return 1;
  size_t length = lead < 0xF0 ? 3 : 4;
  if (at + length > text.size()) return 1;
  // The lead byte gives its low 4 or 3 bits and each following byte 6 more: E4 B8 AD becomes 0x4,
  // 0x138, then 0x4E2D, which is wide.
  uint32_t code = lead & (length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (text[at + k] & 0x3F);
  const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                    (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                    (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1FAFF) ||
                    (code >= 0x20000 && code <= 0x3FFFD);
  return wide ? 2 : 1;
}

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
bool StartsCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

size_t Columns(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (StartsCharacter(text[i])) count += CharacterColumns(text, i);
  return count;
}

// The end of `text` that fits `columns` columns, after "...".
std::string Tail(const std::string& text, size_t columns) {
  if (Columns(text) <= columns) return text;
  // `columns` must be at least 3 or this wraps; the callers pass kShortestLabel or more. With 8
  // columns, "verylongname.cab" becomes "...e.cab".
  size_t room = columns - 3, from = text.size(), used = 0;
  for (size_t i = text.size(); i > 0;) {
    --i;
    if (!StartsCharacter(text[i])) continue;
    size_t width = CharacterColumns(text, i);
    // Only whole characters are taken, so a wide one that does not fit can leave the result a
    // column short.
    if (used + width > room) break;
    used += width;
    from = i;
  }
  return "..." + text.substr(from);
}

}  // namespace

std::string FormatProgress(uint64_t done, uint64_t total, unsigned columns,
                           const std::string& label) {
  const size_t budget = columns > 1 ? columns - 1 : 0;
  // Escaping comes before measuring, since it can change the label's width.
  const std::string name = ShownText(label);
  char amount[64];
  const double mib = 1024.0 * 1024.0;
  if (total == 0) {
    snprintf(amount, sizeof amount, "%.1f MiB", static_cast<double>(done) / mib);
    std::string line = amount;
    if (line.size() > budget) return "";
    if (!name.empty() && budget >= line.size() + 1 + kShortestLabel)
      line = Tail(name, budget - line.size() - 1) + " " + line;
    return line;
  }
  // Keeps the percentage at 100 or below and `marks` within `width`, whose unsigned difference
  // would otherwise wrap.
  if (done > total) done = total;
  unsigned percent =
      static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  char shortAmount[16];
  snprintf(shortAmount, sizeof shortAmount, " %3u%%", percent);
  snprintf(amount, sizeof amount, " %3u%%  %.1f of %.1f MiB", percent,
           static_cast<double>(done) / mib, static_cast<double>(total) / mib);
  // What goes first: the percentage, then the bar, then the amounts, then
  // the label.
  std::string tail = amount;
  // At 1.5 of 3.0 MiB the full tail takes 21 columns, so a budget below 28 drops the amounts.
  if (budget < tail.size() + 2 + kFewestMarks) tail = shortAmount;
  if (budget < tail.size()) return budget >= 4 ? std::string(shortAmount + 1) : "";
  size_t room = budget - tail.size();
  std::string head;
  if (!name.empty() && room >= 2 + kFewestMarks + 1 + kShortestLabel) {
    // Two columns are for the brackets and one for the space after the label. A room of 58 leaves
    // 58 - 2 - 29 - 1 = 26 for the label.
    size_t labelRoom = room - 2 - std::min<size_t>(kMostMarks, room / 2) - 1;
    labelRoom = std::max(labelRoom, kShortestLabel);
    head = Tail(name, labelRoom) + " ";
    // Subtracts the columns really used, so a short label leaves more room for the bar.
    room -= Columns(head);
  }
  // A label is added only where the smallest bar still fits beside it, so `head` is empty here;
  // substr drops the tail's separating space.
  if (room < 2 + kFewestMarks) return head + std::string(tail.substr(1));
  unsigned width = static_cast<unsigned>(std::min<size_t>(kMostMarks, room - 2));
  unsigned marks =
      static_cast<unsigned>(static_cast<double>(done) * width / static_cast<double>(total));
  return head + "[" + std::string(marks, '#') + std::string(width - marks, '.') + "]" + tail;
}

unsigned TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Both window edges are inclusive, hence the 1 added.
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = getenv("COLUMNS");
  if (columns != nullptr) {
    char* end = nullptr;
    long value = strtol(columns, &end, 10);
    // The whole value must be a number from 1 to 10000: "80x", an empty value or an overflow falls
    // through to 80.
    if (end != columns && *end == '\0' && value > 0 && value <= 10000)
      return static_cast<unsigned>(value);
  }
  return 80;
}

Progress::Progress(std::ostream& stream, uint64_t total, bool enabled, std::string label,
                   unsigned columns, std::chrono::steady_clock::duration delay)
    : stream_(stream),
      total_(total),
      enabled_(enabled),
      label_(std::move(label)),
      columns_(columns),
      delay_(delay),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

// After Complete this does nothing, so the finished bar stays on its line.
Progress::~Progress() {
  Finish();
}

void Progress::Advance(uint64_t bytes) {
  // Counted even while nothing is drawn, so the first frame shows all the work so far.
  done_ += bytes;
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < delay_) return;
  // A bar cleared by Finish skips this wait and comes back at the next call.
  if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  DrawFrame(done_, "");
}

void Progress::DrawFrame(uint64_t done, const char* end) {
  const unsigned columns = columns_ != 0 ? columns_ : TerminalColumns();
  std::string line = FormatProgress(done, total_, columns, label_);
  // Measured in columns, as the byte count would be too large for names outside ASCII.
  const size_t length = Columns(line);
  // What is left of a longer frame is blanked, within the width (the
  // terminal may have narrowed since).
  const size_t blank = std::min<size_t>(lastLength_, columns > 1 ? columns - 1 : 0);
  if (length < blank) line += std::string(blank - length, ' ');
  Draw('\r' + line + end);
  lastLength_ = length;
  shown_ = true;
  drawn_ = true;
}

void Progress::Finish() {
  if (!shown_) return;
  const unsigned columns = columns_ != 0 ? columns_ : TerminalColumns();
  const size_t blank = std::min<size_t>(lastLength_, columns > 1 ? columns - 1 : 0);
  // The second carriage return puts the cursor back at the line's start, where a message can
  // begin.
  Draw('\r' + std::string(blank, ' ') + '\r');
  // `drawn_` stays set, so that Complete still shows the last frame.
  shown_ = false;
}

void Progress::Complete() {
  if (!drawn_) return;
  // With no known total, the bytes counted are shown instead.
  DrawFrame(total_ != 0 ? total_ : done_, "\n");
  // DrawFrame has just set this; left set, the destructor would write blanks on the line below.
  shown_ = false;
}

void Progress::Draw(const std::string& text) {
  if (direct_ == nullptr) {
    stream_ << text << std::flush;
    return;
  }
  // Bypasses `stream_`, so the buffer given to DrawInto must stay alive while frames may be drawn.
  direct_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
  direct_->pubsync();
}

}  // namespace orbicab
