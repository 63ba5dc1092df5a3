/*
 * Turns byte counts and elapsed times into one line of text and redraws it in place on standard
 * error. progress_text() joins the pieces made by the small formatting helpers and keeps no state.
 * show() feeds it the name and the step's clock, held under the mutex with the width drawn so far.
 * start() has to come first, because it sets the time from which the delay is measured.
 */
#include "ziplib/io/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ziplib {

namespace {

constexpr std::size_t kWidth = 79;

// 850 kB/s, 12.3 MB/s, 250 MB/s, 1.2 GB/s.
std::string rate_text(double bytes_per_second) {
  const char* units[] = {"kB/s", "MB/s", "GB/s"};
  double v = bytes_per_second / 1000;
  int unit = 0;
  while (v >= 1000 && unit < 2) {
    v /= 1000;
    ++unit;
  }
  char buf[32];
  // From 10 upwards the decimal goes: 37 MB in 3 s is 12.33 and prints as 12 MB/s.
  std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[unit]);
  return buf;
}

// "190 of 514 MB": in the total's unit, so that the first number moves a
// megabyte at a time on large work (1.2 of 3.0 MB, 40 of 83 kB, 12.5 of
// 140.0 GB).
std::string amount_text(std::uint64_t done, std::uint64_t total) {
  const char* units[] = {"kB", "MB", "GB"};
  double scale = 1000;
  int unit = 0;
  // Megabytes hold on up to 100000, so 8 GB reads as 8000 MB, while 140 GB moves on to gigabytes.
  while (unit < 2 && static_cast<double>(total) / scale >= (unit == 1 ? 100000 : 1000)) {
    scale *= 1000;
    ++unit;
  }
  const double d = static_cast<double>(done) / scale, t = static_cast<double>(total) / scale;
  char buf[64];
  std::snprintf(buf, sizeof buf, t < 10 || unit == 2 ? "%.1f of %.1f %s" : "%.0f of %.0f %s", d, t,
                units[unit]);
  return buf;
}

// 0:42, 12:05, 1:02:03.
std::string time_text(double seconds) {
  // Rounded before it is split, so 59.6 s becomes 1:00 and not 0:60.
  const unsigned long long s = static_cast<unsigned long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%llu:%02llu", s / 60, s % 60);
  return buf;
}

}  // namespace

std::string progress_text(const std::string& name, const std::string& step, std::uint64_t done,
                          std::uint64_t total, double seconds) {
  // Keeps the percentage at 100 or below; with a total of 0 it also makes done 0, which leaves out
  // the rate.
  done = std::min(done, total);
  const unsigned percent = total ? static_cast<unsigned>(done * 100 / total) : 0;
  std::string tail = ": " + (step.empty() ? "" : step + " ") + std::to_string(percent) + "%";
  if (total > 0) tail += ", " + amount_text(done, total);
  // A rate once a tenth of a second and some bytes have gone by.
  if (seconds >= 0.1 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    tail += ", " + rate_text(rate);
    if (done < total) tail += ", " + time_text(static_cast<double>(total - done) / rate) + " left";
  }
  std::string head = name;
  if (head.size() + tail.size() > kWidth) {
    // The 3 is for the dots: a tail of 40 characters leaves 36 for the end of the name.
    const std::size_t room = kWidth > tail.size() + 3 ? kWidth - tail.size() - 3 : 0;
    head = "..." + head.substr(head.size() - std::min(room, head.size()));
  }
  return head + tail;
}

std::chrono::milliseconds milliseconds_setting(const char* text,
                                               std::chrono::milliseconds fallback) {
  // strtoll would skip leading blanks and take a sign, so the first character must be a digit.
  if (!text || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // A number too large for strtoll comes back as the largest long long and fails the upper limit
  // too.
  if (*end != '\0' || v < 0 || v > 3600000) return fallback;
  return std::chrono::milliseconds(v);
}

void ProgressLine::start(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
  started_ = step_started_ = Clock::now();
  // An empty step passed to show() then counts as unchanged and is timed from started_.
  step_.clear();
}

void ProgressLine::show(const std::string& step, std::uint64_t done, std::uint64_t total) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Done before the delay is checked, so the rate also covers the time when nothing was shown.
  if (step != step_) {
    step_ = step;
    step_started_ = now;
  }
  if (now - started_ < delay_) return;
  const double seconds = std::chrono::duration<double>(now - step_started_).count();
  const std::string text = progress_text(name_, step, done, total, seconds);
  // Padded to the widest text since the last clear(), so that a shorter one leaves no remains
  // behind it.
  std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(width_, text.size())), text.c_str());
  std::fflush(stderr);
  width_ = std::max(width_, text.size());
}

void ProgressLine::clear() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace ziplib
