/*
 * Runs windows_name_problem() over two tables, names it must refuse and names it must accept. For
 * a refusal a word from the message is compared, which shows which rule caught the name; for an
 * accepted name the result must be empty. The function is plain text work, so the tests touch no
 * files.
 */
#include "ziplib/io/windows_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ziplib {
namespace {

TEST(WindowsNames, RefusesDevicesStreamsWildcardsAndWhatTheSystemDrops) {
  struct Case {
    std::string name;
    std::string reason_contains;
  };
  // The order of the rules shows in the reasons: "nul." is caught by its final dot before the
  // device check is reached. "CON .txt" gets that far, where the stem "CON " loses its space and
  // matches.
  const std::vector<Case> refused = {
      {"CON", "device"},
      {"con", "device"},
      {"con.txt", "device"},
      {"Lpt1.tar.gz", "device"},
      {"PRN", "device"},
      {"aux.c", "device"},
      {"NUL", "device"},
      {"nul.", "dot"},
      {"COM1", "device"},
      {"com9.log", "device"},
      {"LPT9", "device"},
      {"COM0", "device"},
      {"COM\xC2\xB9", "device"},
      {"lpt\xC2\xB3.x", "device"},
      {"CONIN$", "device"},
      {"conout$.txt", "device"},
      {"CON .txt", "device"},
      {"a:b", "stream"},
      {"file.txt:hidden", "stream"},
      {":", "stream"},
      {"a<b", "'<'"},
      {"a>b", "'>'"},
      {"say\"hi\"", "'\"'"},
      {"a|b", "'|'"},
      {"what?", "'?'"},
      {"*.txt", "'*'"},
      {"notes.", "dot"},
      {"...", "dot"},
      {"trail ", "space"},
      {"README.TXT ", "space"},
  };
  for (const Case& c : refused) {
    std::string problem = windows_name_problem(c.name);
    EXPECT_NE(problem.find(c.reason_contains), std::string::npos)
        << c.name << " gave: " << (problem.empty() ? "(accepted)" : problem);
  }
}

// Near misses of the device rule: in "COM10" two digits follow the prefix where one is allowed,
// and C2 B4 is not one of the three superscripts. The stem of ".con" is empty and that of "x.con"
// is "x". Only trailing spaces are cut, so " CON" keeps its leading one and does not match.
TEST(WindowsNames, KeepsNamesThatOnlyLookLikeDevices) {
  for (const char* name : {"CONSOLE",
                           "con1",
                           "icon.txt",
                           "COM10",
                           "LPT",
                           "COM",
                           "lpt0x",
                           "AUXI.C",
                           "NULL",
                           "COM\xC2\xB4",
                           "CON$",
                           "x.con",
                           "nul_file",
                           " CON",
                           ".con",
                           "CONIN",
                           "a.b.c",
                           "caf\xC3\xA9",
                           " lead",
                           "dots.in.the.middle",
                           "percent%and&and^",
                           "[brackets] (1)",
                           "$"}) {
    EXPECT_EQ(windows_name_problem(name), "") << name;
  }
}

}  // namespace
}  // namespace ziplib
