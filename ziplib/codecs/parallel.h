// Runs independent jobs on a few threads.
//
// run_parallel(count, threads, job) calls job(0) ... job(count - 1), each
// exactly once, on up to `threads` threads (the caller's thread is one of
// them), and returns when all are done. Jobs are handed out in index order to
// whichever thread is free, so a job must write only its own result slot:
// then the results are the same whatever the thread count. With threads <= 1
// the jobs run in order on the caller's thread.
//
// rezip encodes many members this way, one implode_best(input, 1) per job.
// If a job throws (std::bad_alloc), the first exception is rethrown here after
// every thread has stopped; jobs not yet started are skipped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ziplib {

template <typename Job>
void run_parallel(std::size_t count, unsigned threads, Job&& job) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto worker = [&] {
    for (;;) {
      if (stop.load()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        stop.store(true);
      }
    }
  };
  std::size_t extra = std::min<std::size_t>(threads, count) - 1;
  std::vector<std::thread> pool;
  pool.reserve(extra);
  try {
    for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(worker);
  } catch (...) {
    // Could not start a thread: the ones that did start and this one finish
    // the work.
  }
  worker();
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

// Threads this machine offers (at least 1).
inline unsigned hardware_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace ziplib
