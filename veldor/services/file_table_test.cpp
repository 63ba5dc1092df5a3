/*
 * Runs the file table inside a Runtime over a FakePlatform, whose maps supply files, entry kinds
 * and errors and whose lists record what was deleted or removed. Failures are seen as the exit
 * code that exit_code_of hands back; -1 stands for a call that came back without ending the run.
 * Each scenario gets a fresh platform and Runtime, so open files and recorded names do not leak
 * from one to the next.
 */
#include "veldor/services/file_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "veldor/services/runtime.h"
#include "veldor/tests/test_support.h"

namespace veldor {
namespace {

using testing::exit_code_of;
using testing::FakePlatform;

TEST(FileTable, FileOperationErrors) {
  struct Case {
    const char* what;
    // Each row carries its own preparation and the failing call, because some need files or errors
    // planted first.
    std::function<void(FakePlatform&, Runtime&)> run;
    int error;
  };
  // Declared outside the table because the lambda of the read row captures it by reference and
  // runs only in the loop below.
  std::string item;
  const Case cases[] = {
      {"open of a missing file", [](FakePlatform&, Runtime& rt) { rt.files.open_input("NONE", 1); },
       53},
      {"open refused by the platform",
       [](FakePlatform& p, Runtime& rt) {
         // The name passes the checks of open_input, so 76 can only be the platform's own error,
         // handed on unchanged.
         p.open_errors["123.123"] = 76;
         rt.files.open_input("123.123", 1);
       },
       76},
      {"name with a wildcard", [](FakePlatform&, Runtime& rt) { rt.files.open_input("A*.ZIP", 1); },
       64},
      {"name with a semicolon", [](FakePlatform&, Runtime& rt) { rt.files.open_input("A;B", 1); },
       64},
      {"name with a control character",
       [](FakePlatform&, Runtime& rt) { rt.files.open_input("A\tB", 1); }, 64},
      {"file number already open",
       [](FakePlatform& p, Runtime& rt) {
         p.files["X"] = "";
         rt.files.open_input("X", 1);
         // The first open must succeed for this one to fail: the slot is then in use, which gives
         // 55.
         rt.files.open_input("X", 1);
       },
       55},
      {"end-of-file test on a closed number",
       [](FakePlatform&, Runtime& rt) { rt.files.at_end(1); }, 52},
      {"read on a bad number", [&](FakePlatform&, Runtime& rt) { rt.files.read_item(9, item); },
       52},
      {"a failing read",
       [&](FakePlatform& p, Runtime& rt) {
         p.files["X"] = "DATA";
         p.read_error = 75;
         rt.files.open_input("X", 1);
         rt.files.at_end(1);
       },
       75},
      {"delete of a missing file",
       [](FakePlatform&, Runtime& rt) { rt.files.delete_files("123.123"); }, 53},
      {"delete with no match", [](FakePlatform&, Runtime& rt) { rt.files.delete_files("*.TMP"); },
       53},
      {"delete refused",
       [](FakePlatform& p, Runtime& rt) {
         p.files["123.123"] = "";
         // The file exists and is not open, so only the planted error can stop the deletion.
         p.delete_errors["123.123"] = 75;
         rt.files.delete_files("123.123");
       },
       75},
      {"delete of the open file",
       [](FakePlatform& p, Runtime& rt) {
         p.files["123.123"] = "";
         rt.files.open_input("123.123", 1);
         // The ? stands for the 3, so this takes the wildcard path and is caught by the test on
         // each match, not by the one for plain names.
         rt.files.delete_files("12?.123");
       },
       55},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    Runtime rt(platform);
    // A row that raises nothing yields -1 and fails, since each expected error is a positive
    // number.
    EXPECT_EQ(exit_code_of([&] { c.run(platform, rt); }), c.error) << c.what;
  }
}

TEST(FileTable, CloseOfANumberNotOpenIsSkipped) {
  FakePlatform platform;
  Runtime rt(platform);
  EXPECT_EQ(exit_code_of([&] {
              rt.files.close(1);
              // 7 lies outside 1 to 4, so close must return before it indexes the slots; 1 is in
              // range but was never filled.
              rt.files.close(7);
            }),
            -1);
  EXPECT_EQ(platform.closes, 0);
}

TEST(FileTable, DeleteMatchesWildcardsAmongNormalFiles) {
  FakePlatform platform;
  // Only the first two fit A*.TMP: B.TMP and .A.TMP differ in their first character, A.ZIP in its
  // ending, and sub/A.TMP lies in another folder.
  for (const char* name : {"A.TMP", "AB.TMP", "B.TMP", "A.ZIP", ".A.TMP", "sub/A.TMP"})
    platform.files[name] = "";
  Runtime rt(platform);
  EXPECT_EQ(exit_code_of([&] { rt.files.delete_files("A*.TMP"); }), -1);
  EXPECT_EQ(platform.deleted, (std::vector<std::string>{"A.TMP", "AB.TMP"}));
  // The list grows with each deletion, so it is emptied to show the second call alone.
  platform.deleted.clear();
  EXPECT_EQ(exit_code_of([&] { rt.files.delete_files("sub/?.TMP"); }), -1);
  EXPECT_EQ(platform.deleted, (std::vector<std::string>{"sub/A.TMP"}));
}

TEST(FileTable, ClearForOutputRemovesTheNameAndRefusesSocketsAndDevices) {
  struct Case {
    const char* what;
    EntryKind kind;
    int error;     // the run-time error, 0 for none
    bool removed;  // the name was removed
  } cases[] = {
      {"nothing there", EntryKind::none, 0, false},
      {"an empty file is made anew", EntryKind::regular, 0, true},
      {"a symbolic link: the link itself", EntryKind::symbolic_link, 0, true},
      {"a FIFO", EntryKind::fifo, 0, true},
      {"a folder is left to the open", EntryKind::directory, 0, false},
      {"a socket", EntryKind::socket, 75, false},
      {"a device", EntryKind::device, 75, false},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    // For the row with nothing there, the name is left out of the map. A regular entry planted
    // this way counts as empty: a size above 0 would raise 58 instead of removing it.
    if (c.kind != EntryKind::none) platform.entries["123.123"] = c.kind;
    Runtime rt(platform);
    int code = exit_code_of([&] { rt.files.clear_for_output("123.123"); });
    EXPECT_EQ(code, c.error ? c.error : -1) << c.what;
    // Counting removals shows that the refused kinds and the folder were left standing, which the
    // exit code alone would not.
    EXPECT_EQ(platform.removed.size(), c.removed ? 1u : 0u) << c.what;
    if (c.error) {
      EXPECT_NE(platform.output.find("Path/File access error"), std::string::npos) << c.what;
    }
  }
  // A removal the system refuses (a folder the user may not write) ends
  // the run: the old file must not be read back as a new listing.
  FakePlatform platform;
  platform.files["123.123"] = "";
  // The file is empty, so it passes the size test and the refused removal is what ends the run.
  platform.remove_errors["123.123"] = 75;
  Runtime rt(platform);
  EXPECT_EQ(exit_code_of([&] { rt.files.clear_for_output("123.123"); }), 75);
}

TEST(FileTable, AFileThatHoldsSomethingIsKeptWithError58) {
  // Even one byte may be somebody's notes: the name is not cleared, the
  // run ends with "File already exists". An empty file goes as before.
  for (const char* contents : {"x", "Searching ZIP: OLD.ZIP\r\n", "my notes\n"}) {
    FakePlatform platform;
    platform.files["123.123"] = contents;
    Runtime rt(platform);
    EXPECT_EQ(exit_code_of([&] { rt.files.clear_for_output("123.123"); }), 58) << contents;
    EXPECT_TRUE(platform.removed.empty()) << contents;
    // The bytes are compared as well, since a file could be emptied without its name being
    // removed.
    EXPECT_EQ(platform.files["123.123"], contents);
    EXPECT_NE(platform.output.find("File already exists"), std::string::npos) << contents;
  }
  // The counterpart with size 0: the same call now removes the name and the run goes on.
  FakePlatform platform;
  platform.files["123.123"] = "";
  Runtime rt(platform);
  EXPECT_EQ(exit_code_of([&] { rt.files.clear_for_output("123.123"); }), -1);
  EXPECT_EQ(platform.removed, std::vector<std::string>{"123.123"});
}

}  // namespace
}  // namespace veldor
