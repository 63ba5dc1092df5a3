// The short names a listing showed, for the recompressor veldor runs next.
//
// veldor runs `pkunzip -v SPEC` and then `rezip NAME*` once for each
// archive, NAME being the archive's short name as the listing showed it.
// Finding which archive answers to a short name takes a read of the whole
// folder (archive_spec.h), which over a folder of many archives makes the
// pass quadratic. pkunzip therefore writes, when asked to by the variable in
// short_name_variable.h, every short name it showed into an index file, and
// rezip looks a short name up there first:
//
//   "veldor-short-names 1" NUL
//   SIZE NUL, the records' bytes in decimal
//   then for each record:  FOLDER NUL ALIAS NUL FLAG NUL NAME NUL
//
// FOLDER is the folder part as typed ("" or ending in a separator), ALIAS
// the short name ("BN56VL~5.ZIP"), FLAG "1" when more than one archive of
// the folder answered to that short name when it was listed and "0" when
// one did, and NAME the archive's own name as on disk. Every byte but NUL
// may stand in a name. An index whose records are not SIZE bytes (one cut
// short) or with anything out of form is no index at all: the caller reads
// the folder as before.
//
// The index only ever points: rezip still checks that NAME is there, is a
// regular archive file and answers to ALIAS itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ziplib {

struct ShortNameRecord {
  std::string folder;  // as typed: "" or ending in a separator
  std::string alias;   // "BN56VL~5.ZIP"
  std::string name;    // the archive's name as on disk
  bool ambiguous = false;
};

// The index's bytes for `records`, in their order.
std::string encode_short_name_index(const std::vector<ShortNameRecord>& records);

struct ListedShortName {
  enum class Found { none, one, ambiguous };
  Found found = Found::none;
  std::string_view name;  // with Found::one: into the index's bytes
};

// Looks up the record of `folder` (compared byte for byte) and `alias`
// (compared without regard to the case of ASCII letters) in `index`, the
// bytes of a whole index, without copying or allocating. Found::none for
// an index out of form; Found::ambiguous when the record says so, or when
// two records give the pair different names.
ListedShortName find_listed_short_name(std::string_view index, std::string_view folder,
                                       std::string_view alias);

// The system's part (short_name_index_posix.cpp, short_name_index_win32.cpp).

// Writes `bytes` to a new file at `path`, readable and writable by its owner
// alone, never following a link and never replacing what stands there. A
// file it made and could not fill is removed. False on any failure.
bool write_short_name_index(const std::string& path, std::string_view bytes);

// Reads the whole file at `path` into *bytes in one go when it is a regular
// file (not a link), owned by the user running the program and not writable
// by anyone else, and not larger than an index can sensibly be. False
// otherwise, *bytes then empty.
bool read_short_name_index(const std::string& path, std::string* bytes);

}  // namespace ziplib
