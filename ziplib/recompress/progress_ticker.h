// The progress reports of recompress_archive() (recompress.h): the caller's
// function called from a helper thread while the archive is worked on,
// with what the members' encoders and decoders have counted so far.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ziplib/common/progress_count.h"
#include "ziplib/recompress/recompress.h"

namespace ziplib {

// Counts the bytes done (ProgressCount) and calls the progress function at
// once and then every `interval` until stopped, so that even a short run
// reports at least once. An interval of 0 reports every change instead, on
// the thread that made it, and needs no helper thread.
class ProgressTicker : public ProgressCount {
 public:
  ProgressTicker(const std::function<void(const RecompressProgress&)>& report,
                 RecompressProgress base, std::chrono::milliseconds interval)
      : report_(report), base_(base), interval_(interval) {
    if (!report_) return;
    if (interval_.count() > 0) {
      thread_ = std::thread([this] { loop(); });
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      report_now();
    }
  }
  ~ProgressTicker() override { stop(); }

  void add(std::uint64_t bytes) override {
    done_ += bytes;
    if (report_ && interval_.count() <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) report_now();
    }
  }
  // The new archive is read back from here on: the count starts again.
  void set_verifying() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = 0;
    verifying_ = true;
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void report_now() {
    RecompressProgress p = base_;
    p.done_bytes = std::min(done_.load(), p.total_bytes);
    p.verifying = verifying_;
    report_(p);
  }
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    do {
      report_now();
    } while (!wake_.wait_for(lock, interval_, [this] { return stopping_; }));
  }
  const std::function<void(const RecompressProgress&)>& report_;
  const RecompressProgress base_;
  const std::chrono::milliseconds interval_;
  std::atomic<std::uint64_t> done_{0};
  bool verifying_ = false;  // under mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ziplib
