// background_work.cpp: tasks run on threads of their own (see
// background_work.h).
#include "parallel/background_work.h"

#include <system_error>
#include <utility>

namespace parallel {

BackgroundWork::BackgroundWork(unsigned threads, size_t mostWaiting)
    : mostThreads_(threads == 0 ? 1 : threads), mostWaiting_(mostWaiting == 0 ? 1 : mostWaiting) {}

BackgroundWork::~BackgroundWork() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BackgroundWork::Post(std::function<void()> task) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return waiting_.size() < mostWaiting_; });
  // A new thread only when none is free to take the task.
  if (idle_ == 0 && threads_.size() < mostThreads_) {
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        hold.unlock();
        task();
        return;
      }
    }
  }
  waiting_.push_back(std::move(task));
  hold.unlock();
  changed_.notify_all();
}

bool BackgroundWork::Settle() {
  std::unique_lock<std::mutex> hold(lock_);
  bool any = !waiting_.empty() || running_ > 0;
  changed_.wait(hold, [this] { return waiting_.empty() && running_ == 0; });
  return any;
}

void BackgroundWork::Serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    changed_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
    --idle_;
    // Everything handed over is run, also when ending.
    if (waiting_.empty()) return;
    std::function<void()> task = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    hold.unlock();
    changed_.notify_all();  // room for one more waiting task
    task();
    hold.lock();
    --running_;
    if (waiting_.empty() && running_ == 0) changed_.notify_all();
  }
}

}  // namespace parallel
