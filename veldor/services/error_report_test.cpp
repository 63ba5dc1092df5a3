/*
 * Drives raise_error against a FakePlatform and checks the text written, the key waits, the exit
 * code and the files closed. The message table and the location codes are tested by calling their
 * functions directly. Calls that end the run go through exit_code_of, which hands the exit code
 * back so that the test can carry on.
 */
#include "veldor/services/error_report.h"

#include <gtest/gtest.h>

#include <regex>

#include "veldor/services/runtime.h"
#include "veldor/tests/test_support.h"

namespace veldor {
namespace {

using testing::exit_code_of;
using testing::FakePlatform;

TEST(ErrorReport, ExactBytesAndExitCode) {
  FakePlatform p;
  Runtime rt(p);
  // Kept in a variable because the expected text needs the same position: a second
  // CallSite::current() further down would carry another line.
  CallSite here = CallSite::current();
  int code = exit_code_of([&] { raise_error(rt, 53, here); });
  EXPECT_EQ(code, 53);
  EXPECT_EQ(p.output,
            "\r\nFile not found in module VELDOR   at address " + location_code(here) + "\r\n");
  EXPECT_EQ(p.key_waits, 0);
}

TEST(ErrorReport, MessagesTable) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"},    {7, "Out of memory"},           {14, "Out of string space"},
      {52, "Bad file name or number"}, {53, "File not found"},         {55, "File already open"},
      {57, "Device I/O error"},        {62, "Input past end of file"}, {64, "Bad file name"},
      {68, "Device unavailable"},      {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},        {75, "Path/File access error"}, {76, "Path not found"},
      {1, "Unprintable error"},        {99, "Unprintable error"},
  };
  // 1 and 99 have no entry in the table, so the search runs out and gives the default text.
  for (const Case& c : cases) EXPECT_EQ(error_message(c.number), c.text) << c.number;
}

TEST(ErrorReport, LocationCodeFormAndSource) {
  // These two calls must stay on separate source lines, as the line number is all that tells their
  // codes apart.
  CallSite a = CallSite::current();
  CallSite b = CallSite::current();
  std::regex form("[0-9A-F]{4}:[0-9A-F]{4}");
  EXPECT_TRUE(std::regex_match(location_code(a), form)) << location_code(a);
  EXPECT_NE(location_code(a), location_code(b)) << "another line, another code";
  EXPECT_EQ(location_code(a).substr(0, 5), location_code(b).substr(0, 5)) << "same module";
  char line[8];
  std::snprintf(line, sizeof line, "%04X", static_cast<unsigned>(a.line()));
  EXPECT_EQ(location_code(a).substr(5), line);
  // Module numbers depend on the base name only, not on where the build is.
  EXPECT_EQ(module_number("/a/b/listing_scanner.cpp"), 2u);
  EXPECT_EQ(module_number("listing_scanner.cpp"), 2u);
  EXPECT_EQ(module_number("/x/VELDOR.cpp"), 1u);
  // test.cpp is not in the module table, so both numbers are hashed, and the folder is stripped
  // before hashing.
  EXPECT_EQ(module_number("/one/test.cpp"), module_number("/two/test.cpp"));
}

TEST(ErrorReport, KeyPromptOnlyWhenBothAreTheConsole) {
  for (int both = 0; both < 4; ++both) {
    FakePlatform p;
    p.console = both & 1;
    p.input_console = both & 2;
    // The flags are set before the Runtime is built, since raise_error reads them from the run's
    // state and not from the platform.
    Runtime rt(p);
    EXPECT_EQ(exit_code_of([&] { raise_error(rt, 62, CallSite::current()); }), 62);
    // Bit 0 is p.console and bit 1 is p.input_console, so only round 3 has both set.
    bool prompted = both == 3;
    EXPECT_EQ(p.key_waits, prompted ? 1 : 0);
    // The first CR LF ends the report and the second opens the prompt, so a match also shows that
    // one follows the other directly.
    const std::string prompt = "\r\n\r\nHit any key to return to system";
    EXPECT_EQ(p.output.find(prompt) != std::string::npos, prompted) << p.output;
    if (prompted) {
      EXPECT_EQ(p.output.substr(p.output.size() - 2), "\r\n");
    }
  }
}

TEST(ErrorReport, ClosesOpenFiles) {
  FakePlatform p;
  p.files["123.123"] = "x";
  Runtime rt(p);
  EXPECT_EQ(exit_code_of([&] {
              rt.files.open_input("123.123", 1);
              raise_error(rt, 57, CallSite::current());
            }),
            57);
  // The lambda never closes file 1 itself, so the one close counted happens on the way out through
  // raise_error.
  EXPECT_EQ(p.closes, 1);
}

}  // namespace
}  // namespace veldor
