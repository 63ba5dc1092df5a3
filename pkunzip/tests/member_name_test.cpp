// One name per member: the listing (-v), testing (-t) and its messages,
// extraction and its messages, and -i and -x all take a member's name from
// the same place, the Info-ZIP Unicode Path block (0x7075) when it still
// belongs to the header's name, the header's name otherwise.
#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// A Unicode Path block naming the member `name`, tied to the header name
// `tied_to` by its CRC-32.
std::string unicode_path_block(const std::string& tied_to, const std::string& name) {
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(tied_to.data()), static_cast<uInt>(tied_to.size())));
  std::size_t size = 5 + name.size();
  std::string b = "\x75\x70";
  b += static_cast<char>(size & 0xFF);
  b += static_cast<char>(size >> 8);
  b += '\x01';
  for (int i = 0; i < 4; ++i) b += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return b + name;
}

// The names on the listing's member lines, in order.
std::vector<std::string> listed(const std::string& out) {
  static const std::regex member(
      R"(^ *[0-9]{10,} +\S+ +[0-9]+ +-?[0-9]+% +\S+ +\S+ +[0-9a-f]{8}  [ *] (.*)\r$)");
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, member)) names.push_back(m[1]);
  return names;
}

const std::string kDos =
    "\x8E"
    "RGER.TXT";                                    // ÄRGER.TXT in code page 437
const std::string kDosShown = "\xC3\x84RGER.TXT";  // as UTF-8

TEST(MemberNames, TheListingTestingExtractionAndPatternsAgree) {
  TempDir tmp;
  write_crafted_zip(
      tmp.path() / "NAMES.ZIP",
      {
          {"readme.txt", "unicode", 0, 0, unicode_path_block("readme.txt", "evil.sh")},
          // Made for another header name: stale, not the name.
          {"other.txt", "stale", 0, 0, unicode_path_block("renamed.txt", "wrong.txt")},
          {kDos, "dos"},
          // A method pkunzip cannot decode: its failure names it too.
          {"bad.bin", "xx", 0, 0, unicode_path_block("bad.bin", "odd.bin"), 99},
      });
  const std::vector<std::string> names = {"evil.sh", "other.txt", kDosShown, "odd.bin"};

  RunResult v = pkunzip({"-v", "NAMES"}, tmp.path());
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(listed(v.out), names) << v.out;

  RunResult t = pkunzip({"-t", "NAMES"}, tmp.path());
  EXPECT_EQ(t.exit_code, 81) << t.out << t.err;  // the member of method 99
  EXPECT_EQ(tested(t.out), names) << t.out;
  EXPECT_FALSE(contains(t.out + t.err, "readme.txt")) << t.out << t.err;
  EXPECT_FALSE(contains(t.out + t.err, "bad.bin")) << t.out << t.err;

  RunResult x = pkunzip({"-d", "out", "NAMES"}, tmp.path());
  EXPECT_EQ(x.exit_code, 81) << x.out << x.err;
  EXPECT_EQ(tree(tmp.path() / "out"),
            (std::vector<std::string>{"evil.sh", "other.txt", kDosShown}));
  EXPECT_EQ(read_file(tmp.path() / "out/evil.sh"), "unicode");
  EXPECT_TRUE(contains(x.err, "NAMES.ZIP: odd.bin: ")) << x.err;
  EXPECT_FALSE(contains(x.out + x.err, "readme.txt")) << x.out << x.err;
  EXPECT_FALSE(contains(x.out + x.err, "bad.bin")) << x.out << x.err;

  // -i and -x match the same names, and only those.
  struct Case {
    std::vector<std::string> picks;
    std::vector<std::string> members;
  } cases[] = {
      {{"-i", "evil.sh"}, {"evil.sh"}},
      {{"-i", "*.txt"}, {"other.txt", kDosShown}},
      {{"-x", "evil.*", "-x", "*.bin"}, {"other.txt", kDosShown}},
      {{"-i", kDosShown}, {kDosShown}},
      {{"-i", "readme.txt"}, {}},
      {{"-i", "wrong.txt"}, {}},
      {{"-i", "bad.bin"}, {}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.picks) what += a + " ";
    SCOPED_TRACE(what);
    std::vector<std::string> args = {"-t"};
    args.insert(args.end(), c.picks.begin(), c.picks.end());
    args.push_back("NAMES");
    RunResult r = pkunzip(args, tmp.path());
    EXPECT_EQ(tested(r.out), c.members) << r.out;
    if (c.members.empty()) {
      EXPECT_EQ(r.exit_code, 11);
      EXPECT_TRUE(contains(r.err, "no member matches -i " + c.picks[1])) << r.err;
    }
  }
  RunResult cat = pkunzip({"-c", "-i", "evil.sh", "NAMES"}, tmp.path());
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_EQ(cat.out, "unicode");
}

}  // namespace
}  // namespace pkunzip_test
