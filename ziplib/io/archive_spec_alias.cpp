/*
 * Derives short names by string work alone, without touching the disk. dos_aliases goes over the
 * folder's names twice: the first pass fills CaseTwins, the second hashes each name that is not
 * plain or has an earlier twin. The hash is computed from the exact bytes, so changing any step of
 * it renames existing aliases.
 */
#include "ziplib/io/archive_spec_alias.h"

#include <algorithm>
#include <cstdint>

#include "ziplib/common/ascii.h"
#include "ziplib/common/dos_names.h"

namespace ziplib {
namespace {

constexpr std::size_t kBaseLimit = 8;  // characters before the dot
constexpr std::size_t kExtensionLimit = 3;
constexpr std::size_t kHashCharacters = 5;  // between the first character and the "~"
constexpr std::string_view kZip = ".ZIP";
constexpr std::string_view kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// FNV-1a over the bytes, then MurmurHash3's 64-bit finaliser: FNV-1a alone
// leaves its low bits depending mostly on the last bytes.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (char c : name) {
    // Without the cast, bytes above 0x7F would sign-extend where char is signed, and the alias
    // would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

}  // namespace

bool is_plain_dos_name(std::string_view name) {
  // Splits at the first dot, so a second one lands in the extension and fails the character check:
  // "A.B.C" gives "B.C".
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > kBaseLimit || extension.size() > kExtensionLimit) return false;
  return std::all_of(base.begin(), base.end(), is_plain_dos_name_char) &&
         std::all_of(extension.begin(), extension.end(), is_plain_dos_name_char);
}

std::string dos_alias_of(std::string_view name) {
  if (name.empty() || name[0] == '.' || !ends_with_ignoring_case(name, kZip)) return {};
  const std::string_view stem = name.substr(0, name.size() - kZip.size());
  const auto first = std::find_if(stem.begin(), stem.end(), is_plain_dos_name_char);
  // Index 6 is never overwritten, which leaves the "~" before the digit.
  std::string alias(kBaseLimit + kZip.size(), '~');
  alias[0] = first == stem.end() ? '_' : ascii_upper(*first);
  std::uint64_t h = name_hash(name);
  alias[kBaseLimit - 1] = static_cast<char>('1' + h % 9);
  // Drops the part already used for the digit, so the five characters come from the rest of the
  // hash.
  h /= 9;
  for (std::size_t i = 0; i < kHashCharacters; ++i, h /= kBase36.size())
    alias[1 + i] = kBase36[h % kBase36.size()];
  alias.replace(kBaseLimit, kZip.size(), kZip);
  return alias;
}

bool is_dos_alias_form(std::string_view base) {
  // The size test must come first, as it keeps the fixed indexes below in range.
  if (base.size() != kBaseLimit || !is_plain_dos_name_char(base[0])) return false;
  for (std::size_t i = 1; i <= kHashCharacters; ++i)
    if (!is_ascii_letter_or_digit(base[i])) return false;
  return base[kBaseLimit - 2] == '~' && base[kBaseLimit - 1] >= '1' && base[kBaseLimit - 1] <= '9';
}

void CaseTwins::add(std::string_view name) {
  if (!is_plain_dos_name(name)) return;  // a twin of a plain name is plain too
  auto [at, added] = first_.try_emplace(ascii_uppercased(name), name);
  // Keeps the least spelling whatever the order of calls: "TOOLS.ZIP" replaces "tools.zip".
  if (!added && name < at->second) at->second = name;
}

bool CaseTwins::has_earlier_twin(std::string_view name) const {
  const auto at = first_.find(ascii_uppercased(name));
  // Strictly less, so the least spelling itself has no earlier twin.
  return at != first_.end() && at->second < name;
}

std::vector<std::string> dos_aliases(const std::vector<std::string>& names) {
  CaseTwins twins;
  // Every name must be in before the first query, since an earlier twin may stand later in the
  // list.
  for (const std::string& name : names) twins.add(name);
  std::vector<std::string> aliases(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (is_plain_dos_name(names[i]) && !twins.has_earlier_twin(names[i])) continue;
    aliases[i] = dos_alias_of(names[i]);
  }
  return aliases;
}

}  // namespace ziplib
