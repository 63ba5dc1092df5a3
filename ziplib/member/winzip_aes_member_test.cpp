// WinZip AES members end to end through the member reader: archives made
// by 7-Zip and by winzip_aes_zip.py (Python's `cryptography`), every
// strength and inner method, and damage of every byte that matters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "ziplib/container/central_directory.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/member/member_reader.h"
#include "ziplib/member/member_test_support.h"

namespace ziplib {
namespace {

using testing::read_file;
using testing::run;
using testing::run_output;
using testing::sample_data;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

// Checks that the member reader turns AES-encrypted zip members into the right bytes, and that it
// names the right failure when the password, the headers or the data are wrong. The tests get an
// archive from an external tool or a fixture folder, load it into memory, and pass it to
// decode_all, which reads the directory and then each member, giving one Decoded per entry. The
// damage tests share small_aes_archive, whose fixed salt makes the derived keys repeatable, and
// layout_of, which tells them which bytes to patch. Tests whose tools, Python package or fixtures
// are absent are skipped, not failed.
struct Decoded {
  std::string name;
  MemberResult result;
  std::vector<std::uint8_t> bytes;
};

// An unreadable directory and an archive without entries both give an empty vector. Callers
// therefore check the size before they index or loop, or pass `error` to tell the two apart.
std::vector<Decoded> decode_all(const std::vector<std::uint8_t>& archive_bytes,
                                std::optional<std::string> password, std::string* error = nullptr) {
  std::vector<Decoded> out;
  MemoryRandomAccess file(archive_bytes);
  DirectoryResult dir = read_central_directory(file);
  if (error) *error = dir.error;
  if (!dir.ok()) return out;
  MemberOptions options;
  options.password = std::move(password);
  for (const ZipEntry& entry : dir.archive.entries) {
    VectorSink sink;
    MemberResult r = read_member(file, dir.archive, entry, sink, options);
    // The bytes are kept whatever the status, so a test can also check that a refused member let
    // nothing out. Results follow directory order, so index i here matches entries[i] of a
    // directory read separately.
    out.push_back({entry.name, r, std::move(sink.bytes)});
  }
  return out;
}

// The bytes `7zz x` makes of one member.
std::vector<std::uint8_t> seven_zip_extract(const std::string& archive, const std::string& member,
                                            const std::string& password) {
  // Starts at a failing value: run_output can return before it sets the status, when no pipe could
  // be opened, and that must not look like success.
  int status = -1;
  std::vector<std::uint8_t> out =
      run_output("7zz x -so -p" + shell_quote(password) + " " + shell_quote(archive) + " " +
                     shell_quote(member) + " 2>/dev/null",
                 &status);
  // EXPECT, since googletest's ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_EQ(status, 0) << "7zz x " << archive << " " << member;
  return out;
}

// Joined by the compiler from two adjacent literals, so the macro has to expand to a string
// literal.
const std::string kScript = ZIPLIB_TEST_SUPPORT_DIR "/winzip_aes_zip.py";

// A macro, not a function, because GTEST_SKIP returns from the function it stands in; it has to be
// used directly in a test body.
#define REQUIRE_PYTHON_CRYPTOGRAPHY()                                                       \
  do {                                                                                      \
    if (run("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") != 0)                  \
      GTEST_SKIP() << "/usr/bin/python3 with the cryptography package is needed (Debian's " \
                      "python3-cryptography)";                                              \
  } while (0)

// Encrypts every member of `plain_archive` into `out` with the script.
void encrypt_with_python(const std::string& plain_archive, const std::string& out,
                         const std::string& options) {
  // `options` goes in unquoted because it carries several arguments. The ASSERT leaves just this
  // helper: the calling test runs on, and its own checks on the archive must stop it.
  ASSERT_EQ(run("/usr/bin/python3 " + shell_quote(kScript) + " " + options + " " +
                shell_quote(plain_archive) + " " + shell_quote(out)),
            0);
}

// A fixed salt (AES-256's 16 bytes: 00 01 ... 0f) and, for it, a wrong
// password whose verifier is that of "secret": found once by trying
// "wrong0", "wrong1", ... (1 in 65536 passes the verifier).
constexpr const char* kSalt256 = "000102030405060708090a0b0c0d0e0f";
// Tied to kSalt256, the password "secret" and 256-bit keys together. If one of them changes, the
// verifiers no longer agree, and the MAC test would see wrong_password instead of aes_auth_failed;
// a new twin must then be searched for.
constexpr const char* kVerifierTwin = "wrong36781";

// Makes 3 strengths times 5 methods, 15 archives of three members each. Decoded bytes are compared
// both with the source data and with what 7zz extracts, so an error in either reference shows up
// too.
TEST(WinZipAes, SevenZipArchivesOfEveryStrengthAndMethodDecodeAsSevenZipDoes) {
  ZIPLIB_REQUIRE_TOOL("7zz");
  TempDir dir;
  const std::map<std::string, std::vector<std::uint8_t>> files = {
      {"empty", {}}, {"one", {'x'}}, {"mega", sample_data(1 << 20, 7)}};
  // The inputs get a folder of their own, and the archives are written beside it, outside the
  // folder being packed.
  std::filesystem::create_directories(dir.path() / "in");
  for (const auto& [name, data] : files) write_file(dir / ("in/" + name), data);
  struct Method {
    const char* option;
    std::uint16_t method;
  } methods[] = {{"Copy", kMethodStored},
                 {"Deflate", kMethodDeflate},
                 {"BZip2", kMethodBzip2},
                 {"LZMA", kMethodLzma},
                 {"PPMd", kMethodPpmd}};
  for (int strength : {128, 192, 256}) {
    for (const Method& m : methods) {
      std::string label = "AES" + std::to_string(strength) + "-" + m.option;
      SCOPED_TRACE(label);
      std::string archive = dir / (label + ".zip");
      // Changing into the folder first keeps the member names bare, such as "mega", so they can
      // serve as keys into `files`.
      ASSERT_EQ(run("cd " + shell_quote(dir / "in") + " && 7zz a -tzip -psecret -mem=AES" +
                    std::to_string(strength) + " -mm=" + m.option + " " + shell_quote(archive) +
                    " empty one mega >/dev/null"),
                0);
      const std::vector<std::uint8_t> bytes = read_file(archive);
      // The directory is read here as well because Decoded does not carry the entry's AES field or
      // its method.
      MemoryRandomAccess file(bytes);
      DirectoryResult directory = read_central_directory(file);
      ASSERT_TRUE(directory.ok()) << directory.error;
      std::vector<Decoded> decoded = decode_all(bytes, "secret");
      ASSERT_EQ(decoded.size(), 3u);
      for (std::size_t i = 0; i < decoded.size(); ++i) {
        const Decoded& d = decoded[i];
        const ZipEntry& entry = directory.archive.entries[i];
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(entry.aes.has_value()) << entry.aes_problem;
        // Maps key bits to the strength code: 128 / 64 - 1 = 1, 192 gives 2 and 256 gives 3.
        EXPECT_EQ(entry.aes->strength, strength / 64 - 1);
        // The requested method is demanded of the large member alone; for the empty and one-byte
        // members the test accepts whatever method the entry states.
        if (d.name == "mega") {
          EXPECT_EQ(entry.compression_method(), m.method);
        }
        // Asks about the entry's own method, not m.method, since a small member in the PPMd
        // archive may use another one. The other branch expects the PPMd message word for word, so
        // PPMd has to be the one method here that the reader lacks.
        if (method_supported(entry.compression_method())) {
          EXPECT_TRUE(d.result.ok()) << d.result.message;
          EXPECT_TRUE(d.bytes == files.at(d.name));
          EXPECT_TRUE(d.bytes == seven_zip_extract(archive, d.name, "secret"));
        } else {
          EXPECT_EQ(d.result.status, MemberStatus::unsupported_method);
          EXPECT_EQ(d.result.message, "unsupported method 98 (PPMd) under AES");
          EXPECT_TRUE(d.bytes.empty());
        }
      }
      // Differs from the real password in the case of one letter.
      for (const Decoded& d : decode_all(read_file(archive), "Secret")) {
        // The condition groups as (supported || not mega) ? wrong_password : unsupported_method.
        // For "mega" under PPMd the unsupported method must be reported even though the password
        // is wrong too; the small members of that archive must still report the password.
        EXPECT_EQ(d.result.status, method_supported(m.method) || d.name != "mega"
                                       ? MemberStatus::wrong_password
                                       : MemberStatus::unsupported_method)
            << d.name;
        EXPECT_TRUE(d.bytes.empty());
      }
      // Without a password, "mega" under PPMd is passed over, so which of its two problems is
      // reported first is left open here.
      for (const Decoded& d : decode_all(read_file(archive), std::nullopt))
        if (method_supported(m.method) || d.name != "mega") {
          EXPECT_EQ(d.result.status, MemberStatus::password_needed) << d.name;
        }
    }
  }
}

// No plain copies of these members are at hand, so 7zz's output is the sole reference for the
// bytes.
TEST(WinZipAes, FixturesOfOtherWritersDecodeAsSevenZipDoes) {
  ZIPLIB_REQUIRE_FIXTURES();
  ZIPLIB_REQUIRE_TOOL("7zz");
  struct Case {
    const char* archive;
    const char* password;
  } cases[] = {
      {"zip-rs/aes_archive.zip", "helloworld"},
      {"defacto2-server/"
       "\xcf\x84\xce\xb5\xcf\x87\xcf\x84\xc6\x92\xce\xb9\xe2\x84\x93\xce\xb5.encrypted.zip",
       "password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::string path = testing::fixtures_dir() + "/" + c.archive;
    std::vector<Decoded> decoded = decode_all(read_file(path), c.password);
    // Without this, an archive that could not be read would give an empty vector, and the loops
    // below would pass without checking anything.
    ASSERT_FALSE(decoded.empty());
    for (const Decoded& d : decoded) {
      EXPECT_TRUE(d.result.ok()) << d.name << ": " << d.result.message;
      EXPECT_TRUE(d.bytes == seven_zip_extract(path, d.name, c.password)) << d.name;
    }
    // The salts are stored in the fixtures, so whether this password passes the short verifier
    // cannot change from run to run.
    for (const Decoded& d : decode_all(read_file(path), "not the password"))
      EXPECT_EQ(d.result.status, MemberStatus::wrong_password) << d.name;
  }
}

// PKZIP's Implode under AE-1, which 7-Zip does not write: the encryption by
// the script, the CRC-32 kept and checked.
TEST(WinZipAes, ImplodedAe1MemberDecodesAndItsCrcIsChecked) {
  ZIPLIB_REQUIRE_FIXTURES();
  REQUIRE_PYTHON_CRYPTOGRAPHY();
  TempDir dir;
  const std::string plain = testing::fixtures_dir() + "/commons-compress/lorem-ipsum-implode.zip";
  // The reference comes from the same reader on the unencrypted archive, so this test judges the
  // AES layer and the CRC check, not Implode itself.
  std::vector<Decoded> expected = decode_all(read_file(plain), std::nullopt);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_TRUE(expected[0].result.ok());
  for (int strength : {1, 2, 3}) {
    SCOPED_TRACE(strength);
    std::string archive = dir / ("ae1-" + std::to_string(strength) + ".zip");
    encrypt_with_python(plain, archive, "--version 1 --strength " + std::to_string(strength));
    std::vector<std::uint8_t> bytes = read_file(archive);
    MemoryRandomAccess file(bytes);
    DirectoryResult directory = read_central_directory(file);
    ASSERT_TRUE(directory.ok()) << directory.error;
    const ZipEntry& entry = directory.archive.entries.at(0);
    ASSERT_TRUE(entry.aes.has_value());
    EXPECT_EQ(entry.aes->version, kAesVersion1);
    EXPECT_EQ(entry.compression_method(), kMethodImplode);
    std::vector<Decoded> decoded = decode_all(bytes, "secret");
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0].result.ok()) << decoded[0].result.message;
    EXPECT_TRUE(decoded[0].bytes == expected[0].bytes);

    // A CRC-32 that differs from the data's, in both headers: the MAC is
    // good, so only AE-1's CRC check can tell.
    std::uint32_t crc = entry.crc32 ^ 1;
    // Offset 14 is the CRC-32 in a local header, here that of a member starting at byte 0; 16 is
    // its place in a central header. Both get the same value, so a disagreement between the
    // headers cannot be what fails.
    for (std::uint64_t at : {std::uint64_t{14}, entry.central_header_offset + 16}) {
      // Zip fields are little-endian: 0x11223344 is stored as 44 33 22 11.
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    decoded = decode_all(bytes, "secret");
    EXPECT_EQ(decoded.at(0).result.status, MemberStatus::crc_mismatch);
  }
}

// The small AE-2 archive the damage tests work on: one Deflate member made
// by Info-ZIP zip, encrypted by the script under a fixed salt.
std::vector<std::uint8_t> small_aes_archive(const TempDir& dir, int version) {
  std::filesystem::create_directories(dir.path() / "in");
  write_file(dir / "in/words.txt", sample_data(600, 5));
  std::string plain = dir / "plain.zip", archive = dir / "aes.zip";
  // The -X option keeps Info-ZIP from adding its own extra fields, which can differ in length
  // between the local and central headers. layout_of relies on the two lengths being equal.
  EXPECT_EQ(
      run("cd " + shell_quote(dir / "in") + " && zip -q -X " + shell_quote(plain) + " words.txt"),
      0);
  encrypt_with_python(plain, archive,
                      "--version " + std::to_string(version) + " --salt " + kSalt256);
  return read_file(archive);
}

// Where the parts of the one member lie.
struct Layout {
  std::size_t local_extra = 0, data = 0, data_size = 0, central_extra = 0;
};
// Holds for an archive whose first member starts at byte 0 and whose local extra data is as long
// as the central one, because the length is taken from the directory entry.
Layout layout_of(const std::vector<std::uint8_t>& bytes) {
  MemoryRandomAccess file(bytes);
  DirectoryResult directory = read_central_directory(file);
  EXPECT_TRUE(directory.ok()) << directory.error;
  const ZipEntry& e = directory.archive.entries.at(0);
  Layout l;
  // A local header has 30 fixed bytes before the name and a central header 46. For "words.txt", 9
  // characters, the local extra data starts at 39; with just the 11-byte AES block there, the
  // member's data starts at 50.
  l.local_extra = 30 + e.name.size();
  l.data = l.local_extra + e.extra.size();
  l.data_size = static_cast<std::size_t>(e.compressed_size);
  l.central_extra = static_cast<std::size_t>(e.central_header_offset) + 46 + e.name.size();
  return l;
}

// Changes one byte at a time, so a damaged field disagrees with its intact copy in the other
// header. Which status each byte gives is not fixed; it must fail with a message, and the tally at
// the end shows that the different checks were reached.
TEST(WinZipAes, EveryDamagedByteOfSaltVerifierDataMacAndFieldIsCaught) {
  ZIPLIB_REQUIRE_TOOL("zip");
  REQUIRE_PYTHON_CRYPTOGRAPHY();
  for (int version : {1, 2}) {
    SCOPED_TRACE("AE-" + std::to_string(version));
    TempDir dir;
    const std::vector<std::uint8_t> good = small_aes_archive(dir, version);
    const std::vector<std::uint8_t> plain = sample_data(600, 5);
    std::vector<Decoded> decoded = decode_all(good, "secret");
    ASSERT_EQ(decoded.size(), 1u);
    ASSERT_TRUE(decoded[0].result.ok()) << decoded[0].result.message;
    ASSERT_TRUE(decoded[0].bytes == plain);

    const Layout l = layout_of(good);
    // Salt, verifier, data and MAC; both copies of the 0x9901 field (its
    // head as well).
    std::vector<std::size_t> positions;
    // The compressed size covers salt, verifier, encrypted data and MAC, so this one range takes
    // in all four.
    for (std::size_t i = 0; i < l.data_size; ++i) positions.push_back(l.data + i);
    // The 4 extra bytes are the block's head: a 2-byte id and a 2-byte length.
    for (std::size_t i = 0; i < 4 + kAesFieldSize; ++i) {
      positions.push_back(l.local_extra + i);
      positions.push_back(l.central_extra + i);
    }
    // A status not yet met starts at 0 through operator[], so one that never occurs fails its
    // check below.
    std::map<MemberStatus, int> seen;
    for (std::size_t at : positions) {
      // Flips the lowest bit, the highest bit and then all eight. No mask is zero, so the byte
      // differs from the good one each time.
      for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> bad = good;
        bad[at] ^= flip;
        std::string error;
        std::vector<Decoded> d = decode_all(bad, "secret", &error);
        if (!error.empty()) continue;  // the directory itself refused it
        ASSERT_EQ(d.size(), 1u);
        EXPECT_FALSE(d[0].result.ok()) << "byte " << at << " ^ " << int(flip) << " passed";
        EXPECT_NE(d[0].result.message, "") << at;
        ++seen[d[0].result.status];
      }
    }
    // The damage meets each check: the verifier, the MAC, the field's.
    EXPECT_GT(seen[MemberStatus::wrong_password], 0);
    EXPECT_GT(seen[MemberStatus::aes_auth_failed], 0);
    EXPECT_GT(seen[MemberStatus::aes_encrypted], 0);
    EXPECT_GT(seen[MemberStatus::bad_header], 0);
  }
}

// The twin password yields the same 2-byte verifier but different keys, so the early check lets it
// through and the MAC has to refuse it, under both AE versions.
TEST(WinZipAes, WrongPasswordThatPassesTheVerifierIsCaughtByTheMac) {
  ZIPLIB_REQUIRE_TOOL("zip");
  REQUIRE_PYTHON_CRYPTOGRAPHY();
  for (int version : {1, 2}) {
    TempDir dir;
    std::vector<Decoded> d = decode_all(small_aes_archive(dir, version), kVerifierTwin);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].result.status, MemberStatus::aes_auth_failed) << d[0].result.message;
    EXPECT_NE(d[0].result.message.find("authentication"), std::string::npos);
  }
}

TEST(WinZipAes, BadFieldsAndShortDataSayWhat) {
  ZIPLIB_REQUIRE_TOOL("zip");
  REQUIRE_PYTHON_CRYPTOGRAPHY();
  TempDir dir;
  const std::vector<std::uint8_t> good = small_aes_archive(dir, 2);
  const Layout l = layout_of(good);
  // Changes made to both copies of the field, at an offset into the block
  // (its 4-byte head first).
  struct Case {
    // Within the block: 0 id, 2 length, 4 version, 6 vendor, 8 strength, 9 inner method. Numbers
    // are little-endian, so {0x02, 0x99} at 0 turns id 0x9901 into 0x9902.
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    MemberStatus expected;
    const char* message;
  } cases[] = {
      {0,
       {0x02, 0x99},
       MemberStatus::aes_encrypted,
       "encrypted with AES: no WinZip AES field (0x9901)"},
      {4,
       {3, 0},
       MemberStatus::aes_encrypted,
       "encrypted with AES: WinZip AES version 3 (known: 1 and 2)"},
      {6,
       {'A', 'X'},
       MemberStatus::aes_encrypted,
       "encrypted with AES: its WinZip AES field (0x9901) does not name the vendor \"AE\""},
      {8,
       {0},
       MemberStatus::aes_encrypted,
       "encrypted with AES: WinZip AES strength 0 (known: 1, 2, 3 for 128, 192, 256 bits)"},
      {8,
       {4},
       MemberStatus::aes_encrypted,
       "encrypted with AES: WinZip AES strength 4 (known: 1, 2, 3 for 128, 192, 256 bits)"},
      {9, {7, 0}, MemberStatus::unsupported_method, "unsupported method 7 (Tokenize) under AES"},
      // A field of 6 bytes: the block's length says so, the last byte then
      // stands as a stray tail.
      {2,
       {6, 0},
       MemberStatus::aes_encrypted,
       "encrypted with AES: its WinZip AES field (0x9901) has 6 bytes, not 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::uint8_t> bad = good;
    // Both copies are changed alike, so the headers still agree and the reader has to judge the
    // value itself. With the local block at 39, the strength at offset 8 is byte 47.
    for (std::size_t field : {l.local_extra, l.central_extra})
      std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + field + c.offset);
    std::vector<Decoded> d = decode_all(bad, "secret");
    // The directory must still be readable with the bad field: the refusal is expected from the
    // member, not from the archive as a whole.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].result.status, c.expected);
    EXPECT_EQ(d[0].result.message, c.message);
  }

  // Data too short for salt, verifier and MAC: the compressed size cut to
  // 27 (AES-256 needs 16 + 2 + 10) in both headers.
  std::vector<std::uint8_t> shorter = good;
  MemoryRandomAccess file(good);
  std::uint64_t central = read_central_directory(file).archive.entries.at(0).central_header_offset;
  // The compressed size lies at 18 in a local header and at 20 in a central one.
  for (std::size_t at : {std::size_t{18}, static_cast<std::size_t>(central + 20)}) {
    // One byte less than the 28 that are needed. The size is a 32-bit little-endian number, so 27
    // goes in the first byte and the other three are cleared.
    shorter[at] = 27;
    shorter[at + 1] = shorter[at + 2] = shorter[at + 3] = 0;
  }
  std::vector<Decoded> d = decode_all(shorter, "secret");
  ASSERT_EQ(d.size(), 1u);
  // The password is the right one, so the size has to be the reason given, not the password or the
  // MAC.
  EXPECT_EQ(d[0].result.status, MemberStatus::truncated);
  EXPECT_EQ(d[0].result.message,
            "the data is too short for the AES salt, password verifier and MAC");
}

}  // namespace
}  // namespace ziplib
