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

bool ends_in_zip(std::string_view upper_name) { return upper_name.ends_with(kZip); }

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
  // Every name, upper-cased, with the first entry that has it: what an alias
  // must not be, and which names are case twins of an earlier one.
  std::vector<std::string> upper_names;
  upper_names.reserve(names.size());
  std::unordered_map<std::string_view, std::size_t> first_with;
  first_with.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) upper_names.push_back(folded(names[i]));
  for (std::size_t i = 0; i < names.size(); ++i) first_with.try_emplace(upper_names[i], i);
  std::unordered_set<std::string> given;
  given.reserve(names.size());
  // The names taken only grow, so for one stem the smallest free number
  // never goes down: each stem goes on from where it stopped.
  std::unordered_map<std::string, unsigned> next_number;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty() || name[0] == '.' || !ends_in_zip(upper_names[i])) continue;
    const bool twin = first_with.find(upper_names[i])->second != i;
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
      if (!first_with.contains(alias) && given.insert(alias).second) {
        aliases[i] = std::move(alias);
        ++number;
        break;
      }
    }
  }
  return aliases;
}

}  // namespace ziplib
