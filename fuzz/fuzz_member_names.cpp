// Feeds arbitrary bytes to everything that turns a member's name and extra
// field into a path and a time: the code page 437 and UTF-8 handling, the
// Unicode path (0x7075), extended timestamp (0x5455) and Unix (0x5855,
// 0x000d) blocks, the extra field's structure check, the path check, the
// Windows name rules, and the DOS wildcard match used for archive names.
//
// Layout: byte 0 holds options (bit 0: the name has the UTF-8 flag; bit 1:
// make the CRC-32 in the first Unicode path block match the name, which
// random bytes almost never do; bits 2-7: the system it was made on, the
// high byte of "version made by"), byte 1 the name's length, byte 2 the extra
// field's length; then the name, the extra field, and the rest, which is
// matched against the name taken as a wildcard pattern.
//
// Besides never crashing, every result must keep its promises: a path the
// check accepts is relative, has no "..", empty or "." component and no
// control byte, and reads back the same; a component the Windows rules
// accept is no device, holds none of : < > " | ? * and ends in neither a
// dot nor a space; every converted name is valid
// UTF-8, and the one the rules name (the Unicode Path block's, else the
// header's as the flag and the system say); the extra-field readers agree with the block finder;
// the wildcard match agrees with a plain dynamic-programming matcher.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ziplib/common/wildcard.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/cp437.h"
#include "ziplib/container/member_name.h"
#include "ziplib/extract/extractor.h"
#include "ziplib/extract/safe_path.h"
#include "ziplib/io/segmented_file.h"
#include "ziplib/io/windows_names.h"

namespace {

// Stops with the line of the broken promise, for the crash report.
void fail(int line) {
  std::fprintf(stderr, "fuzz_member_names.cpp:%d: check failed\n", line);
  std::abort();
}
#define check(ok) ((ok) ? void() : fail(__LINE__))

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The parts of a name between separators, empty ones included.
std::vector<std::string_view> split(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A UTF-8 check written from the definition: lead byte, the number of
// continuation bytes it announces, and the range the value must fall in.
bool reference_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t value, least;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, value = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, value = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, value = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = value << 6 | (d & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Windows's device names, written out: what precedes the first dot, less
// trailing spaces, in capitals (ASCII letters only).
bool reference_device(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == device) return true;
  for (const char* port : {"COM", "LPT"}) {
    for (const char* digit :
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
      if (stem == std::string(port) + digit) return true;
  }
  return false;
}

// The promises of the Windows name rules, checked on one component.
void check_windows_name(std::string_view component) {
  std::string problem = ziplib::windows_name_problem(component);
  bool bad = component.find_first_of(":<>\"|?*") != std::string_view::npos ||
             (!component.empty() && (component.back() == '.' || component.back() == ' ')) ||
             reference_device(component);
  check(problem.empty() == !bad);
}

// The promises of make_safe_path, checked on one name.
void check_safe_path(std::string_view name) {
  ziplib::SafePath p = ziplib::make_safe_path(name);
  std::vector<std::string_view> parts = split(name);
  bool has_dotdot = false, has_control = false;
  for (std::string_view part : parts) has_dotdot |= part == "..";
  for (char c : name) has_control |= is_control(static_cast<unsigned char>(c));
  if (!p.ok) {
    check(!p.reason.empty());
    return;
  }
  check(!name.empty() && !is_separator(name[0]));
  check(!has_dotdot && !has_control);
  check(!p.components.empty());
  for (const std::string& c : p.components) {
    check(!c.empty() && c != "." && c != "..");
    check_windows_name(c);
    for (char ch : c)
      check(!is_separator(ch) && !is_control(static_cast<unsigned char>(ch)) && ch != '\0');
  }
  // The components are the name's parts in order, without "." ones (and
  // the empty part after a final separator, which marks a folder).
  std::vector<std::string_view> kept;
  for (std::string_view part : parts)
    if (part != ".") kept.push_back(part);
  if (p.is_directory) {
    check(is_separator(name.back()) && !kept.empty() && kept.back().empty());
    kept.pop_back();
  }
  check(kept.size() == p.components.size());
  for (std::size_t i = 0; i < kept.size(); ++i) check(kept[i] == p.components[i]);
  std::string joined = p.relative();
  check(!joined.empty() && joined[0] != '/');
  // The joined path is as safe: checked again it gives the same parts.
  ziplib::SafePath again = ziplib::make_safe_path(joined);
  check(again.ok && again.components == p.components && !again.is_directory);
}

// DOS wildcards ('*' any run, '?' any one byte, ASCII letters without
// case when the rules say so; a leading '.' only by a '.' when they say so)
// by dynamic programming: can[j] says pattern[0, i) matches name[0, j).
bool reference_match(std::string_view pattern, std::string_view name, ziplib::WildcardRules rules) {
  if (rules.leading_dot_only_by_dot && !name.empty() && name[0] == '.' &&
      (pattern.empty() || pattern[0] != '.'))
    return false;
  auto fold = [&](char c) {
    return rules.ignore_case && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  };
  std::vector<char> can(name.size() + 1, 0), next(name.size() + 1);
  can[0] = 1;
  for (char pc : pattern) {
    if (pc == '*') {
      for (std::size_t j = 1; j <= name.size(); ++j) can[j] = can[j] || can[j - 1];
      continue;
    }
    next[0] = 0;
    for (std::size_t j = 1; j <= name.size(); ++j)
      next[j] = can[j - 1] && (pc == '?' || fold(pc) == fold(name[j - 1]));
    can.swap(next);
  }
  return can[name.size()] != 0;
}

// The systems whose zippers wrote names in the DOS code page, from the
// format's list: MS-DOS and OS/2 on FAT, OS/2 HPFS, Windows NTFS, VFAT.
bool reference_dos_host(unsigned host) {
  for (unsigned dos : {0u, 6u, 10u, 14u})
    if (host == dos) return true;
  return false;
}

std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool utf8_flag = data[0] & 1;
  const bool fix_crc = data[0] & 2;
  const unsigned host = data[0] >> 2;
  const auto made_by = static_cast<std::uint16_t>(host << 8 | 20);
  std::size_t pos = 3;
  std::size_t name_size = std::min<std::size_t>(data[1], size - pos);
  std::string raw(reinterpret_cast<const char*>(data + pos), name_size);
  pos += name_size;
  std::size_t extra_size = std::min<std::size_t>(std::size_t{data[2]} * 4, size - pos);
  std::vector<std::uint8_t> extra(data + pos, data + pos + extra_size);
  pos += extra_size;
  std::string rest(reinterpret_cast<const char*>(data + pos), size - pos);

  // Names as text.
  std::string cp = ziplib::cp437_to_utf8(raw);
  check(ziplib::is_valid_utf8(cp));
  check(cp.size() >= raw.size() && cp.size() <= 3 * raw.size());
  for (std::string_view s : {std::string_view(raw), std::string_view(rest)})
    check(ziplib::is_valid_utf8(s) == reference_utf8(s));
  std::string shown = ziplib::printable_text(raw);
  check(ziplib::is_valid_utf8(shown));
  for (char c : shown) check(!is_control(static_cast<unsigned char>(c)));
  check(shown.size() == (reference_utf8(raw) ? raw : cp).size());

  // The extra-field blocks.
  bool found = false;
  std::span<const std::uint8_t> block =
      ziplib::find_extra_block(extra, ziplib::kExtraUnicodePath, &found);
  if (found) {
    check(block.data() >= extra.data() + 4 &&
          block.data() + block.size() <= extra.data() + extra.size());
    const std::uint8_t* head = block.data() - 4;
    check((head[0] | head[1] << 8) == ziplib::kExtraUnicodePath &&
          (head[2] | head[3] << 8) == static_cast<int>(block.size()));
    if (fix_crc && block.size() >= 5) {
      std::uint32_t crc = crc_of(raw);
      std::uint8_t* at = extra.data() + (block.data() - extra.data()) + 1;
      for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(crc >> (8 * k));
    }
  } else {
    check(block.empty());
  }
  ziplib::ExtractEntry entry;
  entry.raw_name = raw;
  entry.utf8_name = utf8_flag;
  entry.version_made_by = made_by;
  entry.extra.assign(extra.begin(), extra.end());
  std::optional<std::string> unicode = ziplib::unicode_path_name(raw, extra);
  // The member's one name: the block's for a name without the flag, else
  // the header's: flagged, UTF-8 or refused; without the flag, code page
  // 437 from the DOS code page's systems and where it is not UTF-8, else
  // UTF-8. Always valid UTF-8, and the same through an entry's fields.
  ziplib::MemberName name = ziplib::member_name(raw, utf8_flag, made_by, extra);
  check(ziplib::is_valid_utf8(name.text));
  check(ziplib::names_in_dos_code_page(made_by) == reference_dos_host(host));
  if (unicode && !utf8_flag) {
    check(name.ok && name.text == *unicode);
  } else if (utf8_flag) {
    const bool valid = reference_utf8(raw);
    check(name.ok == valid && name.text == (valid ? raw : cp) && name.reason.empty() == valid);
  } else {
    const bool code_page = reference_dos_host(host) || !reference_utf8(raw);
    check(name.ok && name.text == (code_page ? cp : raw));
  }
  ziplib::ZipEntry zip_entry;
  zip_entry.name = raw;
  zip_entry.flags = utf8_flag ? ziplib::kFlagUtf8 : 0;
  zip_entry.version_made_by = made_by;
  zip_entry.extra = extra;
  check(ziplib::member_name(zip_entry).text == name.text);
  std::string printable = ziplib::printable_member_name(zip_entry);
  check(printable.size() == name.text.size());
  for (char c : printable) check(!is_control(static_cast<unsigned char>(c)));
  if (unicode) {
    check(!unicode->empty() && ziplib::is_valid_utf8(*unicode));
    check_safe_path(*unicode);
  }
  if (found && block.size() >= 5 && block[0] == 1) {
    // The first such block is well formed: it is the one taken, when it
    // belongs to this name and holds a name at all.
    std::uint32_t stored =
        block[1] | block[2] << 8 | block[3] << 16 | std::uint32_t{block[4]} << 24;
    std::string name(reinterpret_cast<const char*>(block.data() + 5), block.size() - 5);
    bool usable = stored == crc_of(raw) && !name.empty() && reference_utf8(name);
    check(usable ? unicode && *unicode == name : !unicode);
  }

  std::span<const std::uint8_t> stamp =
      ziplib::find_extra_block(extra, ziplib::kExtraExtendedTimestamp, &found);
  std::optional<std::time_t> mtime = ziplib::extended_timestamp_mtime(extra);
  if (found && stamp.size() >= 5 && (stamp[0] & 1)) {
    std::int32_t want = static_cast<std::int32_t>(stamp[1] | stamp[2] << 8 | stamp[3] << 16 |
                                                  std::uint32_t{stamp[4]} << 24);
    check(mtime && *mtime == want);
  }
  if (!found) check(!mtime);

  // The Unix blocks (0x5855, then 0x000d): the modification time follows
  // the access time, 4 bytes each, unsigned.
  std::optional<std::time_t> unix_mtime = ziplib::unix_extra_mtime(extra);
  std::optional<std::time_t> want_unix;
  for (std::uint16_t id : {ziplib::kExtraInfoZipUnixOld, ziplib::kExtraPkwareUnix}) {
    bool there = false;
    std::span<const std::uint8_t> b = ziplib::find_extra_block(extra, id, &there);
    if (there && b.size() >= 8 && !want_unix)
      want_unix = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t{b[7]} << 24;
  }
  check(unix_mtime == want_unix);
  check(!unix_mtime || (*unix_mtime >= 0 && *unix_mtime <= 0xFFFFFFFF));
  std::time_t chosen = ziplib::member_mtime(entry);
  if (mtime)
    check(chosen == *mtime);
  else if (unix_mtime)
    check(chosen == *unix_mtime);

  // A field whose structure is named sound has every block inside it.
  std::string problem = ziplib::extra_field_problem(extra);
  if (problem.empty()) {
    std::size_t at = 0;
    while (extra.size() - at >= 4) at += 4 + (extra[at + 2] | extra[at + 3] << 8);
    check(at <= extra.size());
    for (; at < extra.size(); ++at) check(extra[at] == 0);
  }

  // A name taken as an archive's: a segment of a split archive, or not. A
  // segment's set is named beside it, in the same folder, under the same
  // stem, and is no segment of another set's form.
  ziplib::SegmentName segment = ziplib::segment_name(raw);
  if (segment.form == ziplib::SegmentName::Form::single) {
    check(segment.set_path == raw && segment.number == 0);
  } else {
    const std::size_t dot = raw.rfind('.');
    check(dot != std::string::npos && segment.number >= 1 &&
          segment.number <= ziplib::kMaxSegments);
    check(segment.set_path.compare(0, dot + 1, raw, 0, dot + 1) == 0);
    ziplib::SegmentName set = ziplib::segment_name(segment.set_path);
    check(set.form == (segment.form == ziplib::SegmentName::Form::raw
                           ? ziplib::SegmentName::Form::raw
                           : ziplib::SegmentName::Form::single));
    check(set.set_path == segment.set_path);
  }

  // Paths: the raw bytes, the converted name and what extraction would use.
  check_safe_path(raw);
  check_safe_path(cp);
  if (name.ok) check_safe_path(name.text);

  // Wildcards: the name as a pattern against the rest, with case ignored
  // (archive and member names) and as veldor deletes; and every name
  // matches itself, "*" and itself followed by '*'.
  std::string pattern = raw.substr(0, 64), subject = rest.substr(0, 64);
  for (const ziplib::WildcardRules rules :
       {ziplib::WildcardRules{},
        ziplib::WildcardRules{.ignore_case = false, .leading_dot_only_by_dot = true}})
    check(ziplib::wildcard_match(pattern, subject, rules) ==
          reference_match(pattern, subject, rules));
  check(ziplib::wildcard_match(subject, subject));
  check(ziplib::wildcard_match("*", subject));
  check(ziplib::wildcard_match(subject + "*", subject + pattern));
  return 0;
}
