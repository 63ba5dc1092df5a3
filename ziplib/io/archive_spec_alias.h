// DOS short names (aliases) for the archives of one folder.
//
// veldor reads an archive's name from an 8-character window and hands
// `NAME*` back to rezip, so names longer than DOS allowed would run together
// there. Every `*.zip` entry whose name is not a plain 8.3 name therefore
// gets a short name, the way a FAT file system with long names gives one:
//   - plain: a base of 1-8 characters, at most one dot, an extension of 0-3,
//     every character an ASCII letter, digit, `_`, `-` or `~`, and no earlier
//     entry (in byte order) with the same name in another case;
//   - an alias goes to every entry that does not begin with ".", is not
//     plain and ends in ".zip" in any case; other names get none;
//   - the alias is `STEM~N.ZIP`: STEM is the first six letters, digits, `_`,
//     `-` and `~` of the name without its final ".zip", upper-cased (`_`
//     when there are none); N is the smallest number from 1 for which the
//     alias, without regard to case, is neither an entry's name nor an alias
//     already given; STEM is cut only as far as 8 characters need
//     (`BACKUP~9`, `BACKU~10`, `AB~10`);
//   - the aliases are given in byte order of the names.
// They depend on the folder's names alone, so every program that reads the
// same folder gives the same archive the same alias.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ziplib {

// True for a plain DOS 8.3 name by its form alone (case twins aside).
bool is_plain_dos_name(std::string_view name);

// `names` is every entry of one folder, sorted by bytes. Returns, for each,
// its alias or an empty string when it has none.
std::vector<std::string> dos_aliases(const std::vector<std::string>& names);

}  // namespace ziplib
