// The listing scanner reads the lister's verbose listing item by item and
// decides, archive by archive, whether an archive needs recompression: it
// does when none of its member items mentions "Implode". It does not parse
// columns; it knows four kinds of item by their first character:
//
//   "-"      separator: the second one of a pair decides the archive;
//   "S"      archive header ("Searching ZIP: NAME.ZIP"), when it begins
//            with "Searc": a new archive, whose base name is printed;
//   a digit  member line, examined unless its tenth character is a space;
//   other    ignored.
#ifndef VELDOR_DRIVER_LISTING_SCANNER_H
#define VELDOR_DRIVER_LISTING_SCANNER_H

#include <string>
#include <string_view>
#include <vector>

namespace veldor {

struct Runtime;

// The name of the listing file, in the current directory.
inline constexpr const char* listing_file_name = "123.123";
inline constexpr int listing_file_number = 1;

struct ScannerState {
  std::string item_text;      // the listing item just read
  int dash_count = 0;         // separators since the last completed pair
  bool implode_seen = false;  // a member item of this archive showed "Implode"
  std::string archive_name;   // base name of the archive being read (<= 8 chars)
  // Base names of the archives that need recompression, in the order in
  // which their listings end. Unbounded: every archive that qualifies is
  // kept.
  std::vector<std::string> candidates;
  // The number of names stored, and so the index of the next free slot.
  std::size_t candidate_count() const { return candidates.size(); }
};

// The base name in an archive header item: the eight characters from
// position 16, cut back while a "." remains in them.
std::string header_name(std::string_view item);

// Classifies state.item_text and updates the state; prints the base name of
// an archive header through the console writer.
void classify_item(Runtime& rt, ScannerState& state);

// Opens the listing file, classifies every item, closes the file.
void scan_listing(Runtime& rt, ScannerState& state);

}  // namespace veldor

#endif
