#include "pkunzip/extract_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "pkunzip/decode_settings.h"
#include "pkunzip/member_selection.h"
#include "pkunzip/member_waits.h"
#include "pkunzip/password_source.h"
#include "pkunzip/progress.h"
#include "pkunzip/replace_prompt.h"
#include "ziplib/common/memory_budget.h"
#include "ziplib/common/parallel.h"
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
  // Threads for the members that go to files, and their decoders' memory.
  unsigned threads = 1;
  ziplib::MemoryBudget* budget = nullptr;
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

// Which earlier member each member must wait for before it looks at the
// folder: the last one whose file it may land on (the same name, or the
// same on a file system that ignores case), or on whose file it would make
// a folder; `members.size()` for none. Such members keep the archive's
// order, as on one thread; all others go at once.
std::vector<std::size_t> members_waited_for(const std::vector<const ziplib::ZipEntry*>& members,
                                            bool junk_folders) {
  std::vector<std::size_t> waits(members.size(), members.size());
  std::map<std::string, std::size_t> last;  // the last member of each path
  for (std::size_t j = 0; j < members.size(); ++j) {
    std::vector<std::string> keys =
        ziplib::output_path_keys(ziplib::make_extract_entry(*members[j]), junk_folders);
    for (const std::string& key : keys) {
      auto found = last.find(key);
      if (found == last.end()) continue;
      if (waits[j] == members.size() || found->second > waits[j]) waits[j] = found->second;
    }
    if (!keys.empty()) last[keys.back()] = j;
  }
  return waits;
}

// The progress of one member decoded on some thread: its bytes go to the
// shared line, and are counted so that what it did not decode can be added
// when it is done.
struct MemberProgress : ziplib::ProgressCount {
  explicit MemberProgress(SharedProgress& line) : line(line) {}
  void add(std::uint64_t bytes) override {
    counted += bytes;
    line.add(bytes);
  }
  SharedProgress& line;
  std::uint64_t counted = 0;
};

// Each member prepared holds its file and that file's folder open: at most
// kMostExtractionThreads decoding and kPreparedAhead waiting for a thread
// take no more than 640 of the 1024 descriptors a process commonly may have.
constexpr unsigned kMostExtractionThreads = 256;
constexpr std::size_t kPreparedAhead = 64;

// Extracts `members` (to files, not -c) on `threads` threads. Each member is
// first prepared, in the archive's order and under one lock: its name
// checked, its folders made, the question about an existing file asked
// (after every earlier member is reported) and its file created. Then it
// decodes into that file on its own thread. The thread that holds the lock
// prepares a few members ahead of its own, so that the lock seldom passes
// between threads, but never one that would wait (for an earlier member to
// be done or reported) nor, when a question may come, any. `show` reports
// each one in the archive's order. No password is asked for (see
// may_prompt).
template <typename Show>
void extract_in_parallel(const ziplib::SpecMatch& match, ExtractRun& run,
                         ziplib::RandomAccess& file, const ziplib::ZipArchive& archive,
                         const std::vector<const ziplib::ZipEntry*>& members, unsigned threads,
                         ziplib::LinksAndFolders& later, Show& show) {
  ArchiveProgress& progress = *run.progress;
  SharedProgress shared(progress);
  MemberWaits waits_for(members.size());
  const std::vector<std::size_t> waits = members_waited_for(members, run.options.junk_folders);
  const std::size_t none = members.size();
  // One member's way through.
  struct Member {
    explicit Member(SharedProgress& line) : counted(line) {}
    ziplib::PendingFile output;
    ziplib::ExtractOutcome outcome;
    ziplib::MemberStatus decoded = ziplib::MemberStatus::ok;
    MemberProgress counted;
  };
  std::deque<Member> state;  // grows without moving what it holds
  for (std::size_t i = 0; i < members.size(); ++i) state.emplace_back(shared);
  auto decoder = [&](std::size_t i) {
    return [&, i](ziplib::Sink& out) {
      const ziplib::ZipEntry& entry = *members[i];
      ziplib::ProgressSink sink(out, state[i].counted);
      ziplib::MemberOptions member_options =
          run.passwords.for_member(entry, match.display, shown_name(entry));
      member_options.budget = run.budget;
      ziplib::MemberResult r = ziplib::read_member(file, archive, entry, sink, member_options);
      state[i].decoded = r.status;
      if (r.ok()) return ziplib::CodecResult::success();
      auto status = r.status == ziplib::MemberStatus::write_failed
                        ? ziplib::CodecStatus::sink_failed
                        : ziplib::CodecStatus::corrupt;
      return ziplib::CodecResult::failure(status, failure_text(r));
    };
  };
  const bool may_ask = static_cast<bool>(run.extract_options.ask);
  auto prepare = [&](std::size_t i) {
    if (waits[i] != none) waits_for.wait_done(waits[i]);
    ziplib::ExtractOptions extract_options = run.extract_options;
    if (may_ask) {
      // The question comes after every earlier member's line, with
      // nothing else at work: no later member has been prepared.
      extract_options.ask = [&, i](const std::string& path, bool may_rename) {
        waits_for.wait_reported_before(i);
        {
          std::lock_guard<std::mutex> lock(shared.mutex);
          progress.clear();
        }
        return run.prompt.ask(path, may_rename);
      };
    }
    state[i].outcome =
        ziplib::begin_entry(*run.root, ziplib::make_extract_entry(*members[i]), decoder(i),
                            extract_options, run.names, later, state[i].output);
  };
  auto work = [&](std::size_t i) {
    try {
      if (waits_for.start_preparing(i)) {
        struct Preparing {
          ~Preparing() { waits.end_preparing(); }
          MemberWaits& waits;
        } preparing{waits_for};
        auto next = [&] {
          prepare(waits_for.prepared());
          waits_for.mark_prepared();
        };
        while (waits_for.prepared() <= i) next();
        const std::size_t ahead = std::min(members.size(), i + 1 + kPreparedAhead);
        for (std::size_t k; !may_ask && (k = waits_for.prepared()) < ahead &&
                            (waits[k] == none || waits_for.is_done(waits[k]));)
          next();
      }
      Member& m = state[i];
      if (m.output.pending()) m.outcome = ziplib::write_entry(m.output, decoder(i), run.names);
      waits_for.mark_done(i);
      // What it did not decode counts as done too.
      const std::uint64_t size = members[i]->uncompressed_size;
      if (m.counted.counted < size) shared.add(size - m.counted.counted);
      return i;
    } catch (MemberWaits::Abandoned&) {
      throw;
    } catch (...) {
      waits_for.abandon();
      throw;
    }
  };
  auto report = [&](std::size_t i, std::size_t) {
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      progress.clear();
      // The path is already safe UTF-8 when accepted; a refused name is
      // shown with its control characters masked.
      const ziplib::ExtractOutcome& o = state[i].outcome;
      const std::string member = shown_name(*members[i]);
      show(o, o.status == ziplib::ExtractStatus::refused ? member : o.path, member,
           state[i].decoded);
    }
    waits_for.mark_reported(i);
  };
  try {
    ziplib::run_parallel_in_order(members.size(), threads, work, report);
  } catch (MemberWaits::Abandoned&) {
    // Only after another job's exception, which run_parallel rethrows first.
    throw std::bad_alloc();
  }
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
  std::vector<const ziplib::ZipEntry*> members;
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (!run.selection.picks(entry)) continue;
    members.push_back(&entry);
    bytes += entry.uncompressed_size;
  }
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
  const unsigned threads =
      options.to_stdout || members.size() <= 1 || may_prompt(members, run.passwords)
          ? 1
          : std::min(run.threads, kMostExtractionThreads);
  if (threads > 1) {
    extract_in_parallel(match, run, file, archive, members, threads, later, show);
    members.clear();  // all done
  }
  for (const ziplib::ZipEntry* picked : members) {
    const ziplib::ZipEntry& entry = *picked;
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
  const DecodeSettings settings = decode_settings_from_environment();
  ziplib::MemoryBudget budget(settings.memory_budget);
  ExtractRun run{options,
                 MemberSelection(options.include, options.exclude),
                 PasswordSource(options),
                 &root,
                 {},
                 {},
                 {existing_files(options.overwrite), options.junk_folders, {}},
                 {},
                 &progress,
                 settings.threads,
                 &budget};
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
