// rezip: recompresses the members of ZIP archives with Implode.
//
//   rezip [-n] [-v|-q] [-9] [-m METHODS] [--implode-containers] [--drop-attributes] [--] SPEC...
//
// Each SPEC names archives the DOS way (see ziplib/io/archive_spec.h): "TEST*"
// is every TEST*.ZIP, in any case. Options are read the getopt way (-nv,
// -mdeflate, -m deflate; long options only as their exact words). A word
// that begins with "-" and is not wholly options is a name only when it
// holds a wildcard (a caller such as veldor passes "-X*" for an archive
// named -X.ZIP), names an existing archive, or follows "--"; anything else
// is a mistyped option, and rezip stops before it touches any archive:
// "--dry-run" must never rewrite what it was meant to spare.
//
// One line per archive: on standard output when it was recompressed or left
// as it is (with the reason; not with -q), on standard error when it failed
// or was refused; over several archives, a last line with the totals. On a
// terminal, a progress line on standard error while an archive is worked on.
// Archives of formats built on ZIP whose readers cannot read Implode (Java
// archives, Office documents, EPUB books, ...: ziplib/recompress/
// container_kind.h) are left as they are, with the reason, unless
// --implode-containers asks for them.
// Exit status 0 when every archive was recompressed or left because nothing
// was gained (or because it is such a file), 1 when any archive failed or
// was refused, a SPEC matched nothing or the report could not be written, 2
// for a usage error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rezip/settings.h"
#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/common/command_line.h"
#include "ziplib/common/parallel.h"
#include "ziplib/common/short_name_variable.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/io/heap_setup.h"
#include "ziplib/io/progress_line.h"
#include "ziplib/io/short_name_index.h"
#include "ziplib/io/standard_streams.h"
#include "ziplib/io/terminal.h"
#include "ziplib/recompress/recompress.h"

namespace {

const char kUsage[] =
    "Usage: rezip [-n] [-v|-q] [-9] [-m METHODS] [--implode-containers] [--drop-attributes]\n"
    "             [--] SPEC...\n"
    "Recompresses the members of ZIP archives with Implode (or Deflate: -m) where that makes\n"
    "them smaller.\n"
    "\n"
    "  SPEC       archives, DOS style: NAME, NAME.ZIP, wildcards * and ? in the last part;\n"
    "             a name without an extension gets .ZIP; case does not matter\n"
    "  -n         report what would be done, change nothing\n"
    "  -v         also a line per member: old method and size, new method and size\n"
    "  -q         quiet: only errors, and the last line over several archives\n"
    "  -9         implode with the greatest effort: a little smaller, about 1.7 times\n"
    "             the time (also REZIP_LEVEL=9)\n"
    "  -m METHODS the new encodings to try, a comma list, in any case (also -mMETHODS):\n"
    "             implode (the default; readable by every ZIP tool since PKZIP 1.01)\n"
    "             deflate (readable by PKZIP 2.04g and every later tool)\n"
    "             each member keeps the smallest of these, its data as it is and Stored\n"
    "  --implode-containers\n"
    "             recompress Java archives, Office and OpenDocument files, EPUB books,\n"
    "             Android packages, Python wheels and the like with Implode too, although\n"
    "             their own readers then cannot read them; without it they are left as\n"
    "             they are (or, with -m deflate, deflated: they read Deflate)\n"
    "  --drop-attributes\n"
    "             replace an archive even when the new one cannot have an extended\n"
    "             attribute or the ACL of the old one: it goes without (without the\n"
    "             ACL, the owning group keeps only what the ACL gave the group itself)\n"
    "  --         every later argument is a SPEC, even one that begins with -\n"
    "Options may be clustered (-nv). A word that begins with - and is no options is a\n"
    "SPEC only when it holds * or ?, or names an archive that is there.\n"
    "  -h, --help this text\n"
    "  --version  the version\n"
    "\n"
    "An archive is replaced only by a smaller one that has been read back and checked,\n"
    "keeping its owner, group, permissions, ACL, extended attributes and time; encrypted\n"
    "members and methods it cannot decode are kept as they are. It is left as it is, as a\n"
    "failure, when you may not write it, when it has other hard links, when it changes\n"
    "meanwhile, or when one of its attributes cannot be kept (see --drop-attributes).\n"
    "An archive with a long name also has the DOS short name pkunzip -v shows\n"
    "(backup_2024001.zip is BN56VL~5.ZIP); SPEC matches either name. A short name\n"
    "(with or without *) that more than one archive answers to is refused.\n"
    "Exit status: 0 all done, 1 an archive failed or was refused, 2 usage error (nothing\n"
    "done); a signal (Ctrl-C) ends rezip as that signal, the archive as it was.\n"
    "REZIP_THREADS=N limits the threads (default: one per core).\n"
    "REZIP_MEMORY_MB=N: the memory the decoders and encoders share (default 512).\n"
    "REZIP_PROGRESS_DELAY_MS=N: progress shows after N ms on a terminal (default 500),\n"
    "REZIP_PROGRESS_INTERVAL_MS=N: and is redrawn every N ms (default 200; 0: at every step).\n"
    "REZIP_DRY_RUN=1 (any value but empty or 0): every run is a dry run, as with -n.\n";

// Names from the archive's disk can hold anything; the line stays one line.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  return out;
}

std::string members_text(const ziplib::RecompressResult& r) {
  std::string t = std::to_string(r.imploded) + " imploded";
  if (r.deflated) t += ", " + std::to_string(r.deflated) + " deflated";
  if (r.stored) t += ", " + std::to_string(r.stored) + " stored";
  if (r.shrunk) t += ", " + std::to_string(r.shrunk) + " shrunk";
  return t + ", " + std::to_string(r.copied) + " kept of " + std::to_string(r.members) + " members";
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why an archive was left as it is: the kind of file it is, or "nothing
// smaller" when any member was tried, and the members that could not be.
std::string unchanged_reasons(const ziplib::RecompressResult& r) {
  if (!r.container.empty()) return r.container;
  std::vector<std::string> reasons;
  std::size_t untried = r.kept_encrypted + r.kept_unsupported + r.kept_too_large;
  if (r.members == 0 || untried < r.members) reasons.push_back("nothing smaller");
  if (r.kept_encrypted)
    reasons.push_back(count_of(r.kept_encrypted, "encrypted member", "encrypted members") +
                      " kept");
  if (r.kept_unsupported) {
    std::string methods;
    for (const std::string& m : r.unsupported_methods) methods += (methods.empty() ? "" : ", ") + m;
    reasons.push_back(count_of(r.kept_unsupported, "member with an unsupported method",
                               "members with unsupported methods") +
                      " kept (" + methods + ")");
  }
  if (r.kept_too_large)
    reasons.push_back(
        count_of(r.kept_too_large, "member too large to implode", "members too large to implode") +
        " kept");
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : ", ") + reason;
  return text;
}

// "Deflate", or "method 99" for one without a name; a WinZip AES member's
// is the method under its encryption, "Deflate (AES)".
std::string method_text(std::uint16_t method, std::optional<std::uint16_t> aes_inner = {}) {
  if (aes_inner && method == ziplib::kMethodAes) return method_text(*aes_inner) + " (AES)";
  std::string name = ziplib::method_name(method);
  return name == std::to_string(method) ? "method " + name : name;
}

// -v: one line per member. `rewritten`: the archive was (or would be)
// written anew, so that a damaged extra field was left out.
void print_members(const ziplib::RecompressResult& r, bool rewritten) {
  for (const ziplib::MemberReport& m : r.member_reports) {
    std::string note;
    if (m.new_method == m.old_method && m.new_size == m.old_size)
      note = m.kept_because.empty() ? "nothing smaller" : m.kept_because;
    if (m.extra_trimmed && rewritten)
      note += (note.empty() ? "" : ", ") + std::string("damaged extra field left out");
    std::printf("  %s: %s %llu -> %s %llu%s\n", printable(m.name).c_str(),
                method_text(m.old_method, m.aes_inner_method).c_str(),
                static_cast<unsigned long long>(m.old_size),
                method_text(m.new_method, m.aes_inner_method).c_str(),
                static_cast<unsigned long long>(m.new_size),
                note.empty() ? "" : (" (" + note + ")").c_str());
  }
}

// The command line, checked whole before anything is done.
struct CommandLine {
  bool dry_run = false;
  bool verbose = false;
  bool quiet = false;
  bool best = false;  // -9
  bool drop_attributes = false;
  unsigned methods = ziplib::kRecompressImplode;
  bool recompress_containers = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> specs;
  std::string error;  // a usage error
};

enum OptionId {
  kDryRun,
  kVerbose,
  kQuiet,
  kBest,
  kMethods,
  kContainers,
  kDropAttributes,
  kHelp,
  kVersion
};

std::string methods_problem(const std::string& value) {
  unsigned methods = 0;
  std::string error;
  return rezip::parse_methods(value, &methods, &error) ? std::string() : error;
}

// The options, the getopt way (ziplib/common/command_line.h): -nv is -n -v,
// -mdeflate and -m deflate are the same; long options only as their exact
// words.
const ziplib::OptionSpec kOptions[] = {
    {kDryRun, 'n', nullptr},
    {kVerbose, 'v', nullptr},
    {kQuiet, 'q', nullptr},
    {kBest, '9', nullptr},
    {kMethods, 'm', nullptr, true, methods_problem},
    {kContainers, '\0', "implode-containers"},
    {kDropAttributes, '\0', "drop-attributes"},
    {kHelp, 'h', "help"},
    {kVersion, '\0', "version"},
};

// A word that begins with "-" and is no options is still a name when it
// holds a wildcard or leads to an existing archive.
bool is_archive_name(const std::string& arg) {
  return arg.find_first_of("*?") != std::string::npos || ziplib::expand_archive_spec(arg).ok();
}

CommandLine parse(int argc, char** argv) {
  CommandLine c;
  const ziplib::CommandLine line = ziplib::parse_command_line(
      kOptions, std::vector<std::string>(argv + 1, argv + argc), is_archive_name);
  if (!line.ok()) {
    c.error = line.error;
    if (c.error.rfind("unknown option", 0) == 0)
      c.error += " (an archive named so needs -- before it)";
    return c;
  }
  for (const ziplib::CommandLineItem& item : line.items) {
    if (item.kind == ziplib::CommandLineItem::Kind::operand) {
      c.specs.push_back(item.value);
      continue;
    }
    switch (static_cast<OptionId>(item.id)) {
      case kDryRun:
        c.dry_run = true;
        break;
      case kVerbose:
        c.verbose = true;
        break;
      case kQuiet:
        c.quiet = true;
        break;
      case kBest:
        c.best = true;
        break;
      case kMethods: {
        std::string unused;
        rezip::parse_methods(item.value, &c.methods, &unused);  // checked by the parser
        break;
      }
      case kContainers:
        c.recompress_containers = true;
        break;
      case kDropAttributes:
        c.drop_attributes = true;
        break;
      case kHelp:
        c.help = true;
        break;
      case kVersion:
        c.version = true;
        break;
    }
  }
  if (c.quiet && c.verbose) {
    c.error = "-q and -v cannot be combined";
  } else if (c.specs.empty() && !c.help && !c.version) {
    c.error = "no archive named";
  }
  return c;
}

// A short name that more than one archive answers to (two names whose
// short names meet, or an entry named as another's short name): veldor read
// it for one of them, and rezip cannot tell which, so it touches none.
std::string ambiguous_message(const std::string& spec, const ziplib::SpecExpansion& expansion) {
  constexpr std::size_t kShown = 4;
  std::string names;
  for (std::size_t i = 0; i < expansion.matches.size() && i < kShown; ++i)
    names += (i ? ", " : "") + printable(expansion.matches[i].display);
  if (expansion.matches.size() > kShown) names += ", ...";
  return printable(spec) + ": ambiguous short name, " + std::to_string(expansion.matches.size()) +
         " archives answer to it (" + names +
         "); left them as they are: name the archive by its long name";
}

// What a run did, for the last line.
struct Totals {
  std::size_t archives = 0, recompressed = 0, unchanged = 0, failed = 0;
  std::uint64_t before = 0, after = 0;

  void add(const ziplib::RecompressResult& r) {
    ++archives;
    before += r.size_before;
    switch (r.outcome) {
      case ziplib::RecompressOutcome::replaced:
      case ziplib::RecompressOutcome::would_replace:
        ++recompressed;
        after += r.size_after;
        break;
      case ziplib::RecompressOutcome::unchanged:
        ++unchanged;
        after += r.size_before;
        break;
      case ziplib::RecompressOutcome::failed:
        ++failed;
        after += r.size_before;
        break;
    }
  }

  void print(bool dry_run) const {
    std::uint64_t saved = before - after;
    unsigned tenths = before ? static_cast<unsigned>((saved * 1000 + before / 2) / before) : 0;
    std::printf(
        "%zu archives: %zu %s, %zu left as they were, %zu failed; %llu -> %llu bytes (saved %llu, "
        "%u.%u%%)\n",
        archives, recompressed, dry_run ? "would be recompressed" : "recompressed", unchanged,
        failed, static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
        static_cast<unsigned long long>(saved), tenths / 10, tenths % 10);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ziplib::use_binary_standard_streams();
  ziplib::set_up_heap_for_large_buffers();
  CommandLine command = parse(argc, argv);
  if (!command.error.empty()) {
    std::fprintf(stderr, "rezip: %s\nTry 'rezip -h' for help.\n", printable(command.error).c_str());
    return 2;
  }
  if (command.help) {
    std::fputs(kUsage, stdout);
    return ziplib::standard_output_ok("rezip") ? 0 : 1;
  }
  if (command.version) {
    std::puts("rezip 1.0");
    return ziplib::standard_output_ok("rezip") ? 0 : 1;
  }

  // Ctrl-C (and on Windows Ctrl-Break or closing the console), and any
  // other signal that ends rezip, while an archive is rewritten leaves the
  // archive and no temporary file; a file size limit fails the write.
  ziplib::remove_temporary_files_on_signals();
  ziplib::RecompressOptions options;
  // REZIP_DRY_RUN makes every run a dry run, for a caller that has no -n to
  // pass on (`REZIP_DRY_RUN=1 veldor '*'` shows what veldor's run would do).
  const bool dry_run = command.dry_run || rezip::dry_run_from(std::getenv("REZIP_DRY_RUN"));
  options.dry_run = dry_run;
  options.drop_attributes = command.drop_attributes;
  options.methods = command.methods;
  options.recompress_containers = command.recompress_containers;
  options.threads = ziplib::thread_count_from(std::getenv("REZIP_THREADS"));
  options.memory_budget = rezip::memory_budget_from(std::getenv("REZIP_MEMORY_MB"));
  options.implode_level = command.best ? ziplib::kImplodeLevelMax
                                       : rezip::implode_level_from(std::getenv("REZIP_LEVEL"));
  const std::chrono::milliseconds delay = ziplib::milliseconds_setting(
      std::getenv("REZIP_PROGRESS_DELAY_MS"), std::chrono::milliseconds(500));
  options.progress_interval = ziplib::milliseconds_setting(
      std::getenv("REZIP_PROGRESS_INTERVAL_MS"), options.progress_interval);
  // Without a terminal there is no progress line, and no thread to report it.
  const bool show_progress = ziplib::standard_error_is_terminal();
  ziplib::ProgressLine progress(show_progress, delay);
  if (show_progress)
    options.progress = [&](const ziplib::RecompressProgress& p) {
      progress.show(p.verifying ? "checking" : "", p.done_bytes, p.total_bytes);
    };

  // Under veldor, a short name the listing showed is looked up in the index
  // it left (short_name_index.h), read once, before the folder is read.
  const char* index_path = std::getenv(ziplib::kShortNameIndexVariable);
  std::string index;
  const bool have_index =
      index_path && *index_path && ziplib::read_short_name_index(index_path, &index);
  std::vector<ziplib::SpecExpansion> expansions;
  for (const std::string& spec : command.specs) {
    std::optional<ziplib::SpecExpansion> listed;
    if (have_index) listed = ziplib::expand_listed_short_name(spec, index);
    expansions.push_back(listed ? std::move(*listed) : ziplib::expand_archive_spec(spec));
  }

  bool all_ok = true;
  Totals totals;
  for (std::size_t i = 0; i < expansions.size(); ++i) {
    const std::string& spec = command.specs[i];
    const ziplib::SpecExpansion& expansion = expansions[i];
    if (!expansion.ok()) {
      ziplib::standard_output_ok("rezip");
      std::fprintf(stderr, "rezip: %s\n", printable(expansion.error).c_str());
      all_ok = false;
      continue;
    }
    if (expansion.ambiguous_short_name) {
      std::fflush(stdout);
      std::fprintf(stderr, "rezip: %s\n", ambiguous_message(spec, expansion).c_str());
      all_ok = false;
      continue;
    }
    for (const ziplib::SpecMatch& match : expansion.matches) {
      std::string name = printable(match.display);
      progress.start(name);
      ziplib::RecompressResult r = ziplib::recompress_archive(match.path, options);
      progress.clear();
      totals.add(r);
      for (const std::string& note : r.notes) {
        std::fprintf(stderr, "rezip: %s: %s\n", name.c_str(), printable(note).c_str());
        all_ok = false;
      }
      std::string sizes =
          std::to_string(r.size_before) + " -> " + std::to_string(r.size_after) + " bytes";
      std::string same =
          std::to_string(r.size_before) + " -> " + std::to_string(r.size_before) + " bytes";
      switch (r.outcome) {
        case ziplib::RecompressOutcome::replaced:
          if (!command.quiet)
            std::printf("%s: recompressed, %s (%s)\n", name.c_str(), sizes.c_str(),
                        members_text(r).c_str());
          if (!r.warning.empty())
            std::fprintf(stderr, "rezip: %s: %s\n", name.c_str(), printable(r.warning).c_str());
          break;
        case ziplib::RecompressOutcome::would_replace:
          if (!command.quiet)
            std::printf("%s: would be recompressed, %s (%s)\n", name.c_str(), sizes.c_str(),
                        members_text(r).c_str());
          break;
        case ziplib::RecompressOutcome::unchanged:
          if (!command.quiet)
            std::printf("%s: left as it is, %s, %s\n", name.c_str(), unchanged_reasons(r).c_str(),
                        same.c_str());
          break;
        case ziplib::RecompressOutcome::failed:
          ziplib::standard_output_ok("rezip");
          std::fprintf(stderr, "rezip: %s: %s; left as it is\n", name.c_str(),
                       printable(r.message).c_str());
          all_ok = false;
          break;
      }
      if (command.verbose && r.outcome != ziplib::RecompressOutcome::failed)
        print_members(r, r.outcome != ziplib::RecompressOutcome::unchanged);
      ziplib::standard_output_ok("rezip");
    }
  }
  if (totals.archives > 1) totals.print(dry_run);
  // The lines on standard output are the run's report (with -n all of it):
  // one that was lost, to a full disk or a closed pipe, is a failure.
  if (!ziplib::standard_output_ok("rezip")) all_ok = false;
  return all_ok ? 0 : 1;
}
