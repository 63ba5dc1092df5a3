// The listings in Info-ZIP's forms, for people and scripts (the -v listing,
// list_command.h, is the one veldor reads):
//
//   -l  as unzip -l: "Archive:  NAME", the archive comment, then
//         "  Length      Date    Time    Name"
//         "---------  ---------- -----   ----"
//         "     8893  2024-01-31 12:05   docs/a.txt"      one line per member
//         "---------                     -------"
//         "    22778                     2 files"
//   -1  as zipinfo -1: each member's name alone, one per line
//   -z  as unzip -z: "Archive:  NAME" and the archive comment
//
// Over several archives a blank line stands between two of them, as unzip
// and zipinfo print it. Lines end in LF. Names are the members' one names
// (ziplib/container/member_name.h) as -t and extraction show them, and every
// text from the archive or the disk has its control characters shown as
// '?'; the comment keeps its line breaks (LF, CR, or CRs and an LF), as LF. Dates
// and times are the members' DOS fields, as unzip shows them.
//
// short_list_command(options) is declared in command.h.
#pragma once

#include <string>

#include "pkunzip/command.h"
#include "ziplib/container/central_directory.h"

namespace pkunzip {

// The text -l, -1 or -z (`mode`) prints for one archive, named `shown`.
std::string short_listing(Mode mode, const std::string& shown, const ziplib::ZipArchive& archive);

// The archive comment as the listings show it: each line made safe, ending
// in LF; empty for no comment.
std::string shown_comment(const std::string& comment);

}  // namespace pkunzip
