#include "pkunzip/extract_command.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "ziplib/extract/cp437.h"
#include "ziplib/extract/extractor.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/output_file.h"

namespace pkunzip {

namespace {

// -c: the members' bytes, one after the other, on standard output.
class StdoutSink : public ziplib::Sink {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, stdout) != size) {
      failed_ = true;
      return false;
    }
    return true;
  }
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

void report(const ziplib::SpecMatch& match, const std::string& name, const std::string& what) {
  std::fflush(stdout);  // keep the progress lines and the messages in order on a terminal
  std::fprintf(stderr, "pkunzip: %s: %s: %s\n", match.display.c_str(), name.c_str(), what.c_str());
}

// Extracts (or, with -c, prints) one archive; true when every member made it.
bool extract_archive(const ziplib::SpecMatch& match, const Options& options,
                     const ziplib::MemberOptions& member_opts,
                     const ziplib::OutputDirectory* root) {
  ziplib::OpenedArchive opened = ziplib::open_archive(match.path);
  if (!opened.ok()) {
    std::fprintf(stderr, "pkunzip: %s: %s\n", match.display.c_str(), opened.error.c_str());
    return false;
  }
  ziplib::RandomAccessFile& file = *opened.file;
  const ziplib::ZipArchive& archive = opened.archive;
  if (!options.to_stdout) std::printf("Extracting ZIP: %s\n", match.display.c_str());
  bool all_ok = true;
  for (const ziplib::ZipEntry& entry : archive.entries) {
    if (options.to_stdout) {
      if (entry.is_directory()) continue;
      StdoutSink sink;
      ziplib::MemberResult r = ziplib::read_member(file, archive, entry, sink, member_opts);
      if (!r.ok() || sink.failed()) {
        all_ok = false;
        report(match, shown_name(entry),
               sink.failed() ? "cannot write to standard output" : failure_text(r));
      }
      continue;
    }
    ziplib::ExtractEntry what = ziplib::make_extract_entry(entry);
    auto decode = [&](ziplib::Sink& sink) {
      ziplib::MemberResult r = ziplib::read_member(file, archive, entry, sink, member_opts);
      if (r.ok()) return ziplib::CodecResult::success();
      auto status = r.status == ziplib::MemberStatus::write_failed
                        ? ziplib::CodecStatus::sink_failed
                        : ziplib::CodecStatus::corrupt;
      return ziplib::CodecResult::failure(status, failure_text(r));
    };
    ziplib::ExtractOutcome o = ziplib::extract_entry(*root, what, decode, {options.overwrite});
    // The path is already safe UTF-8 when accepted; a refused name is shown
    // with its control characters masked.
    std::string shown = o.status == ziplib::ExtractStatus::refused ? shown_name(entry) : o.path;
    switch (o.status) {
      case ziplib::ExtractStatus::file_written:
        std::printf("  extracting: %s\n", shown.c_str());
        break;
      case ziplib::ExtractStatus::folder_created:
        std::printf("    creating: %s/\n", shown.c_str());
        break;
      case ziplib::ExtractStatus::skipped:
        all_ok = false;
        report(match, shown, "skipped: " + o.message);
        break;
      case ziplib::ExtractStatus::refused:
        all_ok = false;
        report(match, shown, "refused: " + o.message);
        break;
      case ziplib::ExtractStatus::failed:
        all_ok = false;
        report(match, shown, o.message);
        break;
    }
  }
  std::fflush(stdout);
  return all_ok;
}

}  // namespace

int extract_command(const Options& options) {
  // A file size limit must fail the write (and so remove the partial file),
  // not kill the program half-way.
  signal(SIGXFSZ, SIG_IGN);
  // And Ctrl-C (or Ctrl-\, or a kill) must not leave half a file behind.
  ziplib::remove_partial_output_on_signals();
  const ziplib::MemberOptions member_opts = member_options(options);
  // With -c standard output carries the data: give it a buffer worth the name.
  static char stdout_buffer[1 << 16];
  if (options.to_stdout) std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  ziplib::OutputDirectory root;
  if (!options.to_stdout) {
    ziplib::IoStatus st = ziplib::OutputDirectory::open_root(options.directory, root);
    if (!st.ok) {
      std::fprintf(stderr, "pkunzip: %s\n", st.message.c_str());
      return kExitFailed;
    }
  }
  bool all_ok = for_each_archive(options.specs, [&](const ziplib::SpecMatch& match) {
    return extract_archive(match, options, member_opts, &root);
  });
  if (std::fflush(stdout) != 0) all_ok = false;
  return all_ok ? kExitOk : kExitFailed;
}

ziplib::MemberOptions member_options(const Options& options) {
  ziplib::MemberOptions m;
  if (options.have_password) m.password = options.password;
  return m;
}

std::string shown_name(const ziplib::ZipEntry& entry) {
  if (!entry.utf8()) {
    if (auto unicode = ziplib::unicode_path_name(ziplib::make_extract_entry(entry))) {
      return ziplib::printable_member_name(*unicode, true);
    }
  }
  return ziplib::printable_member_name(entry.name, entry.utf8());
}

std::string failure_text(const ziplib::MemberResult& result) {
  if (!result.message.empty()) return result.message;
  return ziplib::member_status_text(result.status);
}

}  // namespace pkunzip
