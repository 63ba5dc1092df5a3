#include "ziplib/io/windows_names.h"

#include "ziplib/common/ascii.h"

namespace ziplib {

namespace {

// The digits that follow COM and LPT in a device name: 0-9, and the
// superscripts ¹ ² ³ of the Latin-1 range (UTF-8 C2 B9, C2 B2, C2 B3).
bool is_port_number(std::string_view s) {
  if (s.size() == 1) return s[0] >= '0' && s[0] <= '9';
  return s == "\xC2\xB9" || s == "\xC2\xB2" || s == "\xC2\xB3";
}

bool is_device_name(std::string_view stem) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (equal_ignoring_case(stem, device)) return true;
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  return (equal_ignoring_case(prefix, "COM") || equal_ignoring_case(prefix, "LPT")) &&
         is_port_number(stem.substr(3));
}

}  // namespace

std::string windows_name_problem(std::string_view component) {
  for (char c : component) {
    if (c == ':') return "':' in name (an alternate data stream on Windows)";
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos)
      return std::string("'") + c + "' in name (not allowed on Windows)";
  }
  if (!component.empty() && component.back() == '.')
    return "name ends with a dot (dropped on Windows)";
  if (!component.empty() && component.back() == ' ')
    return "name ends with a space (dropped on Windows)";
  // The device is what stands before the first dot, trailing spaces left
  // out: "con.txt" and "CON .log" are the console too.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (is_device_name(stem)) return "'" + std::string(stem) + "' is a device name on Windows";
  return {};
}

}  // namespace ziplib
