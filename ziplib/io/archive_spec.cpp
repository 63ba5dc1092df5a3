#include "ziplib/io/archive_spec.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ziplib/io/archive_spec_alias.h"
#include "ziplib/io/archive_spec_folder.h"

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

// The entries of `folder`, sorted by the bytes of their names.
std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code* ec) {
  std::vector<FolderEntry> names = read_folder(folder, ec);
  std::sort(names.begin(), names.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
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
  // The root ("/", a drive, a share) is taken as typed; the folders after
  // it are looked up one by one, each followed by the separator typed after
  // it, so that a path keeps the form it was given in.
  std::size_t slash = spec.size();
  while (slash > 0 && !is_path_separator(spec[slash - 1])) --slash;
  const std::size_t root = path_root_length(spec);
  const std::size_t folder_end = std::max(slash, std::min(root, spec.size()));
  const std::string typed_folder = spec.substr(0, folder_end);
  std::string last = spec.substr(folder_end);
  if (last.empty()) last = "*";
  if (last.find('.') == std::string::npos) last += ".ZIP";

  std::string disk_folder = typed_folder.substr(0, std::min(root, typed_folder.size()));
  std::size_t pos = disk_folder.size();
  while (pos < typed_folder.size()) {
    std::size_t next = pos;
    while (next < typed_folder.size() && !is_path_separator(typed_folder[next])) ++next;
    std::string part = typed_folder.substr(pos, next - pos);
    const std::string separator = next < typed_folder.size() ? typed_folder.substr(next, 1) : "";
    pos = next + 1;
    if (part.empty()) continue;  // "A//B"
    if (part == "." || part == "..") {
      disk_folder += part + separator;
      continue;
    }
    // The folder of exactly that name, else the first that differs only in
    // case: on a file system that ignores case as on one that does not.
    std::error_code ec;
    fs::path here = disk_folder.empty() ? fs::path(".") : fs::path(disk_folder);
    std::vector<FolderEntry> names = list_folder(here, &ec);
    auto folder_named = [&](bool folded) {
      return std::find_if(names.begin(), names.end(), [&](const FolderEntry& d) {
        return d.kind == EntryKind::folder &&
               (folded ? equal_folded(d.name, part) : d.name == part);
      });
    };
    auto found = folder_named(false);
    if (found == names.end()) found = folder_named(true);
    if (found != names.end()) {
      disk_folder += found->name + separator;
      continue;
    }
    // A folder that may be passed through but not read.
    std::error_code passable;
    if (fs::is_directory(here / part, passable)) {
      disk_folder += part + separator;
      continue;
    }
    result.error =
        "folder not found: " + typed_folder.substr(0, std::min(pos, typed_folder.size()));
    return result;
  }

  std::error_code ec;
  std::vector<FolderEntry> names = list_folder(disk_folder.empty() ? "." : disk_folder, &ec);
  if (ec) {
    result.error =
        "cannot read folder " + (typed_folder.empty() ? "." : typed_folder) + ": " + ec.message();
    return result;
  }
  std::vector<std::string> all_names;
  all_names.reserve(names.size());
  for (const FolderEntry& d : names) all_names.push_back(d.name);
  const std::vector<std::string> aliases = dos_aliases(all_names);

  std::vector<std::size_t> chosen;  // indexes into names
  if (has_wildcard(last)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const FolderEntry& d = names[i];
      if (d.kind != EntryKind::file) continue;
      if (d.name[0] == '.' && last[0] != '.') continue;
      if (wildcard_match(last, d.name) || (!aliases[i].empty() && wildcard_match(last, aliases[i])))
        chosen.push_back(i);
    }
  } else {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].kind != EntryKind::folder && names[i].name == last) chosen.push_back(i);
    if (chosen.empty())
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].kind != EntryKind::folder &&
            (equal_folded(names[i].name, last) || equal_folded(aliases[i], last)))
          chosen.push_back(i);
  }
  if (chosen.empty()) {
    result.error = "no archive matches " + typed_folder + last;
    return result;
  }
  for (std::size_t i : chosen) {
    const std::string& name = names[i].name;
    result.matches.push_back(
        {disk_folder + name, typed_folder + name, name, typed_folder, aliases[i]});
  }
  return result;
}

}  // namespace ziplib
