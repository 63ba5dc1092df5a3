// Feeds random sets of folder names to the DOS short-name rule.
//
// Layout: byte 0 holds options (bit 0: add ".zip" to every name, so that
// most names are archives; bit 1: add an upper-cased copy of every name, so
// that case twins are common; bit 2: add twelve numbered copies of every
// name, so that many share their first characters; bit 3: give the folder
// in reverse byte order); the rest is split
// into names at '/' and NUL, the two bytes a name on disk cannot hold.
//
// Promises checked: the right names get an alias, whatever order the
// folder is given in; an alias is XHHHHH~D.ZIP with X the name's first usable
// character and is the one the name has alone, in no folder (so that no
// other name can move it); and an alias followed by '*', as veldor passes
// it, reaches by short name only the entries that have that very alias
// (never a longer one, as AB~1* once reached AB~10.ZIP).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ziplib/common/wildcard.h"
#include "ziplib/io/archive_spec_alias.h"

namespace {

void fail(int line) {
  std::fprintf(stderr, "fuzz_archive_aliases.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) ((ok) ? void() : fail(__LINE__))

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool usable(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '~';
}

// The first character of the alias, written from the rule: the first usable
// character of the name without its final ".zip", upper-cased, or "_".
char reference_first(const std::string& name) {
  for (char c : name.substr(0, name.size() - 4))
    if (usable(c)) return upper(std::string(1, c))[0];
  return '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool add_zip = data[0] & 1, add_twins = data[0] & 2, add_numbered = data[0] & 4;
  const bool reversed = data[0] & 8;
  std::set<std::string> unique;
  std::string current;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == '/' || data[i] == 0) {
      std::vector<std::string> made = {current};
      for (int k = 1; add_numbered && k <= 12; ++k)
        made.push_back(current + " " + std::to_string(k));
      for (std::string& name : made) {
        if (add_zip) name += ".zip";
        if (name.empty() || name.size() >= 256) continue;
        unique.insert(name);
        if (add_twins) unique.insert(upper(name));
      }
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  std::vector<std::string> names(unique.begin(), unique.end());  // byte order
  if (reversed) std::reverse(names.begin(), names.end());
  const std::vector<std::string> aliases = ziplib::dos_aliases(names);
  check(aliases.size() == names.size());

  std::set<std::string> earlier;  // upper-cased names seen so far in byte order
  std::vector<bool> twin(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::size_t i = reversed ? names.size() - 1 - k : k;
    twin[i] = !earlier.insert(upper(names[i])).second;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string& alias = aliases[i];
    const bool archive = name[0] != '.' && name.size() >= 4 && upper(name).ends_with(".ZIP");
    check(alias.empty() == !(archive && (twin[i] || !ziplib::is_plain_dos_name(name))));
    if (alias.empty()) continue;
    check(alias.size() == 12 && alias.ends_with(".ZIP") && alias == upper(alias));
    check(ziplib::is_plain_dos_name(alias) && ziplib::is_dos_alias_form(alias.substr(0, 8)));
    check(alias[0] == reference_first(name));
    // The name's own, in no folder at all.
    check(alias == ziplib::dos_alias_of(name));
  }
  // ALIAS* reaches, by short name, the entries that share that alias alone.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (aliases[i].empty()) continue;
    const std::string pattern = aliases[i].substr(0, 8) + "*.ZIP";
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (aliases[j].empty()) continue;
      check(ziplib::wildcard_match(pattern, aliases[j]) == (aliases[j] == aliases[i]));
    }
  }
  return 0;
}
