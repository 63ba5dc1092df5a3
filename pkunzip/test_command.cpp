#include "pkunzip/test_command.h"

#include <cstdio>
#include <string>

#include "pkunzip/extract_command.h"
#include "pkunzip/member_selection.h"
#include "pkunzip/password_source.h"
#include "pkunzip/progress.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/standard_streams.h"
#include "ziplib/io/stream.h"

namespace pkunzip {

namespace {

// Tests one archive; returns its exit status.
int test_archive(const ziplib::SpecMatch& match, const Options& options, MemberSelection& selection,
                 PasswordSource& passwords, ArchiveProgress& progress) {
  ziplib::OpenedArchive opened;
  int status = kExitOk;
  if (!open_for_command(match, match.display, &opened, &status)) return status;
  ArchiveStatus archive_status;
  ziplib::RandomAccess& file = *opened.file;
  const ziplib::ZipArchive& archive = opened.archive;
  if (!options.quiet) std::printf("Testing ZIP: %s\n", match.display.c_str());
  std::uint64_t bytes = 0;
  for (const ziplib::ZipEntry& entry : archive.entries)
    if (selection.picks(entry)) bytes += entry.uncompressed_size;
  progress.start(match.display, bytes);
  std::size_t failed = 0, total = 0;
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (!selection.picks(entry)) continue;
    ++total;
    std::string name = shown_name(entry);
    ziplib::MemberResult r;
    passwords.next_member();
    do {
      ziplib::DiscardSink discard;
      ziplib::ProgressSink sink(discard, progress);
      r = ziplib::read_member(file, archive, entry, sink,
                              passwords.for_member(entry, match.display, name));
      progress.clear();
    } while (r.status == ziplib::MemberStatus::wrong_password &&
             passwords.try_again_after_refusal());
    archive_status.member(r.status);
    progress.member_done(entry.uncompressed_size);
    if (r.ok()) {
      if (!options.quiet) std::printf("  testing: %s   OK\n", name.c_str());
    } else {
      ++failed;
      if (options.quiet) {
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
  }
  const char* s = total == 1 ? "" : "s";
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
  ArchiveProgress progress(options);
  std::size_t archives = 0, with_errors = 0;
  RunStatus run;
  for_each_archive(
      options.specs,
      [&](const ziplib::SpecMatch& match) {
        return test_archive(match, options, selection, passwords, progress);
      },
      &run, &archives, &with_errors);
  const bool unmatched = !report_unmatched_patterns(selection);
  // The report is all that testing gives: one that was lost is a failure.
  run.add(output_status());
  print_run_summary(archives, with_errors);
  return run.status(unmatched);
}

}  // namespace pkunzip
