#include "ziplib/io/archive_spec.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "ziplib/common/ascii.h"
#include "ziplib/common/wildcard.h"
#include "ziplib/io/archive_spec_alias.h"
#include "ziplib/io/archive_spec_folder.h"
#include "ziplib/io/short_name_index.h"

namespace ziplib {
namespace {

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// An entry kept from a folder's listing, its kind asked of the system only
// when the listing did not tell it, and only for the entries kept.
struct Kept {
  std::string name;
  EntryKind kind;
  bool by_alias_only;  // matched by its alias, not by its name

  EntryKind resolved_kind(const std::string& folder) {
    if (kind == EntryKind::unknown) kind = entry_kind(folder, name);
    return kind;
  }
};

// True when the last component spells a short name, alone or followed by
// '*' ("BN56VL~5.ZIP", "BN56VL~5*.ZIP": what veldor passes).
constexpr std::string_view kZip = ".ZIP";
constexpr std::size_t kShortBase = 8;  // a short name's characters before ".ZIP"

bool spells_short_name(std::string last) {
  if (ends_with_ignoring_case(last, kZip)) last.resize(last.size() - kZip.size());
  if (!last.empty() && last.back() == '*') last.pop_back();
  return is_dos_alias_form(last);
}

struct SplitSpec {
  std::string typed_folder;  // "" or ending in a separator (or a root)
  std::string last;          // the last component, as typed
  std::size_t root;          // the root's length, path_root_length()
};

SplitSpec split_spec(const std::string& spec) {
  std::size_t slash = spec.size();
  while (slash > 0 && !is_path_separator(spec[slash - 1])) --slash;
  const std::size_t root = path_root_length(spec);
  const std::size_t folder_end = std::max(slash, std::min(root, spec.size()));
  const std::string typed_folder = spec.substr(0, folder_end);
  std::string last = spec.substr(folder_end);
  return {typed_folder, last, root};
}

// The folder part as typed, looked up on disk: the root ("/", a drive, a
// share) as typed, then each folder one by one, each followed by the
// separator typed after it, so that a path keeps the form it was given in.
// False, with *error, when a folder is not there.
bool resolve_folder(const std::string& typed_folder, std::size_t root, std::string* disk,
                    std::string* error) {
  std::string& disk_folder = *disk;
  disk_folder = typed_folder.substr(0, std::min(root, typed_folder.size()));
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
    std::vector<Kept> named;
    read_folder(here, &ec, [&](std::string_view name, EntryKind kind) {
      if (kind != EntryKind::file && kind != EntryKind::other && equal_ignoring_case(name, part))
        named.push_back({std::string(name), kind, false});
    });
    const Kept* found = nullptr;
    for (Kept& d : named)
      if (d.name == part && d.resolved_kind(here) == EntryKind::folder) {
        found = &d;
        break;
      }
    if (!found)
      for (Kept& d : named)
        if ((!found || d.name < found->name) && d.resolved_kind(here) == EntryKind::folder)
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
    *error = "folder not found: " + typed_folder.substr(0, std::min(pos, typed_folder.size()));
    return false;
  }
  return true;
}

}  // namespace

SpecExpansion expand_archive_spec(const std::string& spec) {
  SpecExpansion result;
  if (spec.empty()) {
    result.error = "empty archive name";
    return result;
  }
  const SplitSpec split = split_spec(spec);
  const std::string& typed_folder = split.typed_folder;
  std::string last = split.last;
  if (last.empty()) last = "*";
  if (last.find('.') == std::string::npos) last += ".ZIP";

  std::string disk_folder;
  if (!resolve_folder(typed_folder, split.root, &disk_folder, &result.error)) return result;

  // One pass over the folder, linear in its entries: an entry's alias comes
  // from its name alone, so only the entries that match are kept (and only
  // theirs need a kind the listing did not give); the plain names are kept
  // too, as their case twins decide whether a plain name has an alias.
  const bool wildcards = has_wildcard(last);
  const bool spells = spells_short_name(last);
  // The size a name without wildcards has when it is a short name.
  const bool alias_sized = last.size() == 12;
  std::vector<Kept> kept, exact;
  std::vector<std::string> plain_names;
  std::error_code ec;
  const std::string here = disk_folder.empty() ? std::string(".") : disk_folder;
  read_folder(here, &ec, [&](std::string_view name, EntryKind kind) {
    if (is_plain_dos_name(name)) plain_names.emplace_back(name);
    if (wildcards) {
      if (kind == EntryKind::folder || kind == EntryKind::other) return;
      if (name[0] == '.' && last[0] != '.') return;
      const bool by_name = wildcard_match(last, name);
      if (!by_name) {
        const std::string alias = dos_alias_of(name);
        if (alias.empty() || !wildcard_match(last, alias)) return;
      }
      kept.push_back({std::string(name), kind, !by_name});
    } else if (kind != EntryKind::folder) {
      if (name == last) {
        exact.push_back({std::string(name), kind, false});
      } else {
        const bool by_name = equal_ignoring_case(name, last);
        if (by_name || (alias_sized && equal_ignoring_case(dos_alias_of(name), last)))
          kept.push_back({std::string(name), kind, !by_name});
      }
    }
  });
  if (ec) {
    result.error =
        "cannot read folder " + (typed_folder.empty() ? "." : typed_folder) + ": " + ec.message();
    return result;
  }
  // The exact name wins, unless it is a folder (or a link to one).
  std::erase_if(exact, [&](Kept& k) { return k.resolved_kind(here) == EntryKind::folder; });
  if (!exact.empty()) kept = std::move(exact);

  std::optional<CaseTwins> twins;
  auto has_alias = [&](const std::string& name) {
    if (!is_plain_dos_name(name)) return true;
    if (!twins) {
      twins.emplace();
      for (const std::string& plain : plain_names) twins->add(plain);
    }
    return twins->has_earlier_twin(name);
  };
  std::vector<Kept> chosen;
  for (Kept& k : kept) {
    // A plain name answers to its short name only when a case twin gives it
    // one, except to a pattern that spells that very short name: a plain
    // name keeps answering to the short name it was listed under after its
    // twin has gone.
    if (k.by_alias_only && !spells && !has_alias(k.name)) continue;
    const EntryKind kind = k.resolved_kind(here);
    if (wildcards ? kind != EntryKind::file : kind == EntryKind::folder) continue;
    chosen.push_back(std::move(k));
  }
  if (chosen.empty()) {
    result.error = "no archive matches " + typed_folder + last;
    return result;
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const Kept& a, const Kept& b) { return a.name < b.name; });
  for (const Kept& k : chosen) {
    const std::string& name = k.name;
    std::string alias = dos_alias_of(name);
    if (!alias.empty() && !has_alias(name)) alias.clear();
    result.matches.push_back(
        {disk_folder + name, typed_folder + name, name, typed_folder, std::move(alias)});
  }
  result.ambiguous_short_name = result.matches.size() > 1 && spells;
  return result;
}

std::optional<SpecExpansion> expand_listed_short_name(const std::string& spec,
                                                      std::string_view index) {
  const SplitSpec split = split_spec(spec);
  std::string base = split.last;
  if (ends_with_ignoring_case(base, kZip)) base.resize(base.size() - kZip.size());
  if (base.size() != kShortBase + 1 || base.back() != '*') return std::nullopt;
  base.pop_back();
  if (!is_dos_alias_form(base)) return std::nullopt;
  const std::string alias = ascii_uppercased(base) + std::string(kZip);
  const ListedShortName listed = find_listed_short_name(index, split.typed_folder, alias);
  if (listed.found != ListedShortName::Found::one) return std::nullopt;
  // A name of the folder, never a path (nor, on Windows, a stream of a
  // file), that answers to the short name by its own bytes.
  const std::string name(listed.name);
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return is_path_separator(c) || c == '/' || c == ':'; }) ||
      dos_alias_of(name) != alias)
    return std::nullopt;
  std::string disk_folder, error;
  if (!resolve_folder(split.typed_folder, split.root, &disk_folder, &error)) return std::nullopt;
  if (entry_kind(disk_folder.empty() ? std::string(".") : disk_folder, name) != EntryKind::file)
    return std::nullopt;
  SpecExpansion result;
  result.matches.push_back(
      {disk_folder + name, split.typed_folder + name, name, split.typed_folder, alias});
  return result;
}

bool shared_short_names(const std::string& folder, std::unordered_set<std::string>* shared) {
  struct Answer {
    std::string name;
    EntryKind kind;
  };
  // The same entries a spelled short name followed by '*' matches, in one
  // pass: by its alias, or by its own name (which then begins with that
  // short name's eight characters and ends in ".zip").
  std::unordered_map<std::string, std::vector<Answer>> answers;
  const std::string here = folder.empty() ? std::string(".") : folder;
  std::error_code ec;
  read_folder(here, &ec, [&](std::string_view name, EntryKind kind) {
    if (kind == EntryKind::folder || kind == EntryKind::other || name[0] == '.') return;
    const std::string alias = dos_alias_of(name);
    if (!alias.empty()) answers[alias].push_back({std::string(name), kind});
    if (name.size() >= kShortBase + kZip.size() && ends_with_ignoring_case(name, kZip) &&
        is_dos_alias_form(name.substr(0, kShortBase))) {
      const std::string spelled = ascii_uppercased(name.substr(0, kShortBase)) + std::string(kZip);
      if (spelled != alias) answers[spelled].push_back({std::string(name), kind});
    }
  });
  if (ec) return false;
  for (auto& [alias, list] : answers) {
    if (list.size() < 2) continue;
    std::size_t files = 0;
    for (const Answer& a : list)
      if ((a.kind == EntryKind::unknown ? entry_kind(here, a.name) : a.kind) == EntryKind::file)
        ++files;
    if (files > 1) shared->insert(alias);
  }
  return true;
}

}  // namespace ziplib
