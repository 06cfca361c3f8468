// jobs.cpp: the thread count and RunEach (see jobs.h).
#include "parallel/jobs.h"

#include <system_error>
#include <thread>
#include <vector>

namespace parallel {

unsigned DefaultJobs() {
  unsigned cores = std::thread::hardware_concurrency();
  if (cores == 0) return 1;
  return cores < kMaxDefaultJobs ? cores : kMaxDefaultJobs;
}

void RunEach(size_t count, const std::function<void(size_t)>& body,
             const std::function<void()>& waiting) {
  std::vector<std::thread> threads;
  std::vector<size_t> notStarted;
  threads.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back(body, i);
    } catch (const std::system_error&) {
      notStarted.push_back(i);
    }
  }
  // The bodies that found no thread run here, before `waiting`, so that
  // they are not left waiting on a waiter that waits for them.
  for (size_t i : notStarted) body(i);
  if (waiting) waiting();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace parallel
