// What members extracted on several threads wait for: their turn to be
// prepared (below), an earlier member to be done (its file whole or gone: one that may land on the
// same file), or every earlier member to be reported (before a question at the terminal, which must
// come after their lines). If a job ends by an exception, abandon() lets every waiting job end too
// (by throwing Abandoned), so that the parallel run can rethrow the first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace pkunzip {

class MemberWaits {
 public:
  struct Abandoned {};

  explicit MemberWaits(std::size_t count) : done_(count, false) {}

  // Members are prepared in order by one thread at a time. Whether the
  // caller is to prepare the members up to i: false once member i is
  // prepared (by another thread); true when the caller has become the one
  // that prepares, until end_preparing().
  bool start_preparing(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    Waiters& mine = member_prepared(i);
    ++mine.waiting;
    mine.changed.wait(lock, [&] { return abandoned_ || prepared_ > i || !preparer_; });
    --mine.waiting;
    if (abandoned_) throw Abandoned{};
    if (prepared_ > i) return false;
    preparer_ = true;
    return true;
  }
  void end_preparing() {
    std::lock_guard<std::mutex> lock(mutex_);
    preparer_ = false;
    for (Waiters& w : prepared_slots_)
      if (w.waiting != 0) w.changed.notify_all();
  }
  // The members prepared so far, and one more.
  std::size_t prepared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return prepared_;
  }
  void mark_prepared() {
    std::lock_guard<std::mutex> lock(mutex_);
    Waiters& next = member_prepared(prepared_++);
    if (next.waiting != 0) next.changed.notify_all();
  }
  // Until member i is done, and marking it so.
  void wait_done(std::size_t i) {
    wait(others_, [&] { return done_[i]; });
  }
  void mark_done(std::size_t i) {
    change(others_, [&] { done_[i] = true; });
  }
  bool is_done(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_[i];
  }
  // Until every member before i has been reported, and marking i reported.
  void wait_reported_before(std::size_t i) {
    wait(others_, [&] { return reported_ >= i; });
  }
  void mark_reported(std::size_t i) {
    change(others_, [&] { reported_ = i + 1; });
  }
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    others_.changed.notify_all();
    for (Waiters& w : prepared_slots_) w.changed.notify_all();
  }

 private:
  // Threads waiting on one condition: woken only when there are any.
  struct Waiters {
    std::condition_variable changed;
    unsigned waiting = 0;
  };
  template <typename Ready>
  void wait(Waiters& on, Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++on.waiting;
    on.changed.wait(lock, [&] { return abandoned_ || ready(); });
    --on.waiting;
    if (abandoned_) throw Abandoned{};
  }
  template <typename Change>
  void change(Waiters& on, Change what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what();
    if (on.waiting != 0) on.changed.notify_all();
  }

  std::mutex mutex_;
  Waiters others_;
  // The thread of member i waits on prepared_slots_[i % kSlots], so that a
  // member prepared wakes only its own thread.
  static constexpr std::size_t kSlots = 64;
  Waiters prepared_slots_[kSlots];
  Waiters& member_prepared(std::size_t i) { return prepared_slots_[i % kSlots]; }
  std::size_t prepared_ = 0;
  bool preparer_ = false;
  std::size_t reported_ = 0;
  std::vector<bool> done_;
  bool abandoned_ = false;
};

}  // namespace pkunzip
