// The memory that the decoders and encoders running at once share.
//
// Each job asks for what it will need at most (its dictionaries, windows,
// tables and buffers) before it starts, and gives it back when it ends:
//
//   ziplib::MemoryBudget budget(ziplib::kDefaultMemoryBudget);
//   {
//     ziplib::MemoryGrant grant = budget.acquire(need);  // may wait
//     ... decode or encode ...
//   }                                                    // given back
//
// A request waits until it fits beside what the others hold. One larger
// than the whole budget waits until nothing else is held and then runs
// alone, so the peak stays at the larger of the budget and the biggest
// single need. Requests are granted in the order they were made, so a large
// one is not passed over for ever by small ones.
//
// A job must hold at most one grant and must not wait for another job while
// it holds it (jobs that wait on each other could then wait for ever).
// The grant can shrink (shrink_to) when the job's needs fall.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ziplib {

// The budget when the program sets none (rezip's REZIP_MEMORY_MB and
// pkunzip's PKUNZIP_MEMORY_MB do).
inline constexpr std::uint64_t kDefaultMemoryBudget = std::uint64_t{512} << 20;

// The budget such a setting gives, `text` being its value (nullptr when it
// is not set): that many mebibytes when it is a number from 1 to 2^40,
// otherwise kDefaultMemoryBudget.
std::uint64_t memory_budget_from(const char* text);

class MemoryBudget;

class MemoryGrant {
 public:
  MemoryGrant() = default;
  MemoryGrant(MemoryGrant&& other) noexcept;
  MemoryGrant& operator=(MemoryGrant&& other) noexcept;
  MemoryGrant(const MemoryGrant&) = delete;
  MemoryGrant& operator=(const MemoryGrant&) = delete;
  ~MemoryGrant();

  std::uint64_t bytes() const { return bytes_; }
  // Gives back all but `bytes` (no more than held).
  void shrink_to(std::uint64_t bytes);
  void release() { shrink_to(0); }

 private:
  friend class MemoryBudget;
  MemoryGrant(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t total) : total_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::uint64_t total() const { return total_; }
  // Waits for `bytes` as described above.
  MemoryGrant acquire(std::uint64_t bytes);
  // What the grants hold now, and the most they ever held at once.
  std::uint64_t in_use() const;
  std::uint64_t peak() const;

 private:
  friend class MemoryGrant;
  void give_back(std::uint64_t bytes);

  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to the next request
  std::uint64_t serving_ = 0;      // the request whose turn it is
};

}  // namespace ziplib
