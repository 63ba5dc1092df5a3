// rezip: recompresses the members of ZIP archives with Implode.
//
//   rezip [-n] SPEC...
//
// Each SPEC names archives the DOS way (see ziplib/io/archive_spec.h): "TEST*"
// is every TEST*.ZIP, in any case. An argument is an option only when it is
// exactly one of the option words, because a caller passes archive names as
// they are: "-n*" names the archive -n.zip.
//
// One line per archive on standard output, errors on standard error; on a
// terminal, a progress line on standard error while an archive is worked on.
// Exit status 0 when every archive was handled, 1 otherwise, 2 for usage.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ziplib/io/archive_spec.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/recompress/recompress.h"

namespace {

const char kUsage[] =
    "Usage: rezip [-n] SPEC...\n"
    "Recompresses the members of ZIP archives with Implode where that makes them smaller.\n"
    "\n"
    "  SPEC       archives, DOS style: NAME, NAME.ZIP, wildcards * and ? in the last part;\n"
    "             a name without an extension gets .ZIP; case does not matter\n"
    "  -n         report what would be done, change nothing\n"
    "  -h, --help this text\n"
    "  --version  the version\n"
    "\n"
    "An archive is replaced only by a smaller one that has been read back and checked;\n"
    "encrypted members and methods it cannot decode are kept as they are.\n"
    "REZIP_THREADS=N limits the threads (default: one per core).\n"
    "An archive with a long name also has the DOS short name pkunzip -v shows\n"
    "(backup_2024001.zip is BACKUP~1.ZIP); SPEC matches either name.\n";

// The progress line on standard error, when that is a terminal. It shows only
// once an archive has taken half a second, and is wiped before rezip writes
// the archive's line.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}

  void start(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    started_ = std::chrono::steady_clock::now();
  }

  void show(const ziplib::RecompressProgress& p) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::chrono::steady_clock::now() - started_ < std::chrono::milliseconds(500)) return;
    unsigned percent = p.total_bytes ? static_cast<unsigned>(p.done_bytes * 100 / p.total_bytes) : 0;
    std::string text = name_ + (p.verifying ? ": checking " : ": ") + std::to_string(percent) + "%";
    if (text.size() > 70) text = "..." + text.substr(text.size() - 67);
    std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(width_, text.size())), text.c_str());
    std::fflush(stderr);
    width_ = std::max(width_, text.size());
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  bool enabled_;
  std::mutex mutex_;
  std::string name_;
  std::chrono::steady_clock::time_point started_;
  std::size_t width_ = 0;
};

// Names from the archive's disk can hold anything; the line stays one line.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  return out;
}

std::string members_text(const ziplib::RecompressResult& r) {
  std::string t = std::to_string(r.imploded) + " imploded";
  if (r.stored) t += ", " + std::to_string(r.stored) + " stored";
  return t + ", " + std::to_string(r.copied) + " kept of " + std::to_string(r.members) + " members";
}

}  // namespace

int main(int argc, char** argv) {
  bool dry_run = false;
  std::vector<std::string> specs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("rezip 1.0");
      return 0;
    }
    if (arg == "-n")
      dry_run = true;
    else
      specs.push_back(arg);
  }
  if (specs.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Ctrl-C while an archive is rewritten leaves the archive and no
  // temporary file.
  ziplib::remove_temporary_files_on_signals();
  ziplib::RecompressOptions options;
  options.dry_run = dry_run;
  if (const char* env = std::getenv("REZIP_THREADS")) options.threads = static_cast<unsigned>(std::atoi(env));
  ProgressLine progress(isatty(STDERR_FILENO) == 1);
  options.progress = [&](const ziplib::RecompressProgress& p) { progress.show(p); };

  bool all_ok = true;
  for (const std::string& spec : specs) {
    ziplib::SpecExpansion expansion = ziplib::expand_archive_spec(spec);
    if (!expansion.ok()) {
      std::fprintf(stderr, "rezip: %s\n", printable(expansion.error).c_str());
      all_ok = false;
      continue;
    }
    for (const ziplib::SpecMatch& match : expansion.matches) {
      std::string name = printable(match.display);
      progress.start(name);
      ziplib::RecompressResult r = ziplib::recompress_archive(match.path, options);
      progress.clear();
      std::string sizes = std::to_string(r.size_before) + " -> " + std::to_string(r.size_after) + " bytes";
      std::string same = std::to_string(r.size_before) + " -> " + std::to_string(r.size_before) + " bytes";
      switch (r.outcome) {
        case ziplib::RecompressOutcome::replaced:
          std::printf("%s: recompressed, %s (%s)\n", name.c_str(), sizes.c_str(), members_text(r).c_str());
          if (!r.warning.empty()) std::fprintf(stderr, "rezip: %s: %s\n", name.c_str(), printable(r.warning).c_str());
          break;
        case ziplib::RecompressOutcome::would_replace:
          std::printf("%s: would be recompressed, %s (%s)\n", name.c_str(), sizes.c_str(), members_text(r).c_str());
          break;
        case ziplib::RecompressOutcome::unchanged:
          std::printf("%s: left as it is, nothing smaller, %s\n", name.c_str(), same.c_str());
          break;
        case ziplib::RecompressOutcome::failed:
          std::fflush(stdout);
          std::fprintf(stderr, "rezip: %s: %s; the archive is left as it is\n", name.c_str(),
                       printable(r.message).c_str());
          std::printf("%s: left as it is, not handled, %s\n", name.c_str(), same.c_str());
          all_ok = false;
          break;
      }
      std::fflush(stdout);
    }
  }
  return all_ok ? 0 : 1;
}
