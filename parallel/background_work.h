// background_work.h: work that nobody waits for, done on threads of its own.
//
// orbicab hands over here what must be done but has no result anyone looks
// at: on posix, closing the last descriptor of a file that another one just
// replaced, which is when the system frees the old file's pages and blocks
// (and, on a disk mounted with online discard, waits for the device).  Tasks
// run in no particular order; a bounded number wait at any time, so that
// what is handed over cannot pile up without end.
//
// Touches nothing but the threads it starts and what its tasks touch; every
// thread started here has ended when the object is destroyed.
#ifndef ORBIVANE_PARALLEL_BACKGROUND_WORK_H_
#define ORBIVANE_PARALLEL_BACKGROUND_WORK_H_

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parallel {

class BackgroundWork {
 public:
  // Up to `threads` threads (at least one is asked for), started as work
  // comes; at most `mostWaiting` tasks wait to be run (at least one).
  BackgroundWork(unsigned threads, size_t mostWaiting);
  // Runs every task handed over, then ends the threads.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Hands `task` over; waits while `mostWaiting` tasks are waiting.  When no
  // thread can be started the task runs here, before Post returns.  A task
  // must not throw.
  void Post(std::function<void()> task);
  // Waits until every task handed over so far has run.  True when there was
  // one still to run.
  bool Settle();

 private:
  void Serve();

  const unsigned mostThreads_;
  const size_t mostWaiting_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> waiting_;
  size_t running_ = 0;
  size_t idle_ = 0;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parallel

#endif  // ORBIVANE_PARALLEL_BACKGROUND_WORK_H_
