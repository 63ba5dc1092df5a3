// Runs independent jobs on a few threads.
//
// run_parallel(count, threads, job) calls job(0) ... job(count - 1), each
// exactly once, on up to `threads` threads (the caller's thread is one of
// them), and returns when all are done. Jobs are handed out in index order to
// whichever thread is free, so a job must write only its own result slot:
// then the results are the same whatever the thread count. With threads <= 1
// the jobs run in order on the caller's thread.
//
// rezip encodes many members this way, each job calling implode_best with
// its member's share of the threads (see the nesting rule below).
// If a job throws (std::bad_alloc), the first exception is rethrown here after
// every thread has stopped; jobs not yet started are skipped.
//
// The helper threads are started once and kept, waiting, for later calls:
// starting a dozen threads costs about a millisecond, as much as the work of
// a small member. The pool grows to the largest `threads - 1` asked for and
// no further, so calls nested in a job (a member given threads of its own)
// get only the helpers that are idle at that moment, and otherwise do their
// jobs themselves.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace ziplib {

namespace parallel_detail {

// One run_parallel call: its jobs, handed out by `next`.
struct Batch {
  void (*call)(void* job, std::size_t index);
  void* job;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr error;  // the first one, guarded by error_mutex
  std::mutex error_mutex;
  unsigned helping = 0;  // helpers at work on it, guarded by the pool's mutex

  // Runs jobs until none is left (or one has thrown).
  void work() {
    for (;;) {
      if (stop.load()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        call(job, i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        stop.store(true);
      }
    }
  }
};

// The helper threads. `offers` holds one entry per helper a batch still
// asks for; an idle helper takes one and works on that batch.
class Pool {
 public:
  static Pool& get() {
    // Never destroyed: helpers may still be waiting when the program exits.
    static Pool* pool = new Pool;
    return *pool;
  }

  void run(Batch& batch, unsigned helpers) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (started_ < helpers) {
        try {
          std::thread(&Pool::serve, this).detach();
        } catch (...) {
          break;  // could not start a thread: fewer helpers
        }
        ++started_;
      }
      for (unsigned h = 0; h < helpers; ++h) offers_.push_back(&batch);
    }
    wake_.notify_all();
    batch.work();
    // Every job has been handed out: withdraw the offers no helper took,
    // then wait for the helpers still at work on this batch.
    std::unique_lock<std::mutex> lock(mutex_);
    offers_.erase(std::remove(offers_.begin(), offers_.end(), &batch), offers_.end());
    done_.wait(lock, [&] { return batch.helping == 0; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !offers_.empty(); });
      Batch* batch = offers_.front();
      offers_.pop_front();
      ++batch->helping;
      lock.unlock();
      batch->work();
      lock.lock();
      if (--batch->helping == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // an offer was made
  std::condition_variable done_;  // a helper left a batch
  std::deque<Batch*> offers_;
  unsigned started_ = 0;
};

}  // namespace parallel_detail

template <typename Job>
void run_parallel(std::size_t count, unsigned threads, Job&& job) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  using JobType = std::remove_reference_t<Job>;
  parallel_detail::Batch batch;
  batch.call = [](void* j, std::size_t i) { (*static_cast<JobType*>(j))(i); };
  batch.job = const_cast<void*>(static_cast<const void*>(&job));
  batch.count = count;
  unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(threads, count) - 1);
  parallel_detail::Pool::get().run(batch, helpers);
  if (batch.error) std::rethrow_exception(batch.error);
}

// run_parallel_in_order(count, threads, work, deliver): work(i) computes
// job i's result on one of up to `threads` threads, as run_parallel does;
// deliver(i, result) receives the results in index order, one call at a
// time, each as soon as it and every result before it are ready (on the
// thread that finished last). pkunzip -t decodes members this way and
// prints each member's line in the archive's order, whatever the thread
// count. Results wait only until those before them are delivered, so they
// should be small (a message, a status). With threads <= 1 it is work(0),
// deliver(0, ...), work(1), ... on the caller's thread. deliver must not
// wait for another job. An exception from either is rethrown here, as
// run_parallel does, and the results not yet delivered are dropped.
template <typename Work, typename Deliver>
void run_parallel_in_order(std::size_t count, unsigned threads, Work&& work, Deliver&& deliver) {
  using Result = std::invoke_result_t<Work&, std::size_t>;
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      Result r = work(i);
      deliver(i, r);
    }
    return;
  }
  std::vector<std::optional<Result>> ready(count);
  std::mutex mutex;
  std::size_t next = 0;  // the next result to deliver, guarded by mutex
  run_parallel(count, threads, [&](std::size_t i) {
    Result r = work(i);
    std::lock_guard<std::mutex> lock(mutex);
    ready[i].emplace(std::move(r));
    for (; next < count && ready[next]; ++next) {
      deliver(next, *ready[next]);
      ready[next].reset();
    }
  });
}

// Threads this machine offers (at least 1).
inline unsigned hardware_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The thread count a setting such as REZIP_THREADS or PKUNZIP_THREADS
// gives, `text` being its value (nullptr when it is not set): that number
// when it is one from 1 to 1024, otherwise one thread per core.
unsigned thread_count_from(const char* text);

}  // namespace ziplib
