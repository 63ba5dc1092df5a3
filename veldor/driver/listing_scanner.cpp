#include "veldor/driver/listing_scanner.h"

#include "veldor/services/runtime.h"

namespace veldor {

std::string header_name(std::string_view item) {
  std::string_view window = item.size() > 15 ? item.substr(15, 8) : std::string_view();
  // Taking characters off the end until no "." is left keeps the part
  // before the first ".": a window beginning with "." leaves nothing.
  while (window.find('.') != std::string_view::npos) window.remove_suffix(1);
  return std::string(window);
}

void classify_item(Runtime& rt, ScannerState& state) {
  const std::string& item = state.item_text;
  char first = item.empty() ? '\0' : item[0];

  if (first == '-') {
    // Separator: the pair around an archive's member lines. The count
    // survives headers, so an odd separator shifts every later pairing.
    if (++state.dash_count != 2) return;
    state.dash_count = 0;
    if (!state.implode_seen) state.candidates.push_back(state.archive_name);
  } else if (first == 'S') {
    if (item.compare(0, 5, "Searc") != 0) return;  // a shorter item never matches
    state.implode_seen = false;
    state.archive_name = header_name(item);
    rt.console.print(state.archive_name, Terminator::comma);
  } else if (first >= '0' && first <= '9') {
    // Member line. One whose tenth character is a space (a totals line,
    // for one) is not looked at.
    if (item.size() >= 10 && item[9] == ' ') return;
    if (state.implode_seen) return;
    if (item.find("Implode") != std::string::npos) state.implode_seen = true;
  }
}

void scan_listing(Runtime& rt, ScannerState& state) {
  rt.files.open_input(listing_file_name, listing_file_number);
  while (!rt.files.at_end(listing_file_number)) {
    rt.files.read_item(listing_file_number, state.item_text);
    classify_item(rt, state);
  }
  rt.files.close(listing_file_number);
}

}  // namespace veldor
