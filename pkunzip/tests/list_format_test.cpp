// The listing's form, line by line, for every method and every size a member
// can have: what a reader that looks only at first characters, the 10th
// character and separator pairs decides must be right.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkunzip/list_command.h"
#include "pkunzip/tests/list_test_support.h"
#include "ziplib/container/zip_methods.h"

namespace {

using ziplib::ZipArchive;
using ziplib::ZipEntry;

// Splits at CR LF pairs only, so a lone CR or LF stays inside its line. Text after the last pair
// fails the test and is left out of the result, which then also fails the callers' line counts.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "last line has no CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Strips leading blanks only. A blank line gives "", whose [0] is the terminating '\0', so the
// first-character checks below stay well defined.
std::string trimmed(const std::string& line) {
  std::size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? "" : line.substr(first);
}

// Checks the rules every section obeys and returns its member lines.
std::vector<std::string> check_section(const std::string& section, std::size_t members) {
  // Both searches must meet at the same line end. With no line end at all, npos is compared with
  // npos + 1, which is 0, so that fails too.
  EXPECT_EQ(section.find('\n'), section.find("\r\n") + 1) << "a line end without CR";
  for (std::size_t i = 0; i < section.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(section[i]);
    if (c == '\n') {
      EXPECT_EQ(section[i - 1], '\r');
    }
    if (c == '\r') {
      EXPECT_EQ(section[i + 1], '\n');
    }
    EXPECT_FALSE(c < 0x20 && c != '\r' && c != '\n') << "control byte " << int(c);
    EXPECT_NE(c, 0x7F);
    // A comma ends an item in listing_items, so one inside a line would split it and give the
    // reader a new first character.
    EXPECT_NE(c, ',');
  }
  std::vector<std::string> lines = lines_of(section);
  // Five lines surround the members: archive name, header, separator, then after the members a
  // second separator and the totals.
  EXPECT_EQ(lines.size(), members + 5);
  // The fixed indexes below would run past the end of a shorter vector.
  if (lines.size() != members + 5) return {};
  EXPECT_EQ(lines[0].compare(0, 15, "Searching ZIP: "), 0);
  const std::string header = trimmed(lines[1]);
  // decide takes '-' for a separator, 'S' for an archive line and a digit for a member, so the
  // header may start with none of them.
  EXPECT_TRUE(header[0] != '-' && header[0] != 'S' && !(header[0] >= '0' && header[0] <= '9'))
      << lines[1];
  EXPECT_EQ(trimmed(lines[2])[0], '-');
  EXPECT_EQ(trimmed(lines[members + 3])[0], '-');
  const std::string totals = trimmed(lines[members + 4]);
  EXPECT_TRUE(totals[0] != '-' && totals[0] != 'S' && totals[0] != '"');
  // A totals line may start with a digit only if its 10th character is a blank, because decide
  // skips such an item.
  EXPECT_TRUE(!(totals[0] >= '0' && totals[0] <= '9') || (totals.size() >= 10 && totals[9] == ' '))
      << lines.back();
  std::vector<std::string> member_lines(lines.begin() + 3, lines.begin() + 3 + members);
  // The column is taken from the untrimmed header, so it is compared with untrimmed member lines
  // too.
  const std::size_t method_column = lines[1].find("Method");
  for (const std::string& line : member_lines) {
    const std::string item = trimmed(line);
    EXPECT_TRUE(item[0] >= '0' && item[0] <= '9') << line;
    EXPECT_GE(item.size(), 10u) << line;
    if (item.size() < 10) continue;
    // A blank here would make decide skip the member, and an imploded one would go unnoticed.
    EXPECT_NE(item[9], ' ') << line;
    EXPECT_NE(item[0], '"');
    EXPECT_NE(line[method_column], ' ') << "method column moved: " << line;
    EXPECT_EQ(line[method_column - 1], ' ') << line;
  }
  return member_lines;
}

TEST(ListFormat, EveryMethodAndSizeKeepsTheLineRules) {
  // The values sit on both sides of the limits: nine, ten and eleven digits, 32 bits, and the 20
  // digits of the largest 64-bit number. Ten digits matter because the reader tests the 10th
  // character.
  const std::uint64_t sizes[] = {0,
                                 1,
                                 9,
                                 10,
                                 99,
                                 123456789,
                                 999999999,
                                 1000000000,
                                 4294967295u,
                                 4294967296ull,
                                 9999999999ull,
                                 10000000000ull,
                                 ~0ull - 1,
                                 ~0ull};
  std::vector<unsigned> methods;
  for (unsigned m = 0; m <= 21; ++m) methods.push_back(m);
  for (unsigned m : {93u, 95u, 96u, 97u, 98u, 99u, 1000u, 65535u}) methods.push_back(m);
  for (unsigned method : methods) {
    ZipArchive archive;
    for (std::uint64_t length : sizes) {
      // Compressed size is zero, equal to the length, or its complement. For length 0 the
      // complement is the 64-bit maximum, so a member far larger than its original is listed too.
      // The true sum of the sizes does not fit in 64 bits.
      for (std::uint64_t size : {std::uint64_t{0}, length, std::uint64_t{~0ull - length}}) {
        ZipEntry e;
        e.method = static_cast<std::uint16_t>(method);
        e.uncompressed_size = length;
        e.compressed_size = size;
        // Odd lengths are marked encrypted, so lines with and without the mark go through the same
        // checks.
        e.flags = (length & 1) ? ziplib::kFlagEncrypted : 0;
        e.dos_date = static_cast<std::uint16_t>(length);  // any bits, valid or not
        e.dos_time = static_cast<std::uint16_t>(~length);
        e.crc32 = static_cast<std::uint32_t>(length * 2654435761u);
        e.name = "N" + std::to_string(length);
        archive.entries.push_back(e);
      }
    }
    std::string section;
    pkunzip::append_listing(&section, "ARCHIVE.ZIP", archive);
    SCOPED_TRACE("method " + std::to_string(method));
    std::vector<std::string> members = check_section(section, archive.entries.size());
    // The names are "N" and digits, so the word can come only from the method column.
    for (const std::string& line : members)
      EXPECT_EQ(line.find("Implode") != std::string::npos, method == 6) << line;
    list_test::Decision d = list_test::decide(section);
    // Eight characters after "Searching ZIP: " give "ARCHIVE.", which is cut at the dot.
    EXPECT_EQ(d.shown, std::vector<std::string>{"ARCHIVE"});
    EXPECT_EQ(d.candidates,
              method == 6 ? std::vector<std::string>{} : std::vector<std::string>{"ARCHIVE"});
  }
}

TEST(ListFormat, ColumnsShowTheEntry) {
  ZipArchive archive;
  ZipEntry e;
  e.method = ziplib::kMethodDeflate;
  e.uncompressed_size = 1000;
  e.compressed_size = 250;
  // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below. The time
  // holds hours, minutes and two-second units, so 26 means 52 seconds, which the listing does not
  // show.
  e.dos_date = static_cast<std::uint16_t>(((2012 - 1980) << 9) | (9 << 5) | 19);
  e.dos_time = static_cast<std::uint16_t>((14 << 11) | (21 << 5) | 26);
  e.crc32 = 0x5ce2f707;
  e.name = "DIR/TEST.ANS";
  archive.entries.push_back(e);
  // The first entry was pushed as a copy, so e can be changed and reused; sizes, date and CRC
  // carry over.
  e.flags = ziplib::kFlagEncrypted;
  e.name = "SECRET.TXT";
  e.method = 0;
  archive.entries.push_back(e);
  std::string section;
  pkunzip::append_listing(&section, "T.ZIP", archive);
  std::vector<std::string> lines = lines_of(section);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(
      trimmed(lines[3]),
      "0000001000  Deflate           250    75%  09-19-2012  14:21  5ce2f707    DIR/TEST.ANS");
  // The star marks the encrypted member. The 75% comes from the sizes, (1000 - 250) / 1000, even
  // though the method is Stored.
  EXPECT_EQ(trimmed(lines[4]),
            "0000001000  Stored            250    75%  09-19-2012  14:21  5ce2f707  * SECRET.TXT");
  EXPECT_EQ(
      trimmed(lines[6]),
      "Total           2000                    500    75%                                 2 files");
}

TEST(ListFormat, TextFromTheArchiveIsSanitized) {
  struct Case {
    std::string in;
    bool starts_line;
    std::string out;
  } cases[] = {
      {"plain.txt", false, "plain.txt"},
      {"a,b,c", false, "a?b?c"},
      {std::string("cr\rlf\nnul\0tab\tz\x1a"
                   "del\x7f",
                   20),
       false, "cr?lf?nul?tab?z?del?"},
      {"\"quoted\"", true, "?quoted\""},
      {"\"quoted\"", false, "\"quoted\""},
      {"caf\xc3\xa9 \x81", false, "caf\xc3\xa9 \x81"},  // bytes from 0x80 up stay
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pkunzip::sanitize(c.in, c.starts_line), c.out) << c.in;
  EXPECT_EQ(pkunzip::sanitize(std::string(5000, 'x'), false), std::string(4096, 'x') + "...");
  // A long name of two-byte characters is cut between two of them.
  std::string umlauts;
  for (int i = 0; i < 3000; ++i) umlauts += "\xC3\x84";
  EXPECT_EQ(pkunzip::sanitize("x" + umlauts, false), "x" + umlauts.substr(0, 4094) + "...");

  // A name that tries to end its line and start a separator and a header.
  ZipArchive archive;
  ZipEntry e;
  e.name = "evil\r\n----------\r\nSearching ZIP: OTHER.ZIP\r\n1234567890 Implode,0123456789";
  archive.entries.push_back(e);
  std::string section;
  pkunzip::append_listing(&section, "A,B\r\n-.ZIP", archive);
  check_section(section, 1);
  list_test::Decision d = list_test::decide(section);
  EXPECT_EQ(d.shown, std::vector<std::string>{"A?B?"
                                              "?-"});
  // The word in the name is broken up: only the method column may mark a
  // member as imploded, so this Stored member's archive needs recompression.
  EXPECT_EQ(section.find("Implode,"), std::string::npos);
  EXPECT_EQ(d.candidates, std::vector<std::string>{"A?B?"
                                                   "?-"});
}

// The reader searches the whole member line for "Implode", name included, so the listing replaces
// the final e of each such word in a name with '?'.
TEST(ListFormat, OnlyTheMethodColumnMarksAMemberAsImploded) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Implode.doc", "Implod?.doc"},
      {"ImplodeImplode", "Implod?Implod?"},
      {"xImploded.txt", "xImplod?d.txt"},
      {"implode.txt", "implode.txt"},  // other letter cases never count
      {"IMPLODE.TXT", "IMPLODE.TXT"},
      {"Implod", "Implod"},
  };
  // Each name is listed as method 8 and then as method 6; the decision must follow the method
  // whatever the name holds.
  for (const Case& c : cases) {
    EXPECT_EQ(pkunzip::member_name_for_listing(c.name), c.shown) << c.name;
    ZipArchive archive;
    ZipEntry e;
    e.method = 8;
    e.name = c.name;
    archive.entries.push_back(e);
    std::string section;
    pkunzip::append_listing(&section, "NAMES.ZIP", archive);
    EXPECT_EQ(list_test::decide(section).candidates, std::vector<std::string>{"NAMES"}) << c.name;
    e.method = 6;
    // The archive holds a copy of e, so the changed method has to be written back.
    archive.entries[0] = e;
    // append_listing adds to the string. Without this, the first listing would still make NAMES a
    // candidate.
    section.clear();
    pkunzip::append_listing(&section, "NAMES.ZIP", archive);
    EXPECT_TRUE(list_test::decide(section).candidates.empty()) << c.name;
  }
}

// An Info-ZIP Unicode Path block (0x7075) naming the member `name`, tied to
// the header name `tied_to` by its CRC-32.
std::vector<std::uint8_t> unicode_path_block(const std::string& tied_to, const std::string& name) {
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(tied_to.data()), static_cast<uInt>(tied_to.size())));
  std::size_t size = 5 + name.size();
  std::vector<std::uint8_t> b = {0x75, 0x70, static_cast<std::uint8_t>(size & 0xFF),
                                 static_cast<std::uint8_t>(size >> 8), 1};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// The name a member line shows is the one testing and extraction use: the
// Unicode Path block's when it still belongs to the header's name, the
// header's name (code page 437 read as such) otherwise; and a hostile one is
// made safe as any name is.
TEST(ListFormat, TheNameShownIsTheMembersOneName) {
  struct Case {
    std::string raw;
    std::uint16_t flags;
    std::vector<std::uint8_t> extra;
    std::string shown;
  } cases[] = {
      {"readme.txt", 0, unicode_path_block("readme.txt", "evil.sh"), "evil.sh"},
      {"CAFE.TXT", 0, unicode_path_block("CAFE.TXT", "caf\xC3\xA9.txt"), "caf\xC3\xA9.txt"},
      // Stale (made for another name), not UTF-8, or behind a flagged name:
      // the header's name.
      {"other.txt", 0, unicode_path_block("renamed.txt", "wrong.txt"), "other.txt"},
      {"bad.txt", 0, unicode_path_block("bad.txt", "bad\xFF"), "bad.txt"},
      {"flagged.txt", 0x800, unicode_path_block("flagged.txt", "evil.sh"), "flagged.txt"},
      {"\x8ERGER.TXT", 0, {}, "\xC3\x84RGER.TXT"},  // code page 437
      {"caf\xC3\xA9", 0x800, {}, "caf\xC3\xA9"},
      {"bad\xFF", 0x800, {}, "bad\xC2\xA0"},  // not UTF-8: shown as code page 437
      // The block's name is made safe like the header's.
      {"x.txt", 0,
       unicode_path_block("x.txt",
                          "a\r\n----------\r\nSearching ZIP: OTHER.ZIP\r\n1234567890 "
                          "Implode,0123456789"),
       "a?\?----------?\?Searching ZIP: OTHER.ZIP?\?1234567890 Implod?\?0123456789"},
  };
  ZipArchive archive;
  for (const Case& c : cases) {
    ZipEntry e;
    e.method = ziplib::kMethodDeflate;
    e.name = c.raw;
    e.flags = c.flags;
    e.extra = c.extra;
    archive.entries.push_back(e);
  }
  std::string section;
  pkunzip::append_listing(&section, "NAMES.ZIP", archive);
  std::vector<std::string> lines = check_section(section, std::size(cases));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& want = cases[i].shown;
    EXPECT_GE(lines[i].size(), want.size() + 2);
    EXPECT_EQ(lines[i].substr(lines[i].size() - want.size() - 2), "  " + want) << lines[i];
  }
  // Only the header names' archive: every member is deflated.
  EXPECT_EQ(list_test::decide(section).candidates, std::vector<std::string>{"NAMES"});
}

// With no members the two separators follow each other, so the reader completes the pair without
// seeing "Implode" and picks the archive.
TEST(ListFormat, EmptyArchiveIsAPairOfSeparators) {
  ZipArchive archive;
  std::string section;
  pkunzip::append_listing(&section, "EMPTY.ZIP", archive);
  check_section(section, 0);
  EXPECT_NE(section.find("0 files"), std::string::npos);
  EXPECT_EQ(list_test::decide(section).candidates, std::vector<std::string>{"EMPTY"});
}

}  // namespace
