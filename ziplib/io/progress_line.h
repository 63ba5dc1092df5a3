// The progress line that rezip and pkunzip show on a terminal while they
// work, redrawn in place on standard error:
//
//   big.zip: 37%, 190 of 514 MB, 12.3 MB/s, 0:27 left
//   big.zip: checking 81%, 416 of 514 MB, 250 MB/s, 0:00 left
//
// The amount done moves a megabyte at a time where the percentage would
// stand still for seconds.
// The rate is the bytes done in the current step (recompressing, checking)
// over the time it has taken; the time left is what is still to do in
// that step at that rate. Callers show it only when standard error is a
// terminal (terminal.h), so that nothing of it reaches a file or a pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace ziplib {

// The line's text, at most 79 characters (a long name loses its start):
// `step` ("" or a word such as "checking"), `done` of `total` bytes after
// `seconds` in this step. The rate and the time left show once there is a
// rate to speak of.
std::string progress_text(const std::string& name, const std::string& step, std::uint64_t done,
                          std::uint64_t total, double seconds);

// A setting in milliseconds from the environment, `text` being its value
// (nullptr when it is not set): a number from 0 to 3600000, otherwise
// `fallback`.
std::chrono::milliseconds milliseconds_setting(const char* text,
                                               std::chrono::milliseconds fallback);

// Draws the line on standard error. Shown only once the current piece of
// work (start()) has taken `delay`; wiped by clear() before the program
// writes a line of its own. Safe to call from several threads.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::chrono::milliseconds delay) : enabled_(enabled), delay_(delay) {}
  bool enabled() const { return enabled_; }

  // A new piece of work (an archive) named `name`: the delay starts.
  void start(const std::string& name);
  // Redraws the line; a new `step` starts its rate afresh.
  void show(const std::string& step, std::uint64_t done, std::uint64_t total);
  // Wipes the line, if it shows.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  const bool enabled_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::string name_;
  Clock::time_point started_;  // the piece of work
  std::string step_;
  Clock::time_point step_started_;
  std::size_t width_ = 0;  // of the line shown; 0: none
};

}  // namespace ziplib
