/*
 * Whole-name checks come first, for control bytes, a leading separator and a drive letter; a loop
 * then cuts the name at either slash and judges each part. The first fault ends the work through
 * refuse(), whose fresh result carries no components.
 */
#include "ziplib/extract/safe_path.h"

#include "ziplib/common/ascii.h"

namespace ziplib {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

SafePath refuse(std::string reason) {
  SafePath p;
  p.reason = std::move(reason);
  return p;
}

}  // namespace

std::string SafePath::relative() const {
  std::string out;
  for (const std::string& c : components) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

SafePath make_safe_path(std::string_view name) {
  if (name.empty()) return refuse("empty name");
  for (char ch : name) {
    // Plain char may be signed, and UTF-8 bytes from 0x80 up would then compare below 0x20 and be
    // refused.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return refuse("control character in name");
  }
  if (is_separator(name[0])) return refuse("absolute path");
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    return refuse("drive letter in name");
  }

  SafePath p;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    // For "dir/" end is 3 and size 4, so the loop stops before cutting an empty part; for "dir//"
    // size is 5, so the next part is empty and refused.
    bool last = end >= name.size() - 1;  // nothing, or only the final separator, follows
    if (part.empty()) return refuse("empty component in name");
    if (part == "..") return refuse("'..' component in name");
    // Leading "." components do not hide a drive letter: "./C:/x" is "C:/x".
    if (p.components.empty() && part.size() >= 2 && is_ascii_letter(part[0]) && part[1] == ':')
      return refuse("drive letter in name");
    if (part != ".") p.components.emplace_back(part);
    if (end == name.size()) break;
    // A separator at the very end marks a directory entry.
    if (last) {
      p.is_directory = true;
      break;
    }
    start = end + 1;
  }
  // Reached by "." and "./", whose parts were all dropped.
  if (p.components.empty()) return refuse("name has no file part");
  p.ok = true;
  return p;
}

}  // namespace ziplib
