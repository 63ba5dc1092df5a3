// DOS short names (aliases) for the archives of one folder.
//
// veldor reads an archive's name from an 8-character window and hands
// `NAME*` back to rezip, so names longer than DOS allowed would run together
// there. Every `*.zip` entry whose name is not a plain 8.3 name therefore
// gets a short name, as on a FAT file system with long names:
//   - plain: a base of 1-8 characters, at most one dot, an extension of 0-3,
//     every character an ASCII letter, digit, `_`, `-` or `~`, and no entry
//     earlier in byte order with the same name in another case (a case twin);
//   - an alias goes to every entry that does not begin with ".", is not
//     plain and ends in ".zip" in any case; other names get none;
//   - the alias is `XHHHHH~D.ZIP`: X is the first letter, digit, `_`, `-`
//     or `~` of the name, upper-cased (`_` when it has none); HHHHH (each
//     0-9 or A-Z) and D (1-9) come from a 64-bit hash of the name's exact
//     bytes (FNV-1a, then a finaliser that spreads every bit over the rest).
// An alias depends on its own name alone, never on the folder's other names:
// names that come or go while veldor runs change no other archive's alias,
// and every program (on Linux and Windows alike) gives a name the same one.
//
// The price is that two names can meet: there are 36^5 * 9 = 544,195,584
// aliases for each first character, so 10,000 names that share it give
// 10,000 * 9,999 / 2 / 544,195,584 = 0.092 pairs on average (a chance of
// about 1 in 11 that any two of them meet). An alias that two archives of a
// folder share, or that is another entry's name in some case, is ambiguous:
// the listing still shows it, and rezip refuses to act on it
// (SpecExpansion::ambiguous_short_name in archive_spec.h).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ziplib {

// True for a plain DOS 8.3 name by its form alone (case twins aside).
bool is_plain_dos_name(std::string_view name);

// The alias `name` has when it has one (see above; whether a plain name's
// twin makes it need one is the caller's to know): "BN56VL~5.ZIP" for
// backup_2024001.zip. Empty for
// a name that begins with "." or does not end in ".zip".
std::string dos_alias_of(std::string_view name);

// True when `base` has the form of an alias without its ".ZIP", in any
// case: one letter, digit, `_`, `-` or `~`, five letters or digits, `~`,
// and a digit 1-9 ("BN56VL~5").
bool is_dos_alias_form(std::string_view base);

// The case twins among one folder's plain names: which of them have an
// entry earlier in byte order with the same name in another case, and so get
// an alias. Filled with every name of the folder, in any order; the names
// must outlive it.
class CaseTwins {
 public:
  void add(std::string_view name);
  bool has_earlier_twin(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::string_view> first_;  // upper-cased name: its least form
};

// `names` is every entry of one folder, in any order. Returns, for each, its
// alias or an empty string when it has none.
std::vector<std::string> dos_aliases(const std::vector<std::string>& names);

}  // namespace ziplib
