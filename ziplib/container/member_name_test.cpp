#include "ziplib/container/member_name.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ziplib/container/archive_writer.h"
#include "ziplib/container/zip_format.h"

namespace ziplib {
namespace {

// A Unicode Path block (0x7075) naming the member `name`, tied to the
// header name `tied_to` by its CRC-32.
std::vector<std::uint8_t> unicode_path(const std::string& tied_to, const std::string& name) {
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(tied_to.data()), static_cast<uInt>(tied_to.size())));
  std::vector<std::uint8_t> b;
  put16(b, kExtraUnicodePath);
  put16(b, 5 + name.size());
  b.push_back(1);
  put32(b, crc);
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// "é" in UTF-8, which in code page 437 is "├⌐".
const std::string kE = "\xC3\xA9";
const std::string kEAsDos = "\xE2\x94\x9C\xE2\x8C\x90";

struct NameCase {
  const char* what;
  std::uint16_t made_by;
  bool utf8_flag;
  std::string raw;
  std::vector<std::uint8_t> extra;
  std::string name;
  bool ok = true;
};

TEST(MemberName, TheSystemItWasMadeOnSaysHowToReadANameWithoutTheFlag) {
  const std::string german =
      "gr\xC3\xBC\xC3\x9F"
      "e-\xC3\xB1"
      "and\xC3\xBA.txt";                                                    // grüße-ñandú
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語
  const NameCase cases[] = {
      // The DOS code page's systems: every byte is a character of code
      // page 437, also where the bytes happen to be valid UTF-8.
      {"old PKZIP, made by 0", 0x0000, false, "\x8ERGER.TXT", {}, "\xC3\x84RGER.TXT"},
      {"MS-DOS", 0x0014, false, kE + ".TXT", {}, kEAsDos + ".TXT"},
      {"OS/2 HPFS", 0x0614, false, kE, {}, kEAsDos},
      {"Windows NTFS", 0x0A3F, false, kE, {}, kEAsDos},
      {"VFAT", 0x0E14, false, kE, {}, kEAsDos},
      {"MS-DOS, not UTF-8",
       0x0014,
       false,
       "\x82"
       "CRIT.TXT",
       {},
       "\xC3\xA9"
       "CRIT.TXT"},
      // Elsewhere, UTF-8 when it is.
      {"Unix (Info-ZIP zip)", 0x031E, false, german, {}, german},
      {"Unix, three-byte characters", 0x031E, false, japanese, {}, japanese},
      {"OS X", 0x1315, false, "\xE4\xB8\x96\xE7\x95\x8C", {}, "\xE4\xB8\x96\xE7\x95\x8C"},
      {"Amiga", 0x0114, false, kE, {}, kE},
      {"MVS", 0x0B14, false, kE, {}, kE},
      {"an unused number", 0xFF14, false, kE, {}, kE},
      {"Unix, ASCII", 0x0300, false, "docs/README", {}, "docs/README"},
      {"Unix, empty", 0x0300, false, "", {}, ""},
      // ... and code page 437 when it is not: the bytes of another locale
      // (GBK's 中文) or a DOS name that went through Unix.
      {"Unix, GBK bytes",
       0x0300,
       false,
       "\xD6\xD0\xCE\xC4",
       {},
       "\xE2\x95\x93\xE2\x95\xA8\xE2\x95\xAC\xE2\x94\x80"},  // ╓╨╬─
      {"Unix, code page 437 bytes", 0x031E, false, "\x8ERGER.TXT", {}, "\xC3\x84RGER.TXT"},
      {"OS X, cut UTF-8", 0x1315, false, "ab\xC3", {}, "ab\xE2\x94\x9C"},
      // The flag says UTF-8 on every system, and a flagged name that is not
      // is no name (shown as code page 437).
      {"flagged, MS-DOS", 0x0014, true, kE, {}, kE},
      {"flagged, NTFS", 0x0A3F, true, kE, {}, kE},
      {"flagged, Unix", 0x031E, true, kE, {}, kE},
      {"flagged, not UTF-8, MS-DOS",
       0x0014,
       true,
       "\x82"
       "CRIT.TXT",
       {},
       "\xC3\xA9"
       "CRIT.TXT",
       false},
      {"flagged, not UTF-8, Unix", 0x031E, true, "bad\xFF", {}, "bad\xC2\xA0", false},
      // The Unicode Path block wins on every system while it belongs to the
      // header's name; a stale one leaves the header's name as the rule reads it.
      {"Unicode Path, MS-DOS", 0x0014, false, "CAFE.TXT", unicode_path("CAFE.TXT", "caf" + kE),
       "caf" + kE},
      {"Unicode Path, Unix", 0x031E, false, kE, unicode_path(kE, "other.txt"), "other.txt"},
      {"stale Unicode Path, MS-DOS", 0x0014, false, kE, unicode_path("x", "other.txt"), kEAsDos},
      {"stale Unicode Path, Unix", 0x031E, false, kE, unicode_path("x", "other.txt"), kE},
      {"Unicode Path behind a flagged name", 0x0014, true, kE, unicode_path(kE, "other.txt"), kE},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemberName n = member_name(c.raw, c.utf8_flag, c.made_by, c.extra);
    EXPECT_EQ(n.text, c.name);
    EXPECT_EQ(n.ok, c.ok);
    EXPECT_EQ(n.reason.find("UTF-8") != std::string::npos, !c.ok) << n.reason;
  }
}

// Only the high byte counts, and only 0, 6, 10 and 14 mean the DOS code page.
TEST(MemberName, OnlyTheDosCodePageSystemsReadUtf8BytesAsCodePage437) {
  for (unsigned host = 0; host < 256; ++host) {
    const bool dos = host == 0 || host == 6 || host == 10 || host == 14;
    for (unsigned version : {0u, 20u, 63u, 255u}) {
      const auto made_by = static_cast<std::uint16_t>(host << 8 | version);
      SCOPED_TRACE("made by " + std::to_string(made_by));
      EXPECT_EQ(names_in_dos_code_page(made_by), dos);
      EXPECT_EQ(member_name(kE, false, made_by, {}).text, dos ? kEAsDos : kE);
    }
  }
}

// The central directory's entry and the writer's carry the same fields: the
// name of either is read by the same rule, with its central extra field.
TEST(MemberName, EntriesOfTheReaderAndTheWriterAreNamedAlike) {
  ZipEntry read;
  read.version_made_by = kHostUnix << 8 | 30;
  read.name = kE + "\n.txt";
  WriterEntry written;
  static_cast<MemberFields&>(written) = read;
  EXPECT_EQ(member_name(read).text, kE + "\n.txt");
  EXPECT_EQ(printable_member_name(read), kE + "?.txt");
  EXPECT_EQ(printable_member_name(written, written.central_extra), kE + "?.txt");
  read.extra = unicode_path(read.name, "u.txt");
  written.central_extra = read.extra;
  EXPECT_EQ(printable_member_name(read), "u.txt");
  EXPECT_EQ(printable_member_name(written, written.central_extra), "u.txt");
  read.version_made_by = written.version_made_by = kHostNtfs << 8 | 63;
  read.extra.clear();
  written.central_extra.clear();
  EXPECT_EQ(printable_member_name(read), kEAsDos + "?.txt");
  EXPECT_EQ(printable_member_name(written, written.central_extra), kEAsDos + "?.txt");
}

}  // namespace
}  // namespace ziplib
