// held_text.cpp: HeldText (see held_text.h).
#include "cli/held_text.h"

namespace orbicab {

HeldText::HeldText(std::ostream& out, std::ostream& err, std::function<void()> beforeLetOut)
    : out_(out),
      err_(err),
      outStream_(*this, out.rdbuf()),
      errStream_(*this, err.rdbuf()),
      beforeLetOut_(std::move(beforeLetOut)) {
  // The initializers have already taken the real buffers from `out` and `err`. Swapping first
  // would leave each Stream forwarding to itself.
  out_.rdbuf(&outStream_);
  err_.rdbuf(&errStream_);
}

HeldText::~HeldText() {
  direct_ = false;
  while (!held_.empty()) {
    LetOut();
    if (!held_.empty()) held_.pop_front();  // a mark whose file was never settled
  }
  out_.rdbuf(outStream_.Through());
  err_.rdbuf(errStream_.Through());
}

void HeldText::Mark() {
  held_.push_back(Piece{nullptr, {}});
}

void HeldText::OpenMark() {
  // With held text A, a mark, then text B, this writes A and removes the mark. B stays queued
  // while `direct_` lets the outcome pass ahead of it, and CloseMark then writes B.
  LetOut();
  if (!held_.empty()) held_.pop_front();
  direct_ = true;
}

void HeldText::CloseMark() {
  direct_ = false;
  LetOut();
}

void HeldText::Drop() {
  held_.clear();
  direct_ = false;
}

void HeldText::Hold(Stream* stream, const char* text, std::streamsize size) {
  // `back()` needs a non-empty queue, which holds because xsputn comes here only while Holding()
  // is true. A mark's null stream matches no Stream, so text after a mark starts a new piece.
  if (held_.back().stream != stream) held_.push_back(Piece{stream, {}});
  held_.back().text.append(text, static_cast<size_t>(size));
}

void HeldText::LetOut() {
  while (!held_.empty() && held_.front().stream != nullptr) {
    const Piece& piece = held_.front();
    if (piece.stream == &errStream_ && beforeLetOut_) beforeLetOut_();
    std::streambuf* through = piece.stream->Through();
    through->sputn(piece.text.data(), static_cast<std::streamsize>(piece.text.size()));
    through->pubsync();
    held_.pop_front();
  }
}

int HeldText::Stream::overflow(int ch) {
  if (ch == traits_type::eof()) return traits_type::not_eof(ch);
  const char c = static_cast<char>(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize HeldText::Stream::xsputn(const char* text, std::streamsize size) {
  if (!owner_.Holding()) return through_->sputn(text, size);
  owner_.Hold(this, text, size);
  return size;
}

int HeldText::Stream::sync() {
  // A flush while holding reports success without writing; LetOut flushes the real buffer once the
  // text goes out.
  return owner_.Holding() ? 0 : through_->pubsync();
}

}  // namespace orbicab
