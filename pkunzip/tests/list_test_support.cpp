/*
 * Runs programs in a chosen folder for the tests and replays, on a listing's text, the decision of
 * a reader that knows only simple line rules. The text is first cut into items at commas and line
 * ends, then judged item by item from first characters, the 10th character and pairs of
 * separators. The result holds the archive names shown and, among them, those whose section has no
 * imploded member.
 */
#include "pkunzip/tests/list_test_support.h"

#include "tests/program_folder.h"

namespace list_test {

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  tools_testing::write_file(path, bytes);
}

ProcessResult run(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::map<std::string, std::string>& env) {
  tools_testing::RunOptions options;
  options.cwd = cwd;
  options.env_changes = env;
  return tools_testing::run_program(argv, options);
}

#ifndef _WIN32
int shell(const std::string& command, const fs::path& cwd) {
  tools_testing::RunOptions options;
  options.cwd = cwd;
  return tools_testing::run_shell(command, options).exit_code;
}
#endif

bool have(const std::string& program) { return tools_testing::program_found(program); }

std::string bin_dir() { return tools_testing::program_folder(); }
std::string pkunzip_binary() { return bin_dir() + "/pkunzip"; }

// Gives an empty path when the folder is absent, which the fixture test takes as its cue to skip.
fs::path fixtures_dir() {
  fs::path p = TOOLS_FIXTURES_DIR;
  return fs::is_directory(p) ? p : fs::path();
}

std::vector<std::string> listing_items(const std::string& listing) {
  std::vector<std::string> items;
  // A 0x1A byte ends the text, as in DOS text files; nothing after it is read.
  std::size_t end = listing.find('\x1A');
  if (end == std::string::npos) end = listing.size();
  std::size_t pos = 0;
  while (pos < end) {
    while (pos < end && listing[pos] == ' ') ++pos;
    if (pos == end) break;  // the real reader fails here; listings never end in blanks
    std::string text;
    if (listing[pos] == '"') {
      std::size_t close = listing.find('"', pos + 1);
      if (close == std::string::npos || close > end) close = end;
      text = listing.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      while (pos < end && listing[pos] == ' ') ++pos;
      if (pos < end && listing[pos] == ',')
        ++pos;
      else if (pos + 1 < end && listing[pos] == '\r' && listing[pos + 1] == '\n')
        pos += 2;
      items.push_back(text);
      continue;
    }
    // An unquoted item ends at a comma or CR, so a comma inside a member name would split its line
    // in two. LF and NUL bytes are dropped.
    bool after_lf = false;
    while (pos < end) {
      char c = listing[pos++];
      if (c == ',') break;
      if (c == '\n') {
        after_lf = true;
        continue;
      }
      if (c == '\r') {
        // A CR right after a lone LF does not end the item: "a\n\rb" reads as "ab", while "a\r\nb"
        // gives "a" and "b".
        if (after_lf) {
          after_lf = false;
          continue;
        }
        if (pos < end && listing[pos] == '\n') ++pos;
        break;
      }
      after_lf = false;
      if (c == '\0') continue;
      text += c;
    }
    std::size_t first = text.find_first_not_of(" \t\n");
    text = first == std::string::npos ? "" : text.substr(first);
    if (!text.empty() && text[0] == '"') {
      std::size_t close = text.find('"', 1);
      text = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
      std::size_t last = text.find_last_not_of(' ');
      text = last == std::string::npos ? "" : text.substr(0, last + 1);
    }
    items.push_back(text);
  }
  return items;
}

Decision decide(const std::string& listing) {
  Decision d;
  int dash_count = 0;
  bool implode_seen = false;
  std::string archive_name;
  for (const std::string& item : listing_items(listing)) {
    char first = item.empty() ? '\0' : item[0];
    if (first == '-') {
      // The second separator closes the section, so the verdict falls here, after its member
      // lines; an empty archive therefore becomes a candidate.
      if (++dash_count == 2) {
        dash_count = 0;
        if (!implode_seen) d.candidates.push_back(archive_name);
      }
    } else if (first == 'S') {
      if (item.compare(0, 5, "Searc") != 0) continue;
      implode_seen = false;
      // The name is at most the 8 characters after the 15 of "Searching ZIP: ", cut at the first
      // dot: "Folders.Zip" gives "Folders." and then "Folders".
      std::string window = item.size() >= 16 ? item.substr(15, 8) : "";
      archive_name = window.substr(0, window.find('.'));
      d.shown.push_back(archive_name);
    } else if (first >= '0' && first <= '9') {
      // A blank as 10th character marks a line that is no member. "0000001000  Deflate" has its
      // last digit there and is searched for the method.
      if (item.size() >= 10 && item[9] == ' ') continue;
      if (!implode_seen && item.find("Implode") != std::string::npos) implode_seen = true;
    }
  }
  return d;
}

}  // namespace list_test
