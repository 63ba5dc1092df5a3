// pkunzip [-o] [-j] [-q] [-d DIR] [-c] [-s PASSWORD] [-i PATTERN] [-x PATTERN]
// ARCHIVE...: extract the picked members of every matching archive below a
// folder (into the folder itself with -j), or to standard output with -c.
//
// extract_command(options) (declared in command.h) prints what it creates on
// standard output (nothing with -c, where standard output carries only the
// members' bytes) and every member it refused, skipped or could not extract
// on standard error, naming the archive and the member; -q keeps only the
// latter. Over several archives a summary line ends the run on standard
// error. Exit status 0 only when every picked member was extracted; the
// others as exit_status.h says: a refused name, a link member or an
// existing file kept for want of -o make it 1, a damaged member 2, a full
// disk 50, an -i pattern that matched nothing 11.
//
// Also here: how members are named in messages, which testing shares.
#pragma once

#include <string>

#include "pkunzip/command.h"
#include "ziplib/codecs/codec.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/member/member_reader.h"

namespace pkunzip {

// A member's name as messages show it and -i and -x match it: its one name
// (ziplib/container/member_name.h), control characters masked.
std::string shown_name(const ziplib::ZipEntry& entry);

// A member pipeline result in words: its message, or the status's text.
std::string failure_text(const ziplib::MemberResult& result);

}  // namespace pkunzip
