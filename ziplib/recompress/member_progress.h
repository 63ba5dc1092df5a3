// One member's share of a recompression's progress (progress_ticker.h): its
// uncompressed bytes, shared out among the passes made over them, so that
// the run's count moves while a large member is worked on and reaches the
// member's size, no more, when it is done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "ziplib/common/progress_count.h"

namespace ziplib {

// The bytes each pass adds (a decoder's output, an encoder's segments)
// count 1/passes each; when the member is done (destroyed) whatever it has
// not counted yet is added, for passes cut short or not counted at all.
class MemberProgress : public ProgressCount {
 public:
  MemberProgress(ProgressCount& run, std::uint64_t size) : run_(run), size_(size) {}
  MemberProgress(const MemberProgress&) = delete;
  MemberProgress& operator=(const MemberProgress&) = delete;
  ~MemberProgress() override { run_.add(size_ - credit(read_.load())); }

  // How many passes over the member's bytes are to be counted (at least 1);
  // set before any is counted.
  void set_passes(unsigned passes) { passes_ = std::max(passes, 1u); }

  void add(std::uint64_t bytes) override {
    // Each caller adds the credit of its own stretch of the total read, so
    // that the sum is the credit of the total, whatever the interleaving.
    const std::uint64_t before = read_.fetch_add(bytes);
    const std::uint64_t gained = credit(before + bytes) - credit(before);
    if (gained) run_.add(gained);
  }

 private:
  std::uint64_t credit(std::uint64_t read) const { return std::min(read / passes_, size_); }

  ProgressCount& run_;
  const std::uint64_t size_;
  unsigned passes_ = 1;
  std::atomic<std::uint64_t> read_{0};
};

}  // namespace ziplib
