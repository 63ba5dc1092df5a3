/*
 * Packs short-name records into one string and looks a folder and alias up in it. Every field ends
 * in a NUL: first the header, then the byte count of the records, then folder, alias, flag and
 * name for each record. The lookup walks that same order, so the two functions must change
 * together, and no field may hold a NUL of its own.
 */
#include "ziplib/io/short_name_index.h"

#include <cstdint>

#include "ziplib/common/ascii.h"

namespace ziplib {
namespace {

constexpr std::string_view kHeader = "veldor-short-names 1";

void append_field(std::string* out, std::string_view field) {
  out->append(field);
  out->push_back('\0');
}

// Takes the field up to the next NUL off the front of *rest; false when
// there is no NUL left.
bool take_field(std::string_view* rest, std::string_view* field) {
  const std::size_t nul = rest->find('\0');
  if (nul == std::string_view::npos) return false;
  *field = rest->substr(0, nul);
  rest->remove_prefix(nul + 1);
  return true;
}

}  // namespace

std::string encode_short_name_index(const std::vector<ShortNameRecord>& records) {
  std::string body;
  for (const ShortNameRecord& r : records) {
    append_field(&body, r.folder);
    append_field(&body, r.alias);
    append_field(&body, r.ambiguous ? "1" : "0");
    append_field(&body, r.name);
  }
  std::string out;
  append_field(&out, kHeader);
  // One record of folder d, alias A~1 and name abc takes 2 + 4 + 2 + 4 bytes, so this field reads
  // 12.
  append_field(&out, std::to_string(body.size()));
  return out + body;
}

ListedShortName find_listed_short_name(std::string_view index, std::string_view folder,
                                       std::string_view alias) {
  ListedShortName none;
  std::string_view rest = index, field;
  if (!take_field(&rest, &field) || field != kHeader) return none;
  // The records' size is checked before any record counts: an index cut
  // short anywhere, even between two records, says nothing.
  if (!take_field(&rest, &field) || field.empty() || field.size() > 12) return none;
  // At most 12 digits get here, so the value stays below 10^12 and cannot overflow.
  std::uint64_t size = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return none;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (size != rest.size()) return none;
  ListedShortName result;
  while (!rest.empty()) {
    std::string_view record_folder, record_alias, flag, name;
    // A broken record spoils the whole answer, even after a match.
    if (!take_field(&rest, &record_folder) || !take_field(&rest, &record_alias) ||
        !take_field(&rest, &flag) || !take_field(&rest, &name))
      return none;
    if (flag != "0" && flag != "1") return none;
    if (record_folder != folder || !equal_ignoring_case(record_alias, alias)) continue;
    // Once ambiguous, the result stays so, since the other branch needs none; the same name listed
    // twice still counts as one.
    if (flag == "1" || name.empty() ||
        (result.found == ListedShortName::Found::one && result.name != name))
      result = {ListedShortName::Found::ambiguous, {}};
    else if (result.found == ListedShortName::Found::none)
      result = {ListedShortName::Found::one, name};
  }
  return result;
}

}  // namespace ziplib
