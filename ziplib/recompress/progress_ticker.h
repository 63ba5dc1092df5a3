// The progress reports of recompress_archive() (recompress.h): the caller's
// function called from a helper thread while the archive is worked on.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ziplib/recompress/recompress.h"

namespace ziplib {

// Calls the progress function at once and then every 200 ms until stopped,
// so that even a short run reports at least once.
class ProgressTicker {
 public:
  ProgressTicker(const std::function<void(const RecompressProgress&)>& report,
                 RecompressProgress base, std::atomic<std::uint64_t>& done_bytes)
      : report_(report), base_(base), done_(done_bytes) {
    if (report_) thread_ = std::thread([this] { loop(); });
  }
  ~ProgressTicker() { stop(); }
  void set_verifying() { verifying_ = true; }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    do {
      RecompressProgress p = base_;
      p.done_bytes = std::min(done_.load(), p.total_bytes);
      p.verifying = verifying_;
      report_(p);
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }));
  }
  const std::function<void(const RecompressProgress&)>& report_;
  RecompressProgress base_;
  std::atomic<std::uint64_t>& done_;
  std::atomic<bool> verifying_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ziplib
