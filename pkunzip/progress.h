// The progress line of -t and extraction (ziplib/io/progress_line.h):
// "big.zip: 37%, 190 of 514 MB, 60 MB/s, 0:05 left", the bytes decoded of all the picked
// members of the archive, on standard error.
//
// Shown only where it cannot mix with data or a report: standard error is
// a terminal, and neither -q (nothing but errors and summaries) nor -c
// (the members on standard output, perhaps the same terminal, or a pager
// that draws on it) was given. It shows once the archive has taken
// PKUNZIP_PROGRESS_DELAY_MS (default 1000) and is redrawn at most every
// PKUNZIP_PROGRESS_INTERVAL_MS (default 200; 0: at every buffer decoded),
// from the decoding itself, so that it is wiped at the end of each member,
// before pkunzip prints the member's line or asks anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "ziplib/common/progress_count.h"
#include "ziplib/io/progress_line.h"

namespace pkunzip {

struct Options;

class ArchiveProgress : public ziplib::ProgressCount {
 public:
  explicit ArchiveProgress(const Options& options);

  // A new archive, whose picked members hold `total` bytes.
  void start(const std::string& name, std::uint64_t total);
  // A buffer of the current member decoded.
  void add(std::uint64_t bytes) override;
  // The current member is done (well or not), whatever it decoded: its
  // `size` counts, and the line is wiped.
  void member_done(std::uint64_t size);
  // Wipes the line (before a question).
  void clear() { line_.clear(); }

 private:
  ziplib::ProgressLine line_;
  const std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_shown_;
  std::uint64_t total_ = 0;
  std::uint64_t members_done_ = 0;  // bytes of the members done
  std::uint64_t member_ = 0;        // of the current member, decoded so far
};

// The progress line of members decoded at once (-t and extraction on
// several threads): each thread's bytes added in turn, and the line wiped
// before a member's report (which holds `mutex` while it prints).
struct SharedProgress : ziplib::ProgressCount {
  explicit SharedProgress(ArchiveProgress& line) : line(line) {}
  void add(std::uint64_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    line.add(bytes);
  }
  ArchiveProgress& line;
  std::mutex mutex;
};

}  // namespace pkunzip
