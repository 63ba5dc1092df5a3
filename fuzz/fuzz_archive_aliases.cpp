// Feeds random sets of folder names to the DOS short-name rule.
//
// Layout: byte 0 holds options (bit 0: add ".zip" to every name, so that
// most names are archives; bit 1: add an upper-cased copy of every name, so
// that case twins are common; bit 2: add twelve numbered copies of every
// name, so that stems pass ~9 and their cut forms meet); the rest is split
// into names at '/' and NUL, the two bytes a name on disk cannot hold.
//
// Promises checked: the right names get an alias, of the form STEM~N.ZIP
// with the stem the rule makes; aliases differ from each other and from
// every name without regard to case; each alias, taken as a name, matches
// its own entry only (by name or alias); and N is the smallest number free
// when the alias was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ziplib/io/archive_spec.h"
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

// The stem, written from the rule: the first six usable characters of the
// name without its final ".zip", upper-cased, or "_".
std::string reference_stem(const std::string& name) {
  std::string stem;
  for (char c : name.substr(0, name.size() - 4))
    if (usable(c) && stem.size() < 6) stem += c;
  return stem.empty() ? "_" : upper(stem);
}

std::string candidate(const std::string& stem, unsigned n) {
  std::string digits = std::to_string(n);
  return stem.substr(0, std::min(stem.size(), 7 - digits.size())) + "~" + digits + ".ZIP";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool add_zip = data[0] & 1, add_twins = data[0] & 2, add_numbered = data[0] & 4;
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
  const std::vector<std::string> names(unique.begin(), unique.end());  // byte order
  const std::vector<std::string> aliases = ziplib::dos_aliases(names);
  check(aliases.size() == names.size());

  std::set<std::string> upper_names, given;
  for (const std::string& n : names) upper_names.insert(upper(n));
  std::set<std::string> earlier;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string& alias = aliases[i];
    const bool twin = !earlier.insert(upper(name)).second;
    const bool archive = name[0] != '.' && name.size() >= 4 && upper(name).ends_with(".ZIP");
    check(alias.empty() == !(archive && (twin || !ziplib::is_plain_dos_name(name))));
    if (alias.empty()) continue;
    // The form, and the stem cut only as far as the number needs.
    check(ziplib::is_plain_dos_name(alias) && alias == upper(alias));
    const std::size_t tilde = alias.rfind('~');
    check(tilde != std::string::npos && alias.ends_with(".ZIP"));
    const std::string digits = alias.substr(tilde + 1, alias.size() - 4 - tilde - 1);
    check(!digits.empty() && digits[0] != '0' &&
          digits.find_first_not_of("0123456789") == std::string::npos);
    const unsigned n = static_cast<unsigned>(std::stoul(digits));
    const std::string stem = reference_stem(name);
    check(alias == candidate(stem, n));
    // Every smaller number was taken by a name or an alias given before.
    for (unsigned m = 1; m < n; ++m) {
      const std::string other = candidate(stem, m);
      check(upper_names.count(other) || given.count(other));
    }
    // Unique, and never a name.
    check(!upper_names.count(alias));
    check(given.insert(alias).second);
  }
  // Each alias, given as a name, reaches its own entry alone.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (aliases[i].empty()) continue;
    for (std::size_t j = 0; j < names.size(); ++j) {
      bool reaches = ziplib::wildcard_match(aliases[i], names[j]) ||
                     (!aliases[j].empty() && ziplib::wildcard_match(aliases[i], aliases[j]));
      check(reaches == (i == j));
    }
  }
  return 0;
}
