// jobs.h: how many threads parallel extraction uses, and running a few
// functions on threads of their own.
//
// Touches nothing but the threads it starts; every thread started here has
// ended when the call returns.
#ifndef ORBIVANE_PARALLEL_JOBS_H_
#define ORBIVANE_PARALLEL_JOBS_H_

#include <stddef.h>

#include <functional>

namespace parallel {

// Beyond this many threads a cabinet's folders no longer get faster: the
// disk and the memory bus are the limit.
constexpr unsigned kMaxDefaultJobs = 16;

// The cores this process may use, at least 1 and at most kMaxDefaultJobs.
unsigned DefaultJobs();

// Runs body(0) ... body(count - 1), each on a thread of its own, while
// `waiting` runs on the calling thread; returns when all have ended.
// `waiting` may be empty.  A thread that cannot be started runs its body on
// the calling thread after the others have started.
void RunEach(size_t count, const std::function<void(size_t)>& body,
             const std::function<void()>& waiting);

}  // namespace parallel

#endif  // ORBIVANE_PARALLEL_JOBS_H_
