#include "pkunzip/extract_command.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

#include "pkunzip/member_selection.h"
#include "pkunzip/password_source.h"
#include "pkunzip/progress.h"
#include "pkunzip/replace_prompt.h"
#include "ziplib/container/cp437.h"
#include "ziplib/container/member_name.h"
#include "ziplib/extract/extractor.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/output_file.h"
#include "ziplib/io/standard_streams.h"
#include "ziplib/io/terminal.h"

namespace pkunzip {

namespace {

// -c: the members' bytes, one after the other, on standard output.
class StdoutSink : public ziplib::Sink {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (!ziplib::write_standard_output(data, size)) {
      failed_ = true;
      return false;
    }
    written_ += size;
    return true;
  }
  bool failed() const { return failed_; }
  std::uint64_t written() const { return written_; }

 private:
  bool failed_ = false;
  std::uint64_t written_ = 0;
};

void report(const ziplib::SpecMatch& match, const std::string& name, const std::string& what) {
  // Keeps the progress lines and the messages in order on a terminal.
  ziplib::standard_output_ok("pkunzip");
  std::fprintf(stderr, "pkunzip: %s: %s: %s\n", match.display.c_str(), name.c_str(), what.c_str());
}

// What one run of extraction shares between its archives.
struct ExtractRun {
  const Options& options;
  MemberSelection selection;
  PasswordSource passwords;
  const ziplib::OutputDirectory* root = nullptr;
  // With -j: the files this run wrote, so that a second member of the same
  // name is reported as such.
  std::set<std::string> written;
  // What this run wrote, for the names the file system takes for another.
  ziplib::ExtractedNames names;
  // What to do with existing files, and the question about them.
  ziplib::ExtractOptions extract_options;
  ReplacePrompt prompt;
  ArchiveProgress* progress = nullptr;  // the line on a terminal (not with -c)
};

ziplib::ExistingFile existing_files(Overwrite overwrite) {
  switch (overwrite) {
    case Overwrite::never:
      return ziplib::ExistingFile::keep;
    case Overwrite::always:
      return ziplib::ExistingFile::replace;
    case Overwrite::update:
      return ziplib::ExistingFile::update;
    case Overwrite::freshen:
      return ziplib::ExistingFile::freshen;
    case Overwrite::ask:
      break;
  }
  return ziplib::ExistingFile::report;
}

// Decodes one member into `sink`. *retry tells that the member refused a
// password from the prompt and is to be tried again with a new answer.
ziplib::MemberResult decode_member(ExtractRun& run, const ziplib::SpecMatch& match,
                                   ziplib::RandomAccess& file, const ziplib::ZipArchive& archive,
                                   const ziplib::ZipEntry& entry, ziplib::Sink& sink, bool* retry) {
  ziplib::MemberResult r =
      ziplib::read_member(file, archive, entry, sink,
                          run.passwords.for_member(entry, match.display, shown_name(entry)));
  run.progress->clear();
  *retry =
      r.status == ziplib::MemberStatus::wrong_password && run.passwords.try_again_after_refusal();
  return r;
}

// Extracts (or, with -c, prints) one archive; returns its exit status.
int extract_archive(const ziplib::SpecMatch& match, ExtractRun& run) {
  const Options& options = run.options;
  ziplib::OpenedArchive opened;
  int open_status = kExitOk;
  if (!open_for_command(match, match.display, &opened, &open_status)) return open_status;
  ArchiveStatus status;
  ziplib::RandomAccess& file = *opened.file;
  const ziplib::ZipArchive& archive = opened.archive;
  const bool progress = !options.to_stdout && !options.quiet;
  if (progress) std::printf("Extracting ZIP: %s\n", match.display.c_str());
  std::uint64_t bytes = 0;
  for (const ziplib::ZipEntry& entry : archive.entries)
    if (run.selection.picks(entry)) bytes += entry.uncompressed_size;
  run.progress->start(match.display, bytes);
  ziplib::LinksAndFolders later;
  // What became of one member: `shown` is its path, `member` its name as
  // stored, both printable; `decoded` what its decoding gave.
  auto show = [&](const ziplib::ExtractOutcome& o, const std::string& shown,
                  const std::string& member, ziplib::MemberStatus decoded) {
    switch (o.status) {
      case ziplib::ExtractStatus::file_written:
        if (options.junk_folders) run.written.insert(o.path);
        if (progress) std::printf("  extracting: %s\n", shown.c_str());
        status.member(ziplib::MemberStatus::ok);
        break;
      case ziplib::ExtractStatus::folder_created:
        if (progress) std::printf("    creating: %s/\n", shown.c_str());
        status.member(ziplib::MemberStatus::ok);
        break;
      case ziplib::ExtractStatus::link_created:
        if (progress)
          std::printf("     linking: %s -> %s\n", shown.c_str(),
                      ziplib::printable_text(o.message).c_str());
        status.member(ziplib::MemberStatus::ok);
        break;
      case ziplib::ExtractStatus::folder_dropped:
      case ziplib::ExtractStatus::link_pending:
      case ziplib::ExtractStatus::kept:
        break;
      case ziplib::ExtractStatus::skipped:
        status.error(kExitWarning);
        if (o.exists && run.written.count(o.path) != 0) {
          report(match, member,
                 "skipped: another member was extracted as " + shown +
                     " in this run, not overwritten (use -o)");
        } else {
          report(match, shown, "skipped: " + o.message);
        }
        break;
      case ziplib::ExtractStatus::refused:
        status.error(kExitWarning);
        report(match, shown, "refused: " + o.message);
        break;
      case ziplib::ExtractStatus::failed:
        // The disk's reason first: a decoder stopped by a full disk says
        // only that its bytes were refused.
        if (o.error_number == ENOSPC) {
          status.error(kExitDiskFull);
        } else if (decoded != ziplib::MemberStatus::ok) {
          status.member(decoded);
        } else if (o.error_number == ELOOP || o.error_number == ENOTDIR ||
                   o.error_number == EISDIR || o.error_number == EEXIST) {
          // Something in the way (a link, never followed; a file where a
          // folder should be, a folder where a file should): the member is
          // skipped, as a refused name is.
          status.error(kExitWarning);
        } else {
          status.error(kExitSevere);
        }
        report(match, shown, o.message);
        break;
    }
  };
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (!run.selection.picks(entry)) continue;
    run.passwords.next_member();
    if (options.to_stdout) {
      if (entry.is_directory()) continue;
      StdoutSink sink;
      ziplib::MemberResult r;
      bool retry = false;
      do {
        r = decode_member(run, match, file, archive, entry, sink, &retry);
      } while (retry && sink.written() == 0);
      if (sink.failed()) {
        report(match, shown_name(entry), "cannot write to standard output");
        status.error(output_status());
      } else {
        if (!r.ok()) report(match, shown_name(entry), failure_text(r));
        status.member(r.status);
      }
      continue;
    }
    ziplib::ExtractEntry what = ziplib::make_extract_entry(entry);
    bool retry = false;
    ziplib::MemberStatus decoded = ziplib::MemberStatus::ok;  // the last decode's
    auto decode = [&](ziplib::Sink& out) {
      ziplib::ProgressSink sink(out, *run.progress);
      ziplib::MemberResult r = decode_member(run, match, file, archive, entry, sink, &retry);
      decoded = r.status;
      if (r.ok()) return ziplib::CodecResult::success();
      auto status = r.status == ziplib::MemberStatus::write_failed
                        ? ziplib::CodecStatus::sink_failed
                        : ziplib::CodecStatus::corrupt;
      return ziplib::CodecResult::failure(status, failure_text(r));
    };
    ziplib::ExtractOutcome o;
    do {
      retry = false;
      o = ziplib::extract_entry(*run.root, what, decode, run.extract_options, run.names, later);
    } while (retry && o.status == ziplib::ExtractStatus::failed);
    run.progress->member_done(entry.uncompressed_size);
    // The path is already safe UTF-8 when accepted; a refused name is shown
    // with its control characters masked.
    show(o, o.status == ziplib::ExtractStatus::refused ? shown_name(entry) : o.path,
         shown_name(entry), decoded);
  }
  // The archive's links, once every file of it is in place, and its
  // folders' modes and times.
  for (const ziplib::ExtractOutcome& o : later.finish(*run.root, run.extract_options))
    show(o, o.path, o.path, ziplib::MemberStatus::ok);
  ziplib::standard_output_ok("pkunzip");
  return status.status();
}

}  // namespace

int extract_command(const Options& options) {
  // With -c standard output carries the data: give it a buffer worth the name.
  static char stdout_buffer[1 << 16];
  if (options.to_stdout) std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  ziplib::OutputDirectory root;
  if (!options.to_stdout) {
    ziplib::IoStatus st = ziplib::OutputDirectory::open_root(options.directory, root);
    if (!st.ok) {
      std::fprintf(stderr, "pkunzip: %s\n", st.message.c_str());
      return kExitSevere;
    }
  }
  ArchiveProgress progress(options);
  ExtractRun run{options,
                 MemberSelection(options.include, options.exclude),
                 PasswordSource(options),
                 &root,
                 {},
                 {},
                 {existing_files(options.overwrite), options.junk_folders, {}},
                 {},
                 &progress};
  // Without an option, a user at the terminal is asked about each file
  // that is there already.
  if (options.overwrite == Overwrite::ask && !options.to_stdout &&
      ziplib::user_terminal_available()) {
    run.extract_options.ask = [&run](const std::string& path, bool may_rename) {
      return run.prompt.ask(path, may_rename);
    };
  }
  std::size_t archives = 0, with_errors = 0;
  RunStatus status;
  for_each_archive(
      options.specs, [&](const ziplib::SpecMatch& match) { return extract_archive(match, run); },
      &status, &archives, &with_errors);
  const bool unmatched = !report_unmatched_patterns(run.selection);
  status.add(output_status());
  print_run_summary(archives, with_errors);
  return status.status(unmatched);
}

std::string shown_name(const ziplib::ZipEntry& entry) {
  return ziplib::printable_member_name(entry);
}

std::string failure_text(const ziplib::MemberResult& result) {
  if (!result.message.empty()) return result.message;
  return ziplib::member_status_text(result.status);
}

}  // namespace pkunzip
