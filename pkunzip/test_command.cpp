/*
 * Tests archives by decoding their picked members into a sink that discards the data, then
 * reporting each result. test_command() holds what lasts for the run: the selection, the password
 * source, the memory budget and the progress line, so a password given for one archive also serves
 * the next. test_archive() picks the members, settles the thread count, and hands
 * run_parallel_in_order() one function that decodes and one that reports.
 */
#include "pkunzip/test_command.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "pkunzip/decode_settings.h"
#include "pkunzip/extract_command.h"
#include "pkunzip/member_selection.h"
#include "pkunzip/password_source.h"
#include "pkunzip/progress.h"
#include "ziplib/common/memory_budget.h"
#include "ziplib/common/parallel.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/standard_streams.h"
#include "ziplib/io/stream.h"

namespace pkunzip {

namespace {

// Tests one archive; returns its exit status. The members are decoded on
// settings.threads threads within `budget`, and reported in the archive's
// order as each one's turn comes; an archive whose members may bring up the
// password prompt is tested on this thread alone.
int test_archive(const ziplib::SpecMatch& match, const Options& options, MemberSelection& selection,
                 PasswordSource& passwords, const DecodeSettings& settings,
                 ziplib::MemoryBudget& budget, ArchiveProgress& progress) {
  ziplib::OpenedArchive opened;
  int status = kExitOk;
  if (!open_for_command(match, match.display, &opened, &status)) return status;
  ArchiveStatus archive_status;
  ziplib::RandomAccess& file = *opened.file;
  const ziplib::ZipArchive& archive = opened.archive;
  if (!options.quiet) std::printf("Testing ZIP: %s\n", match.display.c_str());
  // These point into opened.archive, so `opened` has to outlive the decoding and the reports.
  std::vector<const ziplib::ZipEntry*> members;
  std::uint64_t bytes = 0;
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (!selection.picks(entry)) continue;
    members.push_back(&entry);
    bytes += entry.uncompressed_size;
  }
  // The thread count is settled before any decoding, because both functions below branch on it:
  // with one thread they use `progress` directly, with more they share it under a mutex.
  const unsigned threads =
      members.size() <= 1 || may_prompt(members, passwords) ? 1 : settings.threads;
  progress.start(match.display, bytes);
  SharedProgress shared_progress(progress);

  auto test_member = [&](std::size_t i) {
    const ziplib::ZipEntry& entry = *members[i];
    std::string name = shown_name(entry);
    if (threads > 1) {
      // Asks nothing and counts nothing (see may_prompt).
      ziplib::DiscardSink discard;
      ziplib::ProgressSink sink(discard, shared_progress);
      ziplib::MemberOptions member_options = passwords.for_member(entry, match.display, name);
      member_options.budget = &budget;
      // With r.size at 300 of 1000 bytes, the step below adds the other 700. member_done() is not
      // called on this path: the bytes of all members gather in the current member's count until
      // the next start().
      ziplib::MemberResult r = ziplib::read_member(file, archive, entry, sink, member_options);
      // What it did not decode counts as done too.
      if (r.size < entry.uncompressed_size) shared_progress.add(entry.uncompressed_size - r.size);
      return r;
    }
    ziplib::MemberResult r;
    passwords.next_member();
    // Each round calls for_member() again, since a refusal drops the prompted password and the
    // next call asks for a new one. The third refusal ends the loop, and its wrong_password result
    // is what gets reported.
    do {
      ziplib::DiscardSink discard;
      ziplib::ProgressSink sink(discard, progress);
      r = ziplib::read_member(file, archive, entry, sink,
                              passwords.for_member(entry, match.display, name));
      progress.clear();
    } while (r.status == ziplib::MemberStatus::wrong_password &&
             passwords.try_again_after_refusal());
    // Sets the count right after retries, which add their bytes again: the member counts once, at
    // its listed size.
    progress.member_done(entry.uncompressed_size);
    return r;
  };
  std::size_t failed = 0;
  auto report = [&](std::size_t i, const ziplib::MemberResult& r) {
    std::string name = shown_name(*members[i]);
    // Taken only with several threads, and then held to the end of the report, so no other thread
    // redraws the progress line between the member's line and its warnings.
    std::unique_lock<std::mutex> lock(shared_progress.mutex, std::defer_lock);
    if (threads > 1) {
      lock.lock();
      progress.clear();
    }
    archive_status.member(r.status);
    if (r.ok()) {
      if (!options.quiet) std::printf("  testing: %s   OK\n", name.c_str());
    } else {
      ++failed;
      if (options.quiet) {
        // Standard output goes first, so that the two streams keep their order on a terminal.
        ziplib::standard_output_ok("pkunzip");
        std::fprintf(stderr, "pkunzip: %s: %s: %s\n", match.display.c_str(), name.c_str(),
                     failure_text(r).c_str());
      } else {
        std::printf("  testing: %s   %s\n", name.c_str(), failure_text(r).c_str());
      }
    }
    for (const std::string& w : r.warnings) {
      ziplib::standard_output_ok("pkunzip");
      std::fprintf(stderr, "pkunzip: %s: %s: warning: %s\n", match.display.c_str(), name.c_str(),
                   w.c_str());
    }
  };
  ziplib::run_parallel_in_order(members.size(), threads, test_member, report);

  const std::size_t total = members.size();
  const char* s = total == 1 ? "" : "s";
  // When nothing was picked, `failed` stays 0 and the line speaks of 0 members tested; a pattern
  // that matched nothing is dealt with in test_command().
  if (failed == 0) {
    std::printf("No errors detected in %s (%zu member%s tested)\n", match.display.c_str(), total,
                s);
  } else {
    std::printf("%zu of %zu member%s failed or could not be tested in %s\n", failed, total, s,
                match.display.c_str());
  }
  ziplib::standard_output_ok("pkunzip");
  return archive_status.status();
}

}  // namespace

int test_command(const Options& options) {
  MemberSelection selection(options.include, options.exclude);
  PasswordSource passwords(options);
  const DecodeSettings settings = decode_settings_from_environment();
  ziplib::MemoryBudget budget(settings.memory_budget);
  ArchiveProgress progress(options);
  std::size_t archives = 0, with_errors = 0;
  RunStatus run;
  for_each_archive(
      options.specs,
      [&](const ziplib::SpecMatch& match) {
        return test_archive(match, options, selection, passwords, settings, budget, progress);
      },
      &run, &archives, &with_errors);
  // One selection serves all the archives, so this has to wait until the last of them: a pattern
  // may match in a later one.
  const bool unmatched = !report_unmatched_patterns(selection);
  // The report is all that testing gives: one that was lost is a failure.
  run.add(output_status());
  print_run_summary(archives, with_errors);
  return run.status(unmatched);
}

}  // namespace pkunzip
