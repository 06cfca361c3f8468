// ordered_release.cpp: OrderedRelease (see ordered_release.h).
#include "parallel/ordered_release.h"

#include <limits>

namespace parallel {

namespace {
// Merges the texts of several walks into one stream ordered by position. File collects them in a
// sorted map, Passed and Finished raise each walk's mark in passed_, and Release takes out what
// lies below the lowest mark. One mutex guards this state.
constexpr uint64_t kEverything = std::numeric_limits<uint64_t>::max();
}

OrderedRelease::OrderedRelease(size_t walks)
    : passed_(walks, 0), running_(walks), last_(kEverything) {}

void OrderedRelease::File(size_t walk, uint64_t position, bool shared,
                          std::vector<ReleasedText> texts) {
  (void)walk;
  // An empty shared record would otherwise claim the key and shut out a later walk's text.
  if (texts.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (position > last_) return;
  auto [it, inserted] = texts_.try_emplace(Key{position, shared});
  if (shared) {
    // Every walk meets the same failure of the list at the same place; it
    // is said once.
    if (inserted) it->second = std::move(texts);
    return;
  }
  for (ReleasedText& t : texts) it->second.push_back(std::move(t));
}

void OrderedRelease::Passed(size_t walk, uint64_t position) {
  std::lock_guard<std::mutex> hold(lock_);
  if (position <= passed_[walk]) return;
  passed_[walk] = position;
  changed_.notify_all();
}

void OrderedRelease::DropAfter(uint64_t position) {
  std::lock_guard<std::mutex> hold(lock_);
  if (position >= last_) return;
  last_ = position;
  // The early return leaves position below last_, so position + 1 cannot wrap.
  texts_.erase(texts_.lower_bound(Key{position + 1, false}), texts_.end());
  changed_.notify_all();
}

void OrderedRelease::Finished(size_t walk) {
  std::lock_guard<std::mutex> hold(lock_);
  // A repeated call must not lower running_ twice.
  if (passed_[walk] != kEverything) {
    passed_[walk] = kEverything;
    --running_;
  }
  changed_.notify_all();
}

uint64_t OrderedRelease::Horizon() const {
  uint64_t horizon = kEverything;
  for (uint64_t p : passed_) horizon = p < horizon ? p : horizon;
  return horizon;
}

bool OrderedRelease::Release(const std::function<void(const ReleasedText&)>& emit,
                             std::chrono::milliseconds wait) {
  std::vector<std::vector<ReleasedText>> ready;
  bool more;
  {
    std::unique_lock<std::mutex> hold(lock_);
    auto releasable = [this] {
      return running_ == 0 || (!texts_.empty() && texts_.begin()->first.position < Horizon());
    };
    // A timeout is no error: the loop below then finds nothing to take.
    changed_.wait_for(hold, wait, releasable);
    uint64_t horizon = Horizon();
    // A shared text at a position is final only when every walk is past it.
    while (!texts_.empty() && texts_.begin()->first.position < horizon) {
      ready.push_back(std::move(texts_.begin()->second));
      texts_.erase(texts_.begin());
    }
    more = running_ != 0 || !texts_.empty();
  }
  // Emitting without the lock lets walks keep filing meanwhile.
  for (const std::vector<ReleasedText>& record : ready)
    for (const ReleasedText& t : record) emit(t);
  return more;
}

}  // namespace parallel
