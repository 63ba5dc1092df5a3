/*
 * Turns decoded byte counts into a progress line for one archive at a time. start() resets the
 * counts, add() feeds them from the decoding and redraws at a limited rate, and member_done()
 * moves the current member into the finished sum.
 */
#include "pkunzip/progress.h"

#include <cstdlib>

#include "pkunzip/command.h"
#include "ziplib/io/terminal.h"

namespace pkunzip {

ArchiveProgress::ArchiveProgress(const Options& options)
    : line_(!options.quiet && !options.to_stdout && ziplib::standard_error_is_terminal(),
            ziplib::milliseconds_setting(std::getenv("PKUNZIP_PROGRESS_DELAY_MS"),
                                         std::chrono::milliseconds(1000))),
      interval_(ziplib::milliseconds_setting(std::getenv("PKUNZIP_PROGRESS_INTERVAL_MS"),
                                             std::chrono::milliseconds(200))) {}

void ArchiveProgress::start(const std::string& name, std::uint64_t total) {
  line_.clear();
  line_.start(name);
  total_ = total;
  members_done_ = member_ = 0;
  // The zero time point keeps the interval from holding back the new archive's first redraw.
  last_shown_ = {};
}

void ArchiveProgress::add(std::uint64_t bytes) {
  member_ += bytes;
  if (!line_.enabled()) return;
  const auto now = std::chrono::steady_clock::now();
  if (interval_.count() > 0 && now - last_shown_ < interval_) return;
  last_shown_ = now;
  line_.show("", members_done_ + member_, total_);
}

void ArchiveProgress::member_done(std::uint64_t size) {
  line_.clear();
  members_done_ += size;
  member_ = 0;
}

}  // namespace pkunzip
