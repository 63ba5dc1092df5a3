// What the end-to-end tests see on veldor's screen, on every system: its
// fixed lines, the listing sections a stand-in lister prints, and the form
// of an error report.
#ifndef VELDOR_TESTS_END_TO_END_SCREEN_H
#define VELDOR_TESTS_END_TO_END_SCREEN_H

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/program_folder.h"

namespace veldor::testing {

inline std::string veldor_binary() { return tools_testing::program_path("veldor"); }

inline const std::string banner =
    "VELDOR 1.0\r\nWritten for the veldor tool chain, December 2026\r\n";
inline const std::string working = "Working...Listing all files\r\n";
inline const std::string reading = "Reading files and checking for optimum compression\r\n";
inline const std::string usage =
    "Usage-VELDOR [filespec] ex. (VELDOR *) Process all zipped files.\r\n";

inline std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// A verbose listing section as a lister writes it, CR LF line ends.
inline std::string section(const std::string& archive, const std::string& method) {
  return "Searching ZIP: " + archive +
         "\r\n\r\n Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n"
         " ------  ------   ----  -----   ----    ----   --------  ----  ----\r\n"
         "   1234  " +
         method +
         "    567  54%  12-22-26  13:11  1a2b3c4d  --w-  FILE.TXT\r\n"
         " ------          ------  ---\r\n"
         "   1234            567  54%     1\r\n\r\n";
}

// "\r\nMESSAGE in module VELDOR   at address MMMM:LLLL\r\n"
inline ::testing::AssertionResult IsReport(const std::string& tail, const std::string& message,
                                           const std::string& module) {
  std::regex form("\r\n" + message + " in module VELDOR   at address " + module +
                  ":[0-9A-F]{4}\r\n");
  if (std::regex_match(tail, form)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a report of \"" << message << "\": [" << tail << "]";
}

}  // namespace veldor::testing

#endif
