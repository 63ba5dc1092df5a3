// Archive name expansion with Windows paths: either separator, drives, and
// the folder part kept as typed.
#include <gtest/gtest.h>

#include <filesystem>

#include "ziplib/io/archive_spec.h"
#include "ziplib/test_support/zip_test_folder.h"

namespace ziplib {
namespace {

TEST(ExpandArchiveSpecWin32, BackslashesAndDrives) {
  testing::TestFolder dir;
  for (const char* name : {"Zips/Old/x.zip", "Zips/Old/Y.ZIP", "top.zip"}) dir.write(name, "x");
  std::filesystem::current_path(dir.path());
  const std::string absolute = std::filesystem::absolute(".").string();
  ASSERT_GE(absolute.size(), 3u);
  ASSERT_EQ(absolute[1], ':') << absolute;
  const std::string drive = absolute.substr(0, 2);

  struct Case {
    std::string spec;
    std::string path;     // of the first match
    std::string display;  // of the first match; "": an error
  } cases[] = {
      {"ZIPS\\OLD\\X", "Zips\\Old\\x.zip", "ZIPS\\OLD\\x.zip"},
      {"zips/old\\*", "Zips/Old\\Y.ZIP", "zips/old\\Y.ZIP"},
      {".\\Zips\\Old\\", ".\\Zips\\Old\\Y.ZIP", ".\\Zips\\Old\\Y.ZIP"},
      {absolute + "\\ZIPS\\OLD\\X", "", absolute + "\\ZIPS\\OLD\\x.zip"},
      {drive + "TOP", drive + "top.zip", drive + "top.zip"},  // the drive's current folder
      {drive + "T*", drive + "top.zip", drive + "top.zip"},
      {"NOPE\\*", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    SpecExpansion e = expand_archive_spec(c.spec);
    if (c.display.empty()) {
      EXPECT_FALSE(e.ok());
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.error;
    EXPECT_EQ(e.matches[0].display, c.display);
    if (!c.path.empty()) {
      EXPECT_EQ(e.matches[0].path, c.path);
    }
    EXPECT_TRUE(std::filesystem::exists(e.matches[0].path)) << e.matches[0].path;
  }
  std::filesystem::current_path(drive + "\\");
}

}  // namespace
}  // namespace ziplib
