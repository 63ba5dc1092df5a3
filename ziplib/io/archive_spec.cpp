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
    std::vector<FolderEntry> names = list_folder(here, &ec);
    auto found = std::find_if(names.begin(), names.end(), [&](const FolderEntry& d) {
      return d.kind == EntryKind::folder && equal_folded(d.name, part);
    });
    if (ec || found == names.end()) {
      result.error = "folder not found: " + typed_folder.substr(0, pos);
      return result;
    }
    disk_folder += found->name + "/";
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
