// Feeds random bytes to the short-name index's reader, as rezip reads the
// file veldor's lister left (ziplib/io/short_name_index.h).
//
// Layout: byte 0 is the length of a key, "FOLDER NUL ALIAS", that follows;
// the rest is taken twice: as an index's bytes as they stand, and as records
// (fields split at NUL, four to a record, the flag from the third field's
// first byte) that are encoded into an index.
//
// Promises checked: any bytes are read without a fault, and a name found
// lies inside the index; records encoded are each found again under their
// folder and short name (in any case), ambiguous exactly when a record says
// so or two give the pair different names; an index cut short anywhere
// finds nothing.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ziplib/io/short_name_index.h"

namespace {

void fail(int line) {
  std::fprintf(stderr, "fuzz_short_name_index.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) ((ok) ? void() : fail(__LINE__))

using ziplib::ListedShortName;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void check_found_inside(std::string_view index, const ListedShortName& listed) {
  if (listed.found != ListedShortName::Found::one) return;
  check(!listed.name.empty());
  check(listed.name.data() >= index.data() &&
        listed.name.data() + listed.name.size() <= index.data() + index.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t key_size = std::min<std::size_t>(data[0], input.size());
  const std::string_view key = input.substr(0, key_size);
  const std::string_view rest = input.substr(key_size);
  const std::size_t nul = key.find('\0');
  const std::string_view folder = key.substr(0, nul);
  const std::string_view alias = nul == std::string_view::npos ? "" : key.substr(nul + 1);

  // The bytes as they stand.
  const std::string raw(rest);
  check_found_inside(raw, ziplib::find_listed_short_name(raw, folder, alias));

  // The bytes as records.
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find('\0', at);
    if (end == std::string_view::npos) end = rest.size();
    fields.emplace_back(rest.substr(at, end - at));
    at = end + 1;
  }
  std::vector<ziplib::ShortNameRecord> records;
  for (std::size_t i = 0; i + 3 < fields.size() && records.size() < 64; i += 4) {
    const bool ambiguous = !fields[i + 2].empty() && (fields[i + 2][0] & 1);
    records.push_back({fields[i], fields[i + 1], fields[i + 3], ambiguous});
  }
  const std::string index = ziplib::encode_short_name_index(records);
  // What each folder and short name should give: the name, or "" when
  // ambiguous.
  std::map<std::pair<std::string, std::string>, std::string> expected;
  for (const ziplib::ShortNameRecord& r : records) {
    auto [at, added] = expected.try_emplace({r.folder, upper(r.alias)}, r.name);
    if (r.ambiguous || r.name.empty() || (!added && at->second != r.name)) at->second.clear();
  }
  for (const ziplib::ShortNameRecord& r : records) {
    const std::string& want = expected[{r.folder, upper(r.alias)}];
    for (const std::string& spelled : {r.alias, upper(r.alias)}) {
      const ListedShortName got = ziplib::find_listed_short_name(index, r.folder, spelled);
      check_found_inside(index, got);
      if (want.empty()) {
        check(got.found == ListedShortName::Found::ambiguous);
      } else {
        check(got.found == ListedShortName::Found::one);
        check(got.name == want);
      }
    }
  }
  if (index.size() <= 512)
    for (std::size_t cut = 0; cut < index.size(); ++cut)
      check(ziplib::find_listed_short_name(std::string_view(index).substr(0, cut), folder, alias)
                .found == ListedShortName::Found::none);
  return 0;
}
