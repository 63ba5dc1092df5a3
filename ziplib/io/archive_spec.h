// Expanding DOS-style archive names (wildcards, the .ZIP default, any case).
//
// Archive names reach pkunzip and rezip as a DOS user typed them, often
// upper-cased by a DOS-era caller and with no shell expansion: "*",
// "ZIPS/OLD/TEST", "A?.ZIP". The rules:
//   - `*` (any run of characters) and `?` (any one character) are wildcards
//     in the last path component only; components are separated by '/', on
//     Windows by the backslash too, and a root ("/", a drive such as "C:",
//     a share) is taken as typed;
//   - a last component without a "." gets ".ZIP" ("*" means every "*.ZIP";
//     an empty last component, as in "ZIPS/", means "*.ZIP" too);
//   - every component is matched against the names on disk without regard
//     to the case of ASCII letters; where a name matches exactly, it wins
//     (for a folder: the exact name, else the first case-insensitive match in
//     byte order; for the last component without wildcards: the exact name,
//     else every case-insensitive match);
//   - a name that is not a plain 8.3 name and ends in ".zip" has a DOS short
//     name as well (archive_spec_alias.h), made from that name alone: a
//     pattern matches the entry when it matches either, so "BN56VL~5*"
//     reaches backup_2024001.zip alone while "BACKUP_2*" still reaches every
//     backup_2....zip; a last component that spells a short name, alone or
//     followed by '*', and matches more than one archive is marked
//     ambiguous (two archives share that short name, or another entry bears
//     it as its name), for a caller that must act on one archive only;
//   - wildcards match neither folders, nor names that begin with "." (unless
//     the pattern does), nor anything but regular files and links to them
//     (FIFOs, sockets and devices are left out without opening them); a
//     name given without wildcards is taken whatever it is, so that opening
//     it can say what is wrong;
//   - the matches come in byte order of their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ziplib {

struct SpecMatch {
  std::string path;     // to open: the folders and the name as they are on disk
  std::string display;  // for the user: the folder part as typed, then the name as on disk
  std::string name;     // the matched name alone, as on disk
  std::string folder;   // the folder part as typed: "" or ending in "/"
  std::string alias;    // the name's DOS short name ("BN56VL~5.ZIP"), or "" when it has none
};

struct SpecExpansion {
  std::string error;  // empty when at least one name matched
  std::vector<SpecMatch> matches;
  // The last component spells a short name ("BN56VL~5*", as veldor passes
  // it) and more than one archive answers to it.
  bool ambiguous_short_name = false;
  bool ok() const { return error.empty(); }
};

// Expands `spec`. Fails with a message such as "no archive matches ZIPS/X*"
// or "folder not found: ZIPS/OLD/" when nothing matches.
SpecExpansion expand_archive_spec(const std::string& spec);

// What a listing recorded for `spec` when it is a short name followed by
// '*' ("BN56VL~5*", as veldor passes it, or "BN56VL~5*.ZIP"): with `index`
// the bytes of a short-name index (short_name_index.h) that gives that
// folder part and short name one archive, and that archive still a regular
// file (or a link to one) of the folder whose own short name it is, that
// archive alone, found without reading the folder. std::nullopt in every
// other case: the caller then expands `spec` as ever.
std::optional<SpecExpansion> expand_listed_short_name(const std::string& spec,
                                                      std::string_view index);

// Adds to *shared the short names ("BN56VL~5.ZIP") that more than one
// regular file of `folder` ("" for the current one, else ending in a
// separator) answers to when spelled and followed by '*': those that
// expand_archive_spec finds ambiguous. One read of the folder; false when
// it cannot be read.
bool shared_short_names(const std::string& folder, std::unordered_set<std::string>* shared);

}  // namespace ziplib
