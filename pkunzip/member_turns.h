// The order that members extracted on several threads keep.
//
// Each member's job takes its turn to look at the folder (the names, the
// folders made, the question about an existing file, the file created) in
// the archive's order, then decodes while the next one takes its turn.
// Beside the turn, a job may wait for an earlier member to be done (its
// file whole or gone: one that may land on the same file) or for every
// earlier member to be reported (before a question at the terminal, which
// must come after their lines). If a job ends by an exception, abandon()
// lets every waiting job end too (by throwing Abandoned), so that the
// parallel run can rethrow the first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace pkunzip {

class MemberTurns {
 public:
  struct Abandoned {};

  explicit MemberTurns(std::size_t count) : done_(count, false) {}

  // Until member i's turn has come: every member before it has ended its own.
  void wait_turn(std::size_t i) {
    wait([&] { return turn_ == i; });
  }
  void end_turn(std::size_t i) {
    change([&] { turn_ = i + 1; });
  }
  // Until member i is done, and marking it so.
  void wait_done(std::size_t i) {
    wait([&] { return done_[i]; });
  }
  void mark_done(std::size_t i) {
    change([&] { done_[i] = true; });
  }
  // Until every member before i has been reported, and marking i reported.
  void wait_reported_before(std::size_t i) {
    wait([&] { return reported_ >= i; });
  }
  void mark_reported(std::size_t i) {
    change([&] { reported_ = i + 1; });
  }
  void abandon() {
    change([&] { abandoned_ = true; });
  }

 private:
  template <typename Ready>
  void wait(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || ready(); });
    if (abandoned_) throw Abandoned{};
  }
  template <typename Change>
  void change(Change what) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      what();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t turn_ = 0;
  std::size_t reported_ = 0;
  std::vector<bool> done_;
  bool abandoned_ = false;
};

}  // namespace pkunzip
