#include "ziplib/extract/extracted_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziplib/io/output_file.h"

namespace ziplib {
namespace {

std::string ascii_upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  return out;
}

std::vector<std::string> parts(const std::string& path) {
  std::vector<std::string> out(1);
  for (char c : path) {
    if (c == '/')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// A file system that ignores case, as Windows's do: each row is written in
// order when it has no twin; `twin` is the earlier path it collides with.
TEST(ExtractedNames, ANameTheFileSystemTakesForAnEarlierOneIsFound) {
  ExtractedNames names(ascii_upper);
  struct Row {
    std::string path;
    std::string twin;
  } rows[] = {
      {"readme", ""},
      {"README", "readme"},  // the file again, in other capitals
      {"readme", ""},        // the very same name: the -o rules decide
      {"docs/a.txt", ""},
      {"DOCS/b.txt", "docs"},  // would merge into the folder docs
      {"docs/A.TXT", "docs/a.txt"},
      {"docs/b.txt", ""},
      {"Readme/x", "readme"},  // a folder in place of the file
      {"other/readme", ""},    // the same last name in another folder
  };
  for (const Row& r : rows) {
    EXPECT_EQ(names.twin_of(parts(r.path)), r.twin) << r.path;
    if (r.twin.empty()) names.add(parts(r.path), parts(r.path).size());
  }
}

TEST(ExtractedNames, OnlyWhatWasAddedCounts) {
  ExtractedNames names(ascii_upper);
  names.add(parts("made/on/the/way"), 2);  // the folders of a member that failed
  EXPECT_EQ(names.twin_of(parts("MADE/x")), "made");
  EXPECT_EQ(names.twin_of(parts("made/ON")), "made/on");
  EXPECT_EQ(names.twin_of(parts("made/on/THE")), "");
}

// The system's own rule: names in other capitals are other files on POSIX
// and the same file on Windows, letters beyond ASCII too.
TEST(ExtractedNames, TheSystemsOwnComparison) {
  ExtractedNames names;
  names.add(parts("caf\xC3\xA9/readme"), 2);
  const bool ignores_case = output_name_key("a") == output_name_key("A");
  EXPECT_EQ(names.twin_of(parts("CAF\xC3\x89/readme")), ignores_case ? "caf\xC3\xA9" : "");
  EXPECT_EQ(names.twin_of(parts("caf\xC3\xA9/README")), ignores_case ? "caf\xC3\xA9/readme" : "");
  EXPECT_EQ(names.twin_of(parts("caf\xC3\xA9/readme")), "");
}

}  // namespace
}  // namespace ziplib
