// held_text.h: what orbicab says while files are finished behind the walk,
// held back so that it comes out where -j 1 would say it.
//
// While it lives, the buffers of the output and error streams are its own.
// A mark stands for a file whose outcome is not known yet: text said after
// a mark is held, in order, until the mark is opened (its file is being
// settled: what was held before the mark goes out, then the outcome, said
// straight out) and closed again (what was held up to the next mark goes
// out).  With no mark, text goes straight through.
#ifndef ORBIVANE_CLI_HELD_TEXT_H_
#define ORBIVANE_CLI_HELD_TEXT_H_

#include <deque>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

namespace orbicab {

class HeldText {
 public:
  // `beforeLetOut`, when given, is called before held text of the error
  // stream goes out (it clears the progress bar, as a message does).
  HeldText(std::ostream& out, std::ostream& err, std::function<void()> beforeLetOut = {});
  // Lets out what is still held and gives the streams their buffers back.
  ~HeldText();
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;

  void Mark();
  // The first mark's file is settled: what is held before it goes out, and
  // text goes straight out until CloseMark.
  void OpenMark();
  void CloseMark();
  // Forgets all that is held, marks included (the run stops here).
  void Drop();
  // Where the error stream's text goes when it is let out.
  std::streambuf* ErrorThrough() const { return errStream_.Through(); }

 private:
  class Stream : public std::streambuf {
   public:
    Stream(HeldText& owner, std::streambuf* through) : owner_(owner), through_(through) {}
    std::streambuf* Through() const { return through_; }

   protected:
    int overflow(int ch) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

   private:
    HeldText& owner_;
    std::streambuf* through_;
  };
  struct Piece {
    Stream* stream;  // null: a mark
    std::string text;
  };

  bool Holding() const { return !direct_ && !held_.empty(); }
  void Hold(Stream* stream, const char* text, std::streamsize size);
  // Lets out the text at the front, up to the first mark.
  void LetOut();

  std::ostream& out_;
  std::ostream& err_;
  Stream outStream_;
  Stream errStream_;
  std::function<void()> beforeLetOut_;
  std::deque<Piece> held_;
  bool direct_ = false;
};

}  // namespace orbicab

#endif  // ORBIVANE_CLI_HELD_TEXT_H_
