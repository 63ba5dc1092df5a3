#include "pkunzip/command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "pkunzip/list_command.h"
#include "ziplib/common/ascii.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/segmented_file.h"
#include "ziplib/io/standard_streams.h"

namespace pkunzip {

namespace {

// What to say about a SPEC that found nothing. After an archive was found,
// a name that is not a .ZIP is most likely a member the user meant to pick
// (other unzippers take member names after the archive).
std::string no_match_message(const std::string& spec, const std::string& error,
                             bool archive_found_before) {
  if (!archive_found_before || ziplib::ends_with_ignoring_case(spec, ".ZIP")) return error;
  const bool quote =
      spec.find_first_of("*? ") != std::string::npos && spec.find('\'') == std::string::npos;
  const std::string shown = quote ? "'" + spec + "'" : spec;
  // No comma: messages go through the same sanitising as the listing.
  return error + " (use -i " + shown + " to pick members of an archive)";
}

// A segment of a split set stands for the whole set, under the set's name
// (its NAME.zip, which holds the directory, or a raw split's NAME.001): the
// match of that name among `matches` when the wildcard found it too, else
// that name looked up beside the segment. The segment's own match when the
// set's name is not there (opening it then names what is missing).
ziplib::SpecMatch set_of(const ziplib::SpecMatch& match,
                         const std::vector<ziplib::SpecMatch>& matches) {
  const ziplib::SegmentName segment = ziplib::segment_name(match.path);
  if (segment.form == ziplib::SegmentName::Form::single || segment.set_path == match.path)
    return match;
  auto found = std::find_if(matches.begin(), matches.end(),
                            [&](const ziplib::SpecMatch& m) { return m.path == segment.set_path; });
  if (found != matches.end()) return *found;
  const std::string set_name = segment.set_path.substr(match.path.size() - match.name.size());
  if (set_name.find_first_of("*?") != std::string::npos) return match;
  ziplib::SpecExpansion set = ziplib::expand_archive_spec(match.folder + set_name);
  if (!set.ok()) return match;
  for (const ziplib::SpecMatch& m : set.matches)
    if (m.path == segment.set_path) return m;
  return match;
}

}  // namespace

std::optional<ziplib::SpecMatch> archive_as_given(const std::string& spec) {
  const std::size_t slash = spec.rfind('/');
  const std::string last = slash == std::string::npos ? spec : spec.substr(slash + 1);
  if (last.empty() || last.find_first_of(".*?") != std::string::npos) return std::nullopt;
  std::error_code ec;
  // The user's own path may go through links; only a regular file is an
  // archive (a folder or a FIFO is not).
  if (!std::filesystem::is_regular_file(spec, ec)) return std::nullopt;
  const std::string folder = slash == std::string::npos ? "" : spec.substr(0, slash + 1);
  return ziplib::SpecMatch{
      .path = spec, .display = spec, .name = last, .folder = folder, .alias = ""};
}

void for_each_archive(const std::vector<std::string>& specs,
                      const std::function<int(const ziplib::SpecMatch&)>& visit, RunStatus* run,
                      std::size_t* visited, std::size_t* failed) {
  bool found_any = false;
  for (const std::string& spec : specs) {
    ziplib::SpecExpansion found = ziplib::expand_archive_spec(spec);
    if (!found.ok()) {
      if (std::optional<ziplib::SpecMatch> file = archive_as_given(spec)) {
        found.error.clear();
        found.matches.push_back(*file);
      }
    }
    if (!found.ok()) {
      ziplib::standard_output_ok("pkunzip");  // keep what was printed so far before the message
      std::fprintf(stderr, "pkunzip: %s\n",
                   sanitize(no_match_message(spec, found.error, found_any), false).c_str());
      run->add(kExitNoArchive);
      continue;
    }
    found_any = true;
    // Several segments of one set that a wildcard matched are that set once.
    std::set<std::string> seen;
    for (const ziplib::SpecMatch& match : found.matches) {
      if (!seen.insert(ziplib::segment_name(match.path).set_path).second) continue;
      const ziplib::SpecMatch archive = set_of(match, found.matches);
      if (visited) ++*visited;
      const int status = visit(archive);
      run->add(status);
      if (failed && status != kExitOk) ++*failed;
    }
  }
}

bool open_for_command(const ziplib::SpecMatch& match, const std::string& shown,
                      ziplib::OpenedArchive* opened, int* status) {
  *opened = ziplib::open_archive(match.path);
  if (opened->ok()) return true;
  ziplib::standard_output_ok("pkunzip");
  std::fprintf(stderr, "pkunzip: %s: %s\n", shown.c_str(), opened->error.c_str());
  *status = archive_problem_status(opened->problem);
  return false;
}

int output_status() {
  if (ziplib::standard_output_ok("pkunzip")) return kExitOk;
  return ziplib::standard_output_lost_to_full_disk() ? kExitDiskFull : kExitWarning;
}

void print_run_summary(std::size_t archives, std::size_t with_errors) {
  if (archives < 2) return;
  ziplib::standard_output_ok("pkunzip");
  std::fprintf(stderr, "%zu archives: %zu OK, %zu with errors\n", archives, archives - with_errors,
               with_errors);
}

}  // namespace pkunzip
