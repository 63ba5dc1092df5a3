/*
 * Shares a byte budget among threads by blocking acquire until the request fits. Tickets keep
 * requests in arrival order, and one mutex guards the counters. A grant returns its bytes through
 * give_back when shrunk, overwritten or destroyed, so the budget must outlive its grants.
 */
#include "ziplib/common/memory_budget.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "ziplib/common/check.h"

namespace ziplib {

std::uint64_t memory_budget_from(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultMemoryBudget;
  char* end = nullptr;
  // A text of "-1" wraps to a huge number, which the upper limit below rejects; "4x" leaves end at
  // the x.
  unsigned long long mb = std::strtoull(text, &end, 10);
  // Up to 2^40 MiB: larger values would overflow in bytes.
  if (*end != '\0' || mb == 0 || mb > (1ull << 40)) return kDefaultMemoryBudget;
  return std::uint64_t{mb} << 20;
}

MemoryGrant::MemoryGrant(MemoryGrant&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept {
  if (this != &other) {
    // Bytes already held go back first, or they would stay counted in used_ for good.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryGrant::~MemoryGrant() { release(); }

void MemoryGrant::shrink_to(std::uint64_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

MemoryGrant MemoryBudget::acquire(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // An oversized request gets in only at used_ == 0; while it runs, used_ <= total_ keeps the
  // subtraction from wrapping. With total 100 and 60 used, 40 fits and 41 waits.
  changed_.wait(lock, [&] {
    return serving_ == ticket && (used_ == 0 || (used_ <= total_ && bytes <= total_ - used_));
  });
  used_ += bytes;
  // Within the budget, or one larger need alone.
  TOOLS_CHECK(used_ <= std::max(total_, bytes));
  peak_ = std::max(peak_, used_);
  ++serving_;
  lock.unlock();
  changed_.notify_all();  // the next request may fit too
  return MemoryGrant(this, bytes);
}

void MemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TOOLS_CHECK(bytes <= used_);
    used_ -= bytes;
  }
  changed_.notify_all();
}

std::uint64_t MemoryBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

std::uint64_t MemoryBudget::peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

}  // namespace ziplib
