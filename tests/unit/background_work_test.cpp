// background_work_test.cpp: tasks handed to parallel::BackgroundWork run
// once each, beside the thread that hands them over, by the time Settle or
// the destructor returns, however few threads and waiting places it has.
#include "parallel/background_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(BackgroundWork, EveryTaskRunsOnceBesideTheCaller) {
  const struct {
    unsigned threads;
    size_t mostWaiting;
  } cases[] = {{1, 1}, {1, 16}, {4, 1}, {4, 3}, {0, 0}};
  for (const auto& c : cases) {
    constexpr int kTasks = 200;
    std::vector<std::atomic<int>> runs(kTasks);
    std::mutex lock;
    std::set<std::thread::id> threads;
    {
      parallel::BackgroundWork work(c.threads, c.mostWaiting);
      for (int i = 0; i < kTasks; ++i) {
        work.Post([&, i] {
          ++runs[i];
          std::lock_guard<std::mutex> hold(lock);
          threads.insert(std::this_thread::get_id());
        });
      }
    }  // the destructor runs what is still waiting
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << c.threads << " task " << i;
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << c.threads;
    EXPECT_GE(threads.size(), 1u);
    EXPECT_LE(threads.size(), std::max(c.threads, 1u)) << c.threads;
  }
}

TEST(BackgroundWork, SettleReturnsOnlyOnceEverythingHandedOverHasRun) {
  parallel::BackgroundWork work(2, 4);
  EXPECT_FALSE(work.Settle());  // nothing to wait for
  // A task held until another thread lets it go, whenever that comes, and
  // tasks queued behind it: Settle returns after all of them.
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> done{0};
  work.Post([&] {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return release; });
    ++done;
  });
  for (int i = 0; i < 6; ++i) work.Post([&] { ++done; });
  std::thread releaser([&] {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
    changed.notify_all();
  });
  work.Settle();
  EXPECT_EQ(done.load(), 7);
  releaser.join();
  EXPECT_FALSE(work.Settle());
}

}  // namespace
