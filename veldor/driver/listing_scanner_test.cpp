#include "veldor/driver/listing_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veldor/services/runtime.h"
#include "veldor/tests/test_support.h"

namespace veldor {
namespace {

using testing::exit_code_of;
using testing::FakePlatform;

// Pieces of a lister's verbose listing, CR LF line ends.
std::string header(const std::string& archive) { return "Searching ZIP: " + archive + "\r\n"; }
const std::string columns =
    " Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n";
// After its leading blanks the line begins with "-" and it holds no comma, so it is one item and
// one separator, however many groups of dashes it has.
const std::string dashes =
    " ------  ------   ----  -----   ----    ----   --------  ----  ----\r\n";
// Counted from the first digit, the tenth character is the fourth letter of the method ("l" in
// "1234  Implode"), so classify_item() examines the line.
std::string member(const std::string& method, const std::string& name = "FILE.TXT") {
  return "   1234  " + method + "    567  54%  12-22-26  13:11  1a2b3c4d  --w-  " + name + "\r\n";
}
const std::string totals_dashes = " ------          ------  ---\r\n";
// Here the tenth character from the first digit falls in the gap after 1234, so the line is
// skipped.
const std::string totals = "   1234            567  54%     1\r\n";

// Holds exactly two separators, so dash_count is back at 0 afterwards and archives can be joined
// without shifting each other's pairs.
std::string archive(const std::string& name, const std::vector<std::string>& methods) {
  std::string s = header(name) + "\r\n" + columns + dashes;
  for (const std::string& m : methods) s += member(m);
  return s + totals_dashes + totals + "\r\n";
}

struct Scan {
  std::string printed;
  std::vector<std::string> candidates;
  int dash_count;
};

Scan scan(const std::string& listing) {
  FakePlatform platform;
  platform.files["123.123"] = listing;
  Runtime rt(platform);
  ScannerState state;
  // -1 means that the scan returned without ending the run.
  EXPECT_EQ(exit_code_of([&] { scan_listing(rt, state); }), -1);
  EXPECT_EQ(state.candidate_count(), state.candidates.size());
  return {platform.output, state.candidates, state.dash_count};
}

// The names as the comma form prints them from column 0 on an 80-column
// line: each padded to the next 14-column zone, five to a line.
std::string zones(const std::vector<std::string>& names) {
  std::string s;
  int column = 0;
  for (const std::string& n : names) {
    s += n;
    column += static_cast<int>(n.size());
    // An empty name gets a whole zone of 14 blanks, "A" gets 13. CR and LF within a name count as
    // columns: "Q\r\nR" is 4 wide and gets 10.
    int pad = 14 - column % 14;
    // Another zone must fit whole: after the fourth short name 56 + 14 = 70 passes, after the
    // fifth 70 + 14 = 84 does not, and the line ends.
    if (column + pad + 14 <= 80) {
      s += std::string(static_cast<std::size_t>(pad), ' ');
      column += pad;
    } else {
      s += "\r\n";
      column = 0;
    }
  }
  return s;
}

struct ScanCase {
  const char* what;
  std::string listing;
  std::vector<std::string> printed;     // names printed, in order
  std::vector<std::string> candidates;  // names stored, in order
};

// Globals of one file are initialised from top to bottom, so this and the table must stay below
// the strings that archive() reads.
const std::string imploded_b = archive("B.ZIP", {"Implode"});

const ScanCase scan_cases[] = {
    {"empty listing", "", {}, {}},
    {"three archives, the middle one imploded",
     archive("A.ZIP", {"Shrunk", "Stored"}) + imploded_b + archive("C.ZIP", {"Deflated"}),
     {"A", "B", "C"},
     {"A", "C"}},
    {"one imploded member is enough", archive("M.ZIP", {"Stored", "Implode", "Shrunk"}), {"M"}, {}},
    {"window ends before the dot", archive("ABCDEFGH.ZIP", {"Stored"}), {"ABCDEFGH"}, {"ABCDEFGH"}},
    {"nine-letter name: the window keeps eight",
     archive("LONGNAME9.ZIP", {"Stored"}),
     {"LONGNAME"},
     {"LONGNAME"}},
    {"second dot: cut at the first", archive("A.B.ZIP", {"Stored"}), {"A"}, {"A"}},
    {"relative path with a leading dot gives an empty name",
     archive("./X.ZIP", {"Stored"}),
     {""},
     {""}},
    {"a directory in front: the first eight characters",
     archive("OLD/ARCHIVE1.ZIP", {"Stored"}),
     {"OLD/ARCH"},
     {"OLD/ARCH"}},
    {"\"Searc\" alone gives an empty name", "Searc\r\n-\r\n-\r\n", {""}, {""}},
    {"header shorter than 16 characters", "Searching ZIP:\r\n-\r\n-\r\n", {""}, {""}},
    {"not \"Searc\": ignored",
     "Search\r\nSEARCHING ZIP: Q.ZIP\r\nSxarching ZIP: R.ZIP\r\n",
     {""},
     {}},
    {"lower-case and capital method names do not count",
     archive("L.ZIP", {"implode"}) + archive("U.ZIP", {"IMPLODE"}),
     {"L", "U"},
     {"L", "U"}},
    {"\"Implode\" inside a longer word counts", archive("W.ZIP", {"xImplodedx"}), {"W"}, {}},
    {"tenth character a space: never examined",
     header("T.ZIP") + "-\r\n" + "123456789 Implode\r\n" + "-\r\n",
     {"T"},
     {"T"}},
    {"member shorter than ten characters is examined",
     header("S.ZIP") + "-\r\n" + "1Implode\r\n" + "-\r\n",
     {"S"},
     {}},
    {"every digit starts a member item",
     header("D.ZIP") + "-\r\n0Implode\r\n-\r\n" + header("E.ZIP") + "-\r\n9Implode\r\n-\r\n",
     {"D", "E"},
     {}},
    {"a member item after a comma is classified on its own",
     header("C.ZIP") + "-\r\nnotes, 1 Implode\r\n-\r\n",
     {"C"},
     {}},
    {"indented dashes and digits count",
     header("I.ZIP") + "    -----\r\n   42Implode\r\n  ---\r\n",
     {"I"},
     {}},
    {"members before the first separator count",
     header("P.ZIP") + "1Implode\r\n-\r\n-\r\n",
     {"P"},
     {}},
    {"no separators: never stored",
     header("N.ZIP") + "1Stored\r\n" + header("O.ZIP"),
     {"N", "O"},
     {}},
    {"a pair without a new header stores the name again",
     header("R.ZIP") + "-\r\n-\r\n-\r\n-\r\n",
     {"R"},
     {"R", "R"}},
    {"three separators shift the pairing of the next archive",
     header("A.ZIP") + "-\r\n1Stored\r\n-\r\n-\r\n" + imploded_b + archive("C.ZIP", {"Implode"}),
     // A is stored at its second separator; the third pairs with B's first,
     // before B's imploded member is seen; B's second separator then pairs
     // with C's first, so C is stored too, before its Implode.
     {"A", "B", "C"},
     {"A", "B", "C"}},
    {"the same shift with a normal pairing restored by a fourth separator",
     header("A.ZIP") + "-\r\n-\r\n-\r\n-\r\n" + imploded_b + archive("C.ZIP", {"Stored"}),
     {"A", "B", "C"},
     {"A", "A", "C"}},
    {"a quoted header spanning lines",
     "\"Searching ZIP: Q\r\nR.ZIP\"\r\n-\r\n-\r\n",
     {"Q\r\nR"},
     {"Q\r\nR"}},
};

TEST(Scanner, TableOfListings) {
  for (const ScanCase& c : scan_cases) {
    Scan s = scan(c.listing);
    EXPECT_EQ(s.printed, zones(c.printed)) << c.what;
    EXPECT_EQ(s.candidates, c.candidates) << c.what;
  }
}

TEST(Scanner, DashCountSurvivesHeadersAndStateIsNamedAsDocumented) {
  FakePlatform platform;
  Runtime rt(platform);
  ScannerState state;
  for (const char* item : {"Searching ZIP: A.ZIP", "-", "Searching ZIP: B.ZIP"}) {
    state.item_text = item;
    classify_item(rt, state);
  }
  EXPECT_EQ(state.dash_count, 1);
  EXPECT_EQ(state.archive_name, "B");
  // The tenth character is "d", not a space, so the item is examined.
  state.item_text = "1 x Implode";
  classify_item(rt, state);
  EXPECT_TRUE(state.implode_seen);
  state.item_text = "Searching ZIP: C.ZIP";
  classify_item(rt, state);
  EXPECT_FALSE(state.implode_seen) << "a header resets implode_seen";
  state.item_text = "";
  classify_item(rt, state);  // an empty item is ignored
  EXPECT_EQ(state.dash_count, 1);
}

// Comparing whole lists checks the order too; even N299 fits the eight-character window.
TEST(Scanner, CandidateListGrowsPast251) {
  std::string listing;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = "N" + std::to_string(i);
    listing += archive(name + ".ZIP", {"Stored"});
    expected.push_back(name);
  }
  Scan s = scan(listing);
  EXPECT_EQ(s.candidates, expected);
}

// "Searching ZIP: " is 15 characters long, so the window starts right after it, and an item of
// just that length gives an empty name. In the last case the window "A/B.C/D." is cut at its first
// dot.
TEST(Scanner, HeaderNameExtraction) {
  struct Case {
    const char* item;
    const char* name;
  } cases[] = {
      {"Searching ZIP: TEST.ZIP", "TEST"},
      {"Searching ZIP: ABCDEFGH.ZIP", "ABCDEFGH"},
      {"Searching ZIP: .HIDDEN.ZIP", ""},
      {"Searching ZIP: AB", "AB"},
      {"Searching ZIP: ", ""},
      {"Searc", ""},
      {"Searching ZIP: A/B.C/D.ZIP", "A/B"},
  };
  for (const Case& c : cases) EXPECT_EQ(header_name(c.item), c.name) << c.item;
}

TEST(Scanner, ErrorsOfTheFileEndTheRun) {
  FakePlatform platform;  // no listing file at all
  Runtime rt(platform);
  ScannerState state;
  EXPECT_EQ(exit_code_of([&] { scan_listing(rt, state); }), 53);
  // The blanks after the last line keep the file from being at its end, yet no item follows them,
  // so the next read fails.
  platform.files["123.123"] = "Searching ZIP: A.ZIP\r\n  ";
  platform.output.clear();
  Runtime rt2(platform);
  EXPECT_EQ(exit_code_of([&] { scan_listing(rt2, state); }), 62);
  // A's header was handled before the error: "A" and 13 blanks. What follows is not compared.
  EXPECT_EQ(platform.output.substr(0, 14), "A             ");
}

}  // namespace
}  // namespace veldor
