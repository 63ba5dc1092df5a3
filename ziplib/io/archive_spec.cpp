#include "ziplib/io/archive_spec.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "ziplib/io/archive_spec_alias.h"
#include "ziplib/io/archive_spec_folder.h"

namespace ziplib {
namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The kind of an entry, asked of the system only when the folder's listing
// did not tell it, and only for the entries that matter.
EntryKind kind_of(const std::string& folder, FolderEntry* entry) {
  if (entry->kind == EntryKind::unknown) entry->kind = entry_kind(folder, entry->name);
  return entry->kind;
}

// True when the last component spells a short name, alone or followed by
// '*' ("BN56VL~5.ZIP", "BN56VL~5*.ZIP": what veldor passes).
bool spells_short_name(std::string last) {
  constexpr std::string_view kZip = ".ZIP";
  if (last.size() >= kZip.size() &&
      equal_folded(last.substr(last.size() - kZip.size()), std::string(kZip)))
    last.resize(last.size() - kZip.size());
  if (!last.empty() && last.back() == '*') last.pop_back();
  return is_dos_alias_form(last);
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
    const std::string here = disk_folder.empty() ? std::string(".") : disk_folder;
    std::vector<FolderEntry> names = read_folder(here, &ec);
    const FolderEntry* found = nullptr;
    for (FolderEntry& d : names)
      if (d.name == part && kind_of(here, &d) == EntryKind::folder) {
        found = &d;
        break;
      }
    if (!found)
      for (FolderEntry& d : names)
        if (equal_folded(d.name, part) && (!found || d.name < found->name) &&
            kind_of(here, &d) == EntryKind::folder)
          found = &d;
    if (found) {
      disk_folder += found->name + separator;
      continue;
    }
    // A folder that may be passed through but not read.
    if (entry_kind(here, part) == EntryKind::folder) {
      disk_folder += part + separator;
      continue;
    }
    result.error =
        "folder not found: " + typed_folder.substr(0, std::min(pos, typed_folder.size()));
    return result;
  }

  std::error_code ec;
  const std::string here = disk_folder.empty() ? std::string(".") : disk_folder;
  std::vector<FolderEntry> names = read_folder(here, &ec);
  if (ec) {
    result.error =
        "cannot read folder " + (typed_folder.empty() ? "." : typed_folder) + ": " + ec.message();
    return result;
  }
  // Every call here is linear in the folder's entries: an entry's alias
  // comes from its name alone, and the case twins among the plain names
  // (which decide whether such a name has an alias) are gathered once, only
  // when a plain name's alias is wanted.
  std::optional<CaseTwins> twins;
  auto has_alias = [&](const std::string& name) {
    if (!is_plain_dos_name(name)) return true;
    if (!twins) {
      twins.emplace();
      for (const FolderEntry& d : names) twins->add(d.name);
    }
    return twins->has_earlier_twin(name);
  };
  auto alias_of = [&](const std::string& name) {
    std::string alias = dos_alias_of(name);
    return alias.empty() || has_alias(name) ? alias : std::string();
  };

  std::vector<std::size_t> chosen;  // indexes into names
  if (has_wildcard(last)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      FolderEntry& d = names[i];
      if (d.kind == EntryKind::folder || d.kind == EntryKind::other) continue;
      if (d.name[0] == '.' && last[0] != '.') continue;
      if (!wildcard_match(last, d.name)) {
        const std::string alias = dos_alias_of(d.name);
        if (alias.empty() || !wildcard_match(last, alias) || !has_alias(d.name)) continue;
      }
      if (kind_of(here, &d) == EntryKind::file) chosen.push_back(i);
    }
  } else {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].name == last && kind_of(here, &names[i]) != EntryKind::folder)
        chosen.push_back(i);
    if (chosen.empty())
      for (std::size_t i = 0; i < names.size(); ++i)
        if ((equal_folded(names[i].name, last) || equal_folded(alias_of(names[i].name), last)) &&
            kind_of(here, &names[i]) != EntryKind::folder)
          chosen.push_back(i);
  }
  if (chosen.empty()) {
    result.error = "no archive matches " + typed_folder + last;
    return result;
  }
  std::sort(chosen.begin(), chosen.end(),
            [&](std::size_t a, std::size_t b) { return names[a].name < names[b].name; });
  for (std::size_t i : chosen) {
    const std::string& name = names[i].name;
    result.matches.push_back(
        {disk_folder + name, typed_folder + name, name, typed_folder, alias_of(name)});
  }
  result.ambiguous_short_name = result.matches.size() > 1 && spells_short_name(last);
  return result;
}

}  // namespace ziplib
