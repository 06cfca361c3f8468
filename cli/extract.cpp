// extract.cpp: `orbicab test` and `orbicab extract`: a set's files read by
// the archive library's walk (archive/walk.h), with the progress bar, test's
// summary, and the walk's reports printed as orbicab's lines.
#include <memory>
#include <string>

#include "archive/walk.h"
#include "cli/progress.h"
#include "cli/session.h"

namespace orbicab {

void Session::CopyChain(CabDecoder* decoder, const Chain& chain) {
  uint64_t total = 0;
  for (const Link& link : chain.links)
    for (const ListedFile& file : link.listing.files)
      if (!file.continuedFromPrevious && Selected(file.name)) total += file.size;
  Progress progress(err_, total, options_.progress,
                    chain.links.empty() ? std::string() : chain.links.front().source.Display());
  progress_ = &progress;
  // What failed before (finding the set) is not this set's test.
  walk_.TakeFailed();
  const bool missingReported = walk_.CopyLinks(decoder, chain);
  if (walk_.Failed() || walk_.Stopped())
    progress.Finish();
  else
    progress.Complete();
  progress_ = nullptr;
  walk_.ReportChainEnd(chain, missingReported);
  if (options_.command == Command::kTest && !chain.links.empty()) {
    const unsigned ok = walk_.FilesOk();
    out_ << ListedPath(chain.links.front().source.Display()) << ": " << ok << " file"
         << (ok == 1 ? "" : "s") << " OK"
         << (walk_.Failed() ? ", not everything could be tested" : "") << "\n";
  }
  // A failure whose message was not said (another walk stopped the run
  // before its file) still fails the run.
  if (walk_.Failed()) failed_ = true;
}

void Session::FileStarted(WalkEntry, const std::string& path) {
  out_ << "  extracting " << ListedPath(path) << "\n";
}

void Session::FileKept(WalkEntry, const std::string& path) {
  out_ << "  keeping " << path << ", which exists\n";
}

void Session::FileDone(WalkEntry, const std::string& note) {
  if (!note.empty()) out_ << "  " << note << "\n";  // kept after all
}

void Session::Failed(WalkEntry, const WalkFailure& failure) {
  Fail(failure.cabinet, failure.text);
}

void Session::Progressed(uint64_t bytes) {
  if (progress_ != nullptr) progress_->Advance(bytes);
}

void Session::HoldBegin() {
  // The progress bar is not held back, and is cleared before held text goes
  // out.
  Progress* progress = progress_;
  heldText_ = std::make_unique<HeldText>(out_, err_, [progress] {
    if (progress != nullptr) progress->Finish();
  });
  if (progress_ != nullptr) progress_->DrawInto(heldText_->ErrorThrough());
}

void Session::HoldEnd() {
  heldText_.reset();
  if (progress_ != nullptr) progress_->DrawInto(nullptr);
}

}  // namespace orbicab
