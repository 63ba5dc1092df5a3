// The verbose listing (-v): one section per archive.
//
//   Searching ZIP: PATH                     the path starts at column 16; a
//                                           long name shows its DOS short name
//                                           first: BMP9I5~2.ZIP (backup_1.zip)
//   Length  Method  Size  Ratio ...  Name   column header
//   ------  ------  ...                     separator
//   one line per member                     its name last: the member's one name
//                                           (ziplib/container/member_name.h), as
//                                           testing and extraction show it
//   ------  ------  ...                     separator
//   Total ...                               totals
//
// The listing is read back by programs that look only at the first
// character of each line after its leading blanks and at its 10th character:
// a member line begins with a digit and has no space as its 10th character,
// so the length is printed with at least ten digits (zero-padded); no other
// line begins with a digit, a dash or "S" except the separators and the
// "Searching ZIP:" line. Readers of that kind also split lines at commas and
// treat a leading double quote and control characters specially, so every
// text taken from the archive or the file system is printed with those
// characters replaced by "?". Lines end with CR LF.
#pragma once

#include <string>
#include <string_view>

#include "ziplib/container/central_directory.h"

namespace pkunzip {

// Appends the section for one archive to *out. `shown_path` is the archive's
// path as it is to be shown (it is sanitised here).
void append_listing(std::string* out, std::string_view shown_path,
                    const ziplib::ZipArchive& archive);

// `text` with commas, control characters (below 0x20) and 0x7F replaced by
// '?', and a double quote as well when it is the first character; texts
// longer than max_bytes are cut there (or before, so as not to split a UTF-8
// character) and end in "...".
std::string sanitize(std::string_view text, bool starts_line, std::size_t max_bytes = 4096);

// A member's name (its UTF-8 text, ziplib::member_name()) as its listing
// line shows it: sanitised, and with the
// method word "Implode" broken up ("Implod?") wherever the name holds it, so
// that only the method column can mark a member as imploded.
std::string member_name_for_listing(std::string_view name);

}  // namespace pkunzip
