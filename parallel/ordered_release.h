// ordered_release.h: what several walks over one ordered list produce,
// handed on in the list's order.
//
// Each walk files texts under entry positions as it goes and says how far it
// has come ("nothing more below position p from me").  A text is released
// once every walk has come past its position, in position order and, within
// a position, in the order filed.  A walk's texts about the list as a whole
// (a failure that every walk meets at the same point) are filed as shared:
// only the first walk's are kept, released after the position's own texts.
// Any thread may file; one thread releases.
#ifndef ORBIVANE_PARALLEL_ORDERED_RELEASE_H_
#define ORBIVANE_PARALLEL_ORDERED_RELEASE_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace parallel {

struct ReleasedText {
  int stream;  // the caller's own numbering (e.g. output or error)
  std::string text;
};

class OrderedRelease {
 public:
  explicit OrderedRelease(size_t walks);

  void File(size_t walk, uint64_t position, bool shared, std::vector<ReleasedText> texts);
  // `walk` will file nothing more below `position` (never moves back).
  void Passed(size_t walk, uint64_t position);
  // `walk` will file nothing more at all.
  void Finished(size_t walk);
  // Texts at positions past `position` are dropped, those filed already and
  // those filed later: the list is not gone through past it (the lowest
  // such position holds).
  void DropAfter(uint64_t position);

  // Waits up to `wait` for texts to become releasable and hands those that
  // are to `emit`, in order.  False once every walk has finished and all was
  // handed on.
  bool Release(const std::function<void(const ReleasedText&)>& emit,
               std::chrono::milliseconds wait);

 private:
  uint64_t Horizon() const;  // positions below it are final (lock held)

  struct Key {
    uint64_t position;
    bool shared;
    bool operator<(const Key& other) const {
      return position != other.position ? position < other.position : shared < other.shared;
    }
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint64_t> passed_;
  size_t running_;
  std::map<Key, std::vector<ReleasedText>> texts_;
  uint64_t last_;  // texts past this position are dropped
};

}  // namespace parallel

#endif  // ORBIVANE_PARALLEL_ORDERED_RELEASE_H_
