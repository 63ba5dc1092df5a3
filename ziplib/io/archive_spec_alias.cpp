#include "ziplib/io/archive_spec_alias.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ziplib {
namespace {

constexpr std::size_t kBaseLimit = 8;  // characters before the dot
constexpr std::size_t kExtensionLimit = 3;
constexpr std::size_t kStemLimit = 6;
constexpr std::string_view kZip = ".ZIP";

bool is_dos_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '~';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool ends_in_zip(std::string_view name) {
  return name.size() >= kZip.size() && folded(name.substr(name.size() - kZip.size())) == kZip;
}

std::string stem_of(std::string_view name) {
  std::string stem;
  for (char c : name.substr(0, name.size() - kZip.size())) {
    if (stem.size() == kStemLimit) break;
    if (is_dos_char(c)) stem += upper(c);
  }
  return stem.empty() ? "_" : stem;
}

}  // namespace

bool is_plain_dos_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > kBaseLimit || extension.size() > kExtensionLimit) return false;
  return std::all_of(base.begin(), base.end(), is_dos_char) &&
         std::all_of(extension.begin(), extension.end(), is_dos_char);
}

std::vector<std::string> dos_aliases(const std::vector<std::string>& names) {
  std::vector<std::string> aliases(names.size());
  // Every name and every alias given so far, upper-cased: what an alias must
  // not be.
  std::unordered_set<std::string> taken;
  for (const std::string& name : names) taken.insert(folded(name));
  std::unordered_set<std::string> earlier;  // upper-cased names met so far, for case twins
  // The set of taken names only grows, so for one stem the smallest free
  // number never goes down: each stem goes on from where it stopped.
  std::unordered_map<std::string, unsigned> next_number;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool twin = !earlier.insert(folded(name)).second;
    if (name.empty() || name[0] == '.' || !ends_in_zip(name)) continue;
    if (!twin && is_plain_dos_name(name)) continue;
    const std::string stem = stem_of(name);
    unsigned& number = next_number.try_emplace(stem, 1).first->second;
    for (;; ++number) {
      const std::string digits = std::to_string(number);
      // Eight digits would not fit beside the "~": a stem that has used ten
      // million numbers gives no more aliases.
      if (digits.size() + 1 > kBaseLimit) break;
      const std::size_t room = kBaseLimit - 1 - digits.size();
      std::string alias = stem.substr(0, std::min(stem.size(), room)) + "~" + digits;
      alias += kZip;
      if (taken.insert(alias).second) {
        aliases[i] = std::move(alias);
        ++number;
        break;
      }
    }
  }
  return aliases;
}

}  // namespace ziplib
