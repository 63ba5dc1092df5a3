#include "ziplib/io/archive_spec.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ziplib {
namespace {

namespace fs = std::filesystem;

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The names in `folder` (as on disk), each with whether it is a folder.
struct DirName {
  std::string name;
  bool is_folder;
};

std::vector<DirName> list_folder(const fs::path& folder, std::error_code* ec) {
  std::vector<DirName> names;
  fs::directory_iterator it(folder, *ec), end;
  for (; !*ec && it != end; it.increment(*ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder counts as one.
    bool is_folder = it->is_directory(type_ec);
    names.push_back({it->path().filename().string(), is_folder});
  }
  std::sort(names.begin(), names.end(),
            [](const DirName& a, const DirName& b) { return a.name < b.name; });
  return names;
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
  // Classic greedy matcher with backtracking to the last '*'.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    // A '*' is a wildcard even where the name holds a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

SpecExpansion expand_archive_spec(const std::string& spec) {
  SpecExpansion result;
  if (spec.empty()) {
    result.error = "empty archive name";
    return result;
  }
  const std::size_t slash = spec.rfind('/');
  const std::string typed_folder = slash == std::string::npos ? "" : spec.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? spec : spec.substr(slash + 1);
  if (last.empty()) last = "*";
  if (last.find('.') == std::string::npos) last += ".ZIP";

  // Resolve the folder part component by component.
  std::string disk_folder;
  std::size_t pos = 0;
  if (!typed_folder.empty() && typed_folder[0] == '/') {
    disk_folder = "/";
    pos = 1;
  }
  while (pos < typed_folder.size()) {
    std::size_t next = typed_folder.find('/', pos);
    std::string part = typed_folder.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;  // "A//B"
    if (part == "." || part == "..") {
      disk_folder += part + "/";
      continue;
    }
    std::error_code ec;
    fs::path here = disk_folder.empty() ? fs::path(".") : fs::path(disk_folder);
    if (fs::is_directory(here / part, ec)) {
      disk_folder += part + "/";
      continue;
    }
    std::vector<DirName> names = list_folder(here, &ec);
    auto found = std::find_if(names.begin(), names.end(), [&](const DirName& d) {
      return d.is_folder && equal_folded(d.name, part);
    });
    if (ec || found == names.end()) {
      result.error = "folder not found: " + typed_folder.substr(0, pos);
      return result;
    }
    disk_folder += found->name + "/";
  }

  std::error_code ec;
  std::vector<DirName> names = list_folder(disk_folder.empty() ? "." : disk_folder, &ec);
  if (ec) {
    result.error =
        "cannot read folder " + (typed_folder.empty() ? "." : typed_folder) + ": " + ec.message();
    return result;
  }
  std::vector<std::string> chosen;
  if (has_wildcard(last)) {
    for (const DirName& d : names) {
      if (d.is_folder) continue;
      if (d.name[0] == '.' && last[0] != '.') continue;
      if (wildcard_match(last, d.name)) chosen.push_back(d.name);
    }
  } else {
    for (const DirName& d : names)
      if (!d.is_folder && d.name == last) chosen.push_back(d.name);
    if (chosen.empty())
      for (const DirName& d : names)
        if (!d.is_folder && equal_folded(d.name, last)) chosen.push_back(d.name);
  }
  if (chosen.empty()) {
    result.error = "no archive matches " + typed_folder + last;
    return result;
  }
  for (const std::string& name : chosen)
    result.matches.push_back({disk_folder + name, typed_folder + name, name});
  return result;
}

}  // namespace ziplib
