/*
 * Checks read_member() and the calls around it by decoding whole archives held in memory and
 * comparing status, message, warnings and bytes with what is expected. The archives come from
 * three places: command-line tools run in a temporary folder, a folder of fixtures, and bytes
 * assembled or altered here. The decoding tests go through decode_all(), which reads the central
 * directory first and then hands its entries one by one to read_member() with a new sink. Two
 * tests need no archive: one asks method_supported() about the 16-bit method numbers, the other
 * gives hand-filled entries to check_decodable(). Tests that depend on a tool or on the fixtures
 * name that need in their first lines, before any work is done.
 */
#include "ziplib/member/member_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "ziplib/codecs/bzip2.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/member/member_test_support.h"

namespace ziplib {
namespace {

using testing::read_file;
using testing::run;
using testing::sample_data;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

// What one read_member() call left behind. The bytes are kept whether or not it succeeded, so that
// tests can also check how much a failing member wrote.
struct Decoded {
  std::string name;
  MemberResult result;
  std::vector<std::uint8_t> bytes;
};

// Decodes every member of an archive in memory.
std::vector<Decoded> decode_all(const std::vector<std::uint8_t>& archive_bytes,
                                const MemberOptions& options, std::string* error) {
  std::vector<Decoded> out;
  MemoryRandomAccess file(archive_bytes);
  DirectoryResult dir = read_central_directory(file);
  // A refused directory gives an empty list and sets *error. An archive with no members gives an
  // empty list too but leaves *error alone, so a caller that must tell the two apart starts with
  // an empty string and looks at it afterwards.
  if (!dir.ok()) {
    *error = dir.error;
    return out;
  }
  for (const ZipEntry& entry : dir.archive.entries) {
    // A new sink for each member keeps the output of one from running into the next, and keeps
    // what a failed member wrote apart from its neighbours.
    VectorSink sink;
    MemberResult r = read_member(file, dir.archive, entry, sink, options);
    out.push_back({entry.name, r, std::move(sink.bytes)});
  }
  return out;
}

// For archives whose directory must be readable. The check on the error does not stop the test: a
// refused directory is recorded as a failure and an empty list comes back, so callers that index
// the result assert its size first.
std::vector<Decoded> decode_file(const std::string& path, const MemberOptions& options = {}) {
  std::string error;
  auto decoded = decode_all(read_file(path), options, &error);
  EXPECT_EQ(error, "") << path;
  return decoded;
}

// Archives with plain members can be given a password as well; several tests pass one for all
// their cases and still expect the unencrypted ones to decode.
MemberOptions with_password(const std::string& password) {
  MemberOptions options;
  options.password = password;
  return options;
}

// Writes files into `dir`/in and zips them with Info-ZIP zip and `zip_args`.
std::string make_zip(const TempDir& dir,
                     const std::map<std::string, std::vector<std::uint8_t>>& files,
                     const std::string& zip_args, const std::string& name = "test.zip") {
  // Calling this again with the same folder is fine: an existing folder is no error and the input
  // files are written anew. The archive name should differ each time, because zip updates an
  // archive that already exists instead of starting over.
  std::filesystem::create_directories(dir.path() / "in");
  std::string list;
  for (const auto& [file, data] : files) {
    write_file(dir / ("in/" + file), data);
    list += " " + shell_quote(file);
  }
  std::string archive = dir / name;
  // zip runs inside the input folder so that members get bare names such as "a.txt", which the
  // tests then look up in their map. zip_args is not quoted, so one string can carry several
  // options, as in "-6 -P secret"; file names and paths are quoted.
  EXPECT_EQ(run("cd " + shell_quote(dir / "in") + " && zip -q " + zip_args + " " +
                shell_quote(archive) + list),
            0);
  return archive;
}

// The empty file matters as much as the large one: it has to succeed with no bytes and a size of
// 0, at each compression level.
TEST(MemberReader, DecodesStoredAndDeflatedMembersMadeByZip) {
  ZIPLIB_REQUIRE_TOOL("zip");
  TempDir dir;
  std::map<std::string, std::vector<std::uint8_t>> files = {
      {"empty.txt", {}},
      {"small.txt", sample_data(100, 2)},
      {"big.bin", sample_data(700000, 3)},
  };
  for (const char* level : {"-0", "-1", "-9"}) {
    SCOPED_TRACE(level);
    // The level becomes part of the name ("t-0.zip", "t-1.zip", "t-9.zip"), so each round builds
    // its own archive.
    std::string archive = make_zip(dir, files, level, std::string("t") + level + ".zip");
    auto decoded = decode_file(archive);
    ASSERT_EQ(decoded.size(), files.size());
    for (const Decoded& d : decoded) {
      EXPECT_TRUE(d.result.ok()) << d.name << ": " << d.result.message;
      EXPECT_EQ(d.bytes, files.at(d.name)) << d.name;
      EXPECT_EQ(d.result.size, files.at(d.name).size());
    }
  }
}

TEST(MemberReader, TraditionalEncryptionFromZip) {
  ZIPLIB_REQUIRE_TOOL("zip");
  TempDir dir;
  std::map<std::string, std::vector<std::uint8_t>> files = {{"a.txt", sample_data(5000, 4)},
                                                            {"b.bin", sample_data(100000, 5)}};
  for (const char* level : {"-0", "-6"}) {
    SCOPED_TRACE(level);
    std::string archive =
        make_zip(dir, files, std::string(level) + " -P secret", std::string("e") + level + ".zip");
    // An empty password and no password are different cases: "" is tried and refused as wrong,
    // while nullopt is answered with password_needed.
    struct Case {
      std::optional<std::string> password;
      MemberStatus expected;
    } cases[] = {
        {"secret", MemberStatus::ok},
        {"Secret", MemberStatus::wrong_password},
        {"", MemberStatus::wrong_password},
        {std::nullopt, MemberStatus::password_needed},
    };
    for (const Case& c : cases) {
      MemberOptions options;
      options.password = c.password;
      auto decoded = decode_file(archive, options);
      ASSERT_EQ(decoded.size(), 2u);
      for (const Decoded& d : decoded) {
        // One wrong password in 256 passes the check byte. The data then
        // decrypts to noise, which the CRC catches, or for a deflated member
        // the decoder, as broken or wrongly sized data.
        const bool caught_later = d.result.status == MemberStatus::crc_mismatch ||
                                  d.result.status == MemberStatus::corrupt ||
                                  d.result.status == MemberStatus::truncated ||
                                  d.result.status == MemberStatus::size_mismatch;
        // Leniency applies only where a wrong password was expected. With the right password, or
        // with none, a CRC or stream error still fails the exact comparison below.
        if (c.expected == MemberStatus::wrong_password && caught_later) {
          EXPECT_NE(d.result.message, "");
          continue;
        }
        EXPECT_EQ(d.result.status, c.expected)
            << d.name << " " << c.password.value_or("(none)") << ": " << d.result.message;
        if (c.expected == MemberStatus::ok)
          EXPECT_EQ(d.bytes, files.at(d.name));
        else
          EXPECT_NE(d.result.message, "");
      }
    }
  }
}

using testing::fixtures_dir;
using testing::run_output;

// Concatenation of every member's bytes in directory order: what
// `unzip -p` and `7zz x -so` print for a whole archive.
std::vector<std::uint8_t> concatenated(const std::vector<Decoded>& decoded) {
  // A failed member adds whatever it wrote before it stopped, so the result can be compared with a
  // peer's output only when the members all decoded.
  std::vector<std::uint8_t> all;
  for (const Decoded& d : decoded) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
  return all;
}

// Archives that 7-Zip writes with each method it has, checked against the
// original and against 7-Zip's own extraction.
TEST(MemberReader, DecodesEveryMethodSevenZipWrites) {
  ZIPLIB_REQUIRE_TOOL("7zz");
  TempDir dir;
  // Text-like data, a long run of zeros (the longest matches), and random
  // bytes (stored blocks inside the compressed streams).
  std::vector<std::uint8_t> plain = sample_data(400000, 11);
  // Together with the random bytes added next, this puts 300000 zeros and then 100000 bytes that
  // hardly compress behind the text, so one file drives a decoder through very different kinds of
  // data. The generator has a fixed seed, so each run packs the same input.
  plain.insert(plain.end(), 300000, 0);
  std::mt19937 rng(3);
  for (int i = 0; i < 100000; ++i) plain.push_back(static_cast<std::uint8_t>(rng()));
  write_file(dir / "data.bin", plain);
  struct Case {
    const char* args;
    std::uint16_t method;
  } cases[] = {
      {"-mm=Copy", 0},
      {"-mm=Deflate -mx=9", 8},
      {"-mm=Deflate64 -mx=9", 9},
      {"-mm=BZip2", 12},
      {"-mm=LZMA", 14},
      {"-mm=LZMA -mx=1", 14},
      {"-mm=XZ", 95},
      {"-mm=PPMd", 98},
      {"-mm=PPMd:o=16:mem=1m -mx=9", 98},
      {"-mm=Deflate -mem=ZipCrypto -psecret", 8},
      {"-mm=Deflate64 -mem=ZipCrypto -psecret", 9},
      {"-mm=LZMA -mem=ZipCrypto -psecret", 14},
      {"-mm=PPMd -mem=ZipCrypto -psecret", 98},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A counter names the archives a0.zip, a1.zip and so on, because "7zz a" adds to an archive
    // that is already there.
    std::string archive = dir / ("a" + std::to_string(n++) + ".zip");
    ASSERT_EQ(run("cd " + shell_quote(dir.path().string()) + " && 7zz a -tzip " + c.args + " " +
                  shell_quote(archive) + " data.bin >/dev/null"),
              0);
    // The password is passed for the unencrypted cases too, where it must make no difference.
    std::vector<Decoded> decoded = decode_file(archive, with_password("secret"));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0].result.ok()) << decoded[0].result.message;
    EXPECT_TRUE(decoded[0].bytes == plain);
    int status = 0;
    // The member goes to standard output and error text is thrown away, so the captured bytes are
    // the file's content alone. This second comparison shows that 7-Zip reads its own archive the
    // same way, which separates a bad archive from a bad decoder.
    std::vector<std::uint8_t> peer =
        run_output("7zz x -so -psecret " + shell_quote(archive) + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(peer == decoded[0].bytes) << "7-Zip's output differs";
  }
}

// The PPMd member of another tool's archive decodes (its CRC checked) to
// what 7-Zip makes of it.
TEST(MemberReader, DecodesThePpmdFixtureAsSevenZipDoes) {
  ZIPLIB_REQUIRE_FIXTURES();
  const std::string archive = fixtures_dir() + "/zip-rs/ppmd.zip";
  std::vector<Decoded> decoded = decode_file(archive);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_TRUE(decoded[0].result.ok()) << decoded[0].result.message;
  // Asked for only here, after our own decoding was checked: that part needs the fixture but not
  // the tool.
  ZIPLIB_REQUIRE_TOOL("7zz");
  int status = 0;
  std::vector<std::uint8_t> peer = run_output("7zz x -so " + shell_quote(archive), &status);
  EXPECT_EQ(status, 0);
  // Without this, two empty outputs would count as agreement.
  EXPECT_FALSE(peer.empty());
  EXPECT_TRUE(peer == decoded[0].bytes) << "7-Zip's output differs";
}

// Members that must be refused, with the exact words the user gets to see. Beyond the status, no
// byte may reach the sink, since a caller might otherwise take a few written bytes for a partial
// result.
TEST(MemberReader, UnsupportedMethodsAndEncryptionsSayWhat) {
  ZIPLIB_REQUIRE_FIXTURES();
  struct Case {
    const char* archive;
    std::optional<std::string> password;
    MemberStatus expected;
    // When null, the wording is left open and the message only has to be non-empty.
    const char* message;
  } cases[] = {
      {"commons-compress/moby.zip", std::nullopt, MemberStatus::unsupported_method,
       "unsupported method 7 (Tokenize)"},
      // WinZip AES members decode (winzip_aes_member_test.cpp) given the password.
      {"zip-rs/aes_archive.zip", std::nullopt, MemberStatus::password_needed,
       "encrypted: a password is needed"},
      // The flag says encrypted, the data is plain: no header to check.
      {"zip-rs/ignore_encryption_flag.zip", std::nullopt, MemberStatus::password_needed, nullptr},
      {"zip-rs/ignore_encryption_flag.zip", "test", MemberStatus::wrong_password, "wrong password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    MemberOptions options;
    options.password = c.password;
    std::vector<Decoded> decoded = decode_file(fixtures_dir() + "/" + c.archive, options);
    // An empty list would skip the loop below and let the case pass without checking a single
    // member.
    ASSERT_FALSE(decoded.empty());
    MemoryRandomAccess unused({});
    for (const Decoded& d : decoded) {
      EXPECT_EQ(d.result.status, c.expected) << d.name << ": " << d.result.message;
      if (c.message != nullptr) {
        EXPECT_EQ(d.result.message, c.message);
      }
      EXPECT_NE(d.result.message, "");
      EXPECT_TRUE(d.bytes.empty()) << "no bytes from a member that cannot be decoded";
    }
  }
}

// The methods with a decoder, each with the name messages give it; every
// other number is refused before any byte is read.
TEST(MemberReader, SupportedMethodsAreExactlyTheDecodedOnesAndAllAreNamed) {
  // 99 is not listed although WinZip AES members decode: it marks the encryption, and the method
  // that packed the data is stored in the member's 0x9901 extra field.
  const std::uint16_t decoded[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 20, 93, 95, 98};
  // The counter is wider than the method number on purpose. A 16-bit counter would wrap from 65535
  // to 0, and the loop would never end.
  for (unsigned m = 0; m <= 0xFFFF; ++m) {
    const auto method = static_cast<std::uint16_t>(m);
    const bool listed =
        std::find(std::begin(decoded), std::end(decoded), method) != std::end(decoded);
    // An assertion that stops at the first mismatch, so a wrong table gives one message and not
    // thousands.
    ASSERT_EQ(method_supported(method), listed) << m;
    if (listed) {
      // A name equal to the number's own digits, such as "93" for method 93, counts as no name.
      EXPECT_NE(method_name(method), std::to_string(m)) << "method " << m << " has no name";
    }
  }
}

// The Deflate64 stream of the fixture, against the original kept beside it.
TEST(MemberReader, Deflate64FixtureMatchesItsOriginal) {
  ZIPLIB_REQUIRE_FIXTURES();
  std::string base = fixtures_dir() + "/commons-compress/";
  // The original is kept packed with bzip2, so the library's own bzip2 decoder has to unpack it
  // first. That step is asserted, and the result must not be empty, before it serves as the
  // reference for the Deflate64 output.
  std::vector<std::uint8_t> packed = read_file(base + "lorem-ipsum.txt.bz2");
  MemorySource packed_source(packed);
  VectorSink original_sink;
  ASSERT_TRUE(bzip2_decode(packed_source, original_sink, 1 << 24).ok());
  const std::vector<std::uint8_t>& original = original_sink.bytes;
  ASSERT_FALSE(original.empty());
  std::vector<Decoded> decoded = decode_file(base + "lorem-ipsum-deflate64.zip");
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_TRUE(decoded[0].result.ok()) << decoded[0].result.message;
  EXPECT_TRUE(decoded[0].bytes == original);
}

// Damaged Deflate64 archives end with a message, never a crash.
TEST(MemberReader, DamagedDeflate64FixturesFailCleanly) {
  ZIPLIB_REQUIRE_FIXTURES();
  for (const char* name :
       {"zip-rs/deflate64_issue_25.zip", "zip-rs/raw_deflate64_index_out_of_bounds.zip"}) {
    SCOPED_TRACE(name);
    std::string error;
    std::vector<Decoded> decoded = decode_all(read_file(fixtures_dir() + "/" + name), {}, &error);
    // Damage may already show in the central directory. Then there are no members to look at, and
    // the error text is what must be present.
    if (decoded.empty()) {
      EXPECT_NE(error, "");  // the directory itself is refused
      continue;
    }
    for (const Decoded& d : decoded) {
      EXPECT_FALSE(d.result.ok());
      // Only the two statuses that blame the compressed stream are accepted. A CRC or size
      // mismatch would mean that the decoder had run through broken data without noticing.
      EXPECT_TRUE(d.result.status == MemberStatus::corrupt ||
                  d.result.status == MemberStatus::truncated)
          << member_status_text(d.result.status) << ": " << d.result.message;
      EXPECT_NE(d.result.message, "");
    }
  }
}

// Flag bit 3: CRC and sizes after the data, with or without a signature.
TEST(MemberReader, HonoursDataDescriptors) {
  ZIPLIB_REQUIRE_FIXTURES();
  struct Case {
    const char* archive;
    const char* member;
    MemberStatus expected;
  } cases[] = {
      {"go-zip-testdata/dd.zip", "filename", MemberStatus::ok},
      {"go-zip-testdata/go-no-datadesc-sig.zip", "foo.txt", MemberStatus::ok},
      {"go-zip-testdata/go-no-datadesc-sig.zip", "bar.txt", MemberStatus::ok},
      {"go-zip-testdata/go-with-datadesc-sig.zip", "foo.txt", MemberStatus::ok},
      {"go-zip-testdata/go-with-datadesc-sig.zip", "bar.txt", MemberStatus::ok},
      {"zip-rs/data_descriptor.zip", "hello.txt", MemberStatus::ok},
      {"commons-compress/COMPRESS-380/COMPRESS-380-dd.zip", "META-INF/MANIFEST.MF",
       MemberStatus::ok},
      {"commons-compress/bla-stored-dd.zip", "test1.xml", MemberStatus::ok},
      {"commons-compress/bla-stored-dd-nosig.zip", "test1.xml", MemberStatus::ok},
      // The descriptor gives other sizes than the central directory.
      {"commons-compress/bla-stored-dd-sizes-differ.zip", "test1.xml", MemberStatus::bad_header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.member);
    std::vector<Decoded> decoded = decode_file(fixtures_dir() + "/" + c.archive);
    // Tells a member that passed from one that was never found: if the name is missing from the
    // archive, the loop checks nothing and this flag fails the case.
    bool seen = false;
    for (const Decoded& d : decoded) {
      // Other members of the same archive are not judged here; a case speaks only for the member
      // it names.
      if (d.name != c.member) continue;
      seen = true;
      EXPECT_EQ(d.result.status, c.expected) << d.result.message;
    }
    EXPECT_TRUE(seen);
  }
}

// zip's -fd option forces data descriptors even though it could go back and fill in the header.
// The three cases put one after deflated, stored and encrypted data.
TEST(MemberReader, DataDescriptorsFromZip) {
  ZIPLIB_REQUIRE_TOOL("zip");
  TempDir dir;
  std::map<std::string, std::vector<std::uint8_t>> files = {{"a.txt", sample_data(30000, 8)},
                                                            {"b.txt", sample_data(10, 9)}};
  for (const char* args : {"-fd", "-fd -0", "-fd -P secret"}) {
    SCOPED_TRACE(args);
    // The length of the options makes the name unique: "-fd" has 3 characters, "-fd -0" has 6 and
    // "-fd -P secret" has 13, giving dd3.zip, dd6.zip and dd13.zip. Options of equal length would
    // share an archive.
    std::string archive =
        make_zip(dir, files, args, std::string("dd") + std::to_string(std::strlen(args)) + ".zip");
    std::vector<Decoded> decoded = decode_file(archive, with_password("secret"));
    ASSERT_EQ(decoded.size(), 2u);
    for (const Decoded& d : decoded) {
      EXPECT_TRUE(d.result.ok()) << d.name << ": " << d.result.message;
      // The streamed text is evaluated only when the check fails, that is when there is at least
      // one warning, so front() is never called on an empty list.
      EXPECT_TRUE(d.result.warnings.empty()) << d.result.warnings.front();
      EXPECT_TRUE(d.bytes == files.at(d.name));
    }
  }
}

// Every archive of the fixture folder: members decode to their CRC and
// size, or fail with a message. Where Info-ZIP unzip or 7-Zip accepts the
// archive and every member is decodable, all of ours must pass and our
// bytes must equal the peer's.
TEST(MemberReader, FixturesDecodeAndAgreeWithPeers) {
  ZIPLIB_REQUIRE_FIXTURES();
  ZIPLIB_REQUIRE_TOOL("unzip");
  ZIPLIB_REQUIRE_TOOL("7zz");
  std::ifstream manifest(fixtures_dir() + "/MANIFEST.tsv");
  ASSERT_TRUE(manifest) << "MANIFEST.tsv is missing";
  std::string line;
  std::getline(manifest, line);  // column names
  // Counted so that the limits at the end can show that the loop did real work.
  int archives = 0, compared = 0, members_ok = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> col;
    std::size_t start = 0;
    // Splits the line at tabs and keeps empty fields, so that column numbers stay right. For
    // "a\tb\tc" the loop stores "a" and "b", and the line after it stores "c", which has no tab
    // behind it.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      col.push_back(line.substr(start, tab - start));
    col.push_back(line.substr(start));
    // Columns 9 and 10 are read further down, so a row needs at least 11 fields.
    if (col.size() < 11) continue;
    const std::string& path = col[0];
    // The length is tested first because path.size() - 4 would wrap around for a shorter path, and
    // substr() would throw. Only the spellings ".zip" and ".ZIP" are taken.
    if (path.size() < 4 ||
        (path.substr(path.size() - 4) != ".zip" && path.substr(path.size() - 4) != ".ZIP"))
      continue;
    SCOPED_TRACE(path);
    std::string full = fixtures_dir() + "/" + path;
    std::string error;
    // The first pass gives no password, so encrypted members come back as password_needed and can
    // be told from broken ones.
    std::vector<Decoded> decoded = decode_all(read_file(full), {}, &error);
    ++archives;
    // An archive without members does not count as decoded.
    bool all_ok = !decoded.empty();
    for (const Decoded& d : decoded) {
      if (d.result.status == MemberStatus::password_needed) {
        // Try the passwords the samples are known to use.
        for (const char* pw : {"test", "12345678", "password", "helloworld"}) {
          // The whole archive is decoded again for each password, and the member is then found by
          // its name. When it succeeds, the new result replaces the old one, so the counts and the
          // comparison with the peer below see the decrypted bytes. The cast is allowed because
          // the vector itself is not const; only the loop's reference is.
          std::vector<Decoded> again = decode_all(read_file(full), with_password(pw), &error);
          for (const Decoded& a : again)
            if (a.name == d.name && a.result.ok()) const_cast<Decoded&>(d) = a;
        }
      }
      if (d.result.ok()) {
        ++members_ok;
      } else {
        all_ok = false;
        EXPECT_NE(d.result.message, "") << d.name;
      }
    }
    // These two columns record whether each peer accepted the archive. One acceptance is enough to
    // demand the same from us.
    bool unzip_pass = col[9] == "pass";
    bool sevenzip_pass = col[10] == "pass";
    bool peer_pass = unzip_pass || sevenzip_pass;
    // Turned off when a member has an unsupported method or an encryption that could not be
    // opened. Other failures, such as corrupt or bad_header, leave it on, so when a peer accepts
    // the archive they count against us.
    bool decodable = !decoded.empty();
    for (const Decoded& d : decoded)
      if (d.result.status == MemberStatus::unsupported_method ||
          d.result.status == MemberStatus::aes_encrypted ||
          d.result.status == MemberStatus::wrong_password ||
          d.result.status == MemberStatus::password_needed)
        decodable = false;
    // Built to be read two ways: its comment length points past the end, and
    // unzip takes the other directory hidden in the comment.
    if (path == "go-zip-testdata/comment-truncated.zip")
      unzip_pass = false, peer_pass = sevenzip_pass;
    if (peer_pass && decodable) {
      EXPECT_TRUE(all_ok) << "a peer accepts this archive";
      for (const Decoded& d : decoded)
        EXPECT_TRUE(d.result.ok()) << d.name << ": " << d.result.message;
      // unzip is preferred when it passes, and 7-Zip is used otherwise. Both print the members one
      // after another with nothing in between, which is the form concatenated() builds.
      std::string command =
          unzip_pass ? "unzip -p -qq " + shell_quote(full) : "7zz x -so " + shell_quote(full);
      std::vector<std::uint8_t> peer = run_output(command + " 2>/dev/null");
      // unzip puts its warning about a damaged archive comment on stdout.
      static const std::string caution = "caution:  zipfile comment truncated\n";
      // Removes the warning only when it is the very end of the output. The size is compared
      // first, since stepping back from the end of a shorter output would leave the buffer.
      if (unzip_pass && peer.size() >= caution.size() &&
          std::equal(caution.begin(), caution.end(),
                     peer.end() - static_cast<std::ptrdiff_t>(caution.size())))
        peer.resize(peer.size() - caution.size());
      EXPECT_TRUE(peer == concatenated(decoded)) << "our bytes differ from `" << command << "`";
      ++compared;
    }
  }
  // Lower limits, not exact counts: fixtures can be added freely, but a manifest that is empty or
  // split wrongly, so that nearly all rows are skipped, cannot pass unnoticed.
  EXPECT_GT(archives, 100);
  EXPECT_GT(compared, 50);
  EXPECT_GT(members_ok, 300);
}

// Headers altered after zip wrote them: each change must be caught with
// the right status, and a member never yields more than its declared size.
TEST(MemberReader, DetectsDamage) {
  ZIPLIB_REQUIRE_TOOL("zip");
  TempDir dir;
  std::vector<std::uint8_t> plain = sample_data(50000, 12);
  std::string made = make_zip(dir, {{"m.txt", plain}}, "-9");
  // The untouched archive. Each case damages its own copy, while the offsets and the entry below
  // are taken from this one and stay valid for all of them.
  std::vector<std::uint8_t> base = read_file(made);
  MemoryRandomAccess probe_file(base);
  DirectoryResult dir_result = read_central_directory(probe_file);
  ASSERT_TRUE(dir_result.ok()) << dir_result.error;
  const ZipEntry& e = dir_result.archive.entries.at(0);
  std::size_t local = static_cast<std::size_t>(e.local_header_offset);
  std::size_t central = static_cast<std::size_t>(e.central_header_offset);
  // The data begins after the 30 fixed bytes of the local header, the name and the extra field,
  // whose length is stored at offset 28, low byte first. With the 5-byte name "m.txt" and an extra
  // field of 28 bytes, it would start at local + 63.
  std::size_t data = local + 30 + e.name.size() + (base[local + 28] | base[local + 29] << 8);
  // Writes four bytes with the lowest first, as ZIP headers store numbers: 0x01020304 becomes 04
  // 03 02 01.
  auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto put16 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Fields changed in both headers keep the two in agreement, so the fault has to be found while
  // decoding; fields changed in the local one alone must be caught as a disagreement, before any
  // output. The byte 0x07 is 111 in binary: in Deflate the lowest bit marks the last block and the
  // next two give type 3, which the format reserves.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    MemberStatus expected;
    // The most bytes the member may have written when it fails; 0 where the headers alone must
    // stop it.
    std::uint64_t max_output;
  } cases[] = {
      {"CRC changed in both headers",
       [&](auto& b) {
         // Flipping one bit is certain to give a different CRC. The field sits at offset 14 in the
         // local header and at 16 in the central one.
         put32(b, local + 14, e.crc32 ^ 1);
         put32(b, central + 16, e.crc32 ^ 1);
       },
       MemberStatus::crc_mismatch, plain.size()},
      {"uncompressed size 10 bytes short in both headers",
       [&](auto& b) {
         // The headers now declare 49990 bytes while the stream holds 50000. Output has to stop at
         // the declared size, so the limit for this case is 10 bytes lower too.
         put32(b, local + 22, static_cast<std::uint32_t>(plain.size() - 10));
         put32(b, central + 24, static_cast<std::uint32_t>(plain.size() - 10));
       },
       MemberStatus::size_mismatch, plain.size() - 10},
      {"uncompressed size larger in both headers",
       [&](auto& b) {
         // The opposite case: 50001 bytes are declared, the stream ends properly after 50000, and
         // the missing byte must be reported.
         put32(b, local + 22, static_cast<std::uint32_t>(plain.size() + 1));
         put32(b, central + 24, static_cast<std::uint32_t>(plain.size() + 1));
       },
       MemberStatus::size_mismatch, plain.size()},
      {"compressed size cut in both headers",
       [&](auto& b) {
         // With half of its compressed bytes the stream stops in the middle, which must be told
         // apart from a stream that ended properly with the wrong size.
         put32(b, local + 18, static_cast<std::uint32_t>(e.compressed_size / 2));
         put32(b, central + 20, static_cast<std::uint32_t>(e.compressed_size / 2));
       },
       MemberStatus::truncated, plain.size()},
      {"method changed in the local header only", [&](auto& b) { put16(b, local + 8, 12); },
       MemberStatus::bad_header, 0},
      {"CRC changed in the local header only", [&](auto& b) { put32(b, local + 14, e.crc32 + 1); },
       MemberStatus::bad_header, 0},
      {"local signature destroyed", [&](auto& b) { b[local] = 'X'; }, MemberStatus::bad_header, 0},
      {"first block of the stream set to type 3", [&](auto& b) { b[data] = 0x07; },
       MemberStatus::corrupt, plain.size()},
      {"method 97 in both headers",
       [&](auto& b) {
         put16(b, local + 8, 97);
         put16(b, central + 10, 97);
       },
       MemberStatus::unsupported_method, 0},
      {"strong encryption flag in both headers",
       [&](auto& b) {
         // 0x41 sets bit 0 (encrypted) and bit 6 (strong encryption). No password is given in this
         // test, so the expected status also shows that strong encryption is reported ahead of a
         // missing password.
         put16(b, local + 6, 0x41);
         put16(b, central + 8, 0x41);
       },
       MemberStatus::strong_encrypted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> damaged = base;
    c.damage(damaged);
    std::string error;
    std::vector<Decoded> decoded = decode_all(damaged, {}, &error);
    // The damage leaves the central directory readable, so the error must come from the member and
    // not from opening the archive.
    ASSERT_EQ(decoded.size(), 1u) << error;
    EXPECT_EQ(decoded[0].result.status, c.expected) << decoded[0].result.message;
    EXPECT_NE(decoded[0].result.message, "");
    EXPECT_LE(decoded[0].bytes.size(), c.max_output);
    // The reported size must match what the sink received even when the member failed.
    EXPECT_EQ(decoded[0].result.size, decoded[0].bytes.size());
  }
}

// The verdict is reached from the entry's fields alone, so the entries are filled in by hand and
// have no data behind them.
TEST(MemberReader, CanDecodeTellsWhichMembersToCopy) {
  struct Case {
    std::uint16_t method;
    std::uint16_t flags;
    // Raw extra field bytes, low byte first. In 01 99 07 00 02 00 'A' 'E' 03 08 00 the id is
    // 0x9901, the length 7, the AES version 2, then the letters AE, key strength 3 and the real
    // method 8. Strength 4 does not exist and must be refused, and a real method of 7 is
    // unsupported although the encryption could be read.
    std::vector<std::uint8_t> extra;
    bool password;
    MemberStatus expected;
  } cases[] = {
      {0, 0, {}, false, MemberStatus::ok},
      {1, 0, {}, false, MemberStatus::ok},
      {5, 0, {}, false, MemberStatus::ok},
      {6, 6, {}, false, MemberStatus::ok},
      {9, 0, {}, false, MemberStatus::ok},
      {20, 0, {}, false, MemberStatus::ok},
      {93, 0, {}, false, MemberStatus::ok},
      {95, 0, {}, false, MemberStatus::ok},
      {7, 0, {}, false, MemberStatus::unsupported_method},
      {98, 0, {}, false, MemberStatus::ok},
      {97, 0, {}, false, MemberStatus::unsupported_method},
      {19, 0, {}, false, MemberStatus::unsupported_method},
      {8, 1, {}, false, MemberStatus::password_needed},
      {8, 1, {}, true, MemberStatus::ok},
      {99, 1, {}, true, MemberStatus::aes_encrypted},
      {8, 1, {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0}, true, MemberStatus::aes_encrypted},
      {99, 1, {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0}, true, MemberStatus::ok},
      {99, 1, {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0}, false, MemberStatus::password_needed},
      {99, 1, {0x01, 0x99, 7, 0, 1, 0, 'A', 'E', 1, 7, 0}, true, MemberStatus::unsupported_method},
      {99, 1, {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 4, 8, 0}, true, MemberStatus::aes_encrypted},
      {8, 0x41, {}, true, MemberStatus::strong_encrypted},
      {8, 0x2001, {}, true, MemberStatus::strong_encrypted},
  };
  for (const Case& c : cases) {
    ZipEntry entry;
    entry.method = c.method;
    entry.flags = c.flags;
    entry.extra = c.extra;
    // Works on the entry in place, so the method, flags and extra bytes must be filled in before
    // it, and check_decodable() comes after it.
    resolve_aes_field(&entry);
    MemberOptions options;
    // Any password will do, since no data is read that could prove it wrong.
    if (c.password) options.password = "x";
    DecodeCheck check = check_decodable(entry, options);
    EXPECT_EQ(check.status, c.expected) << "method " << c.method << " flags " << c.flags;
    // can_decode() has to give the same answer as check_decodable(), and a message has to be
    // present exactly when the member is refused.
    EXPECT_EQ(can_decode(entry, options), c.expected == MemberStatus::ok);
    EXPECT_EQ(check.message.empty(), c.expected == MemberStatus::ok);
  }
}

// A one-member archive with a stored member and flag bit 3, put together by
// hand so that the data descriptor can take each form writers use.
struct DescriptorForm {
  // Shown as the trace when a case fails; it has no influence on the archive.
  const char* name;
  bool signature;
  bool zip64;             // 8-byte sizes (and a Zip64 extra field in the local header)
  std::uint32_t crc_xor;  // nonzero: the descriptor's CRC is wrong
  MemberStatus expected;
  bool warning;  // a warning that no descriptor was found
};

// The member is stored, so its compressed and uncompressed sizes are both data.size(), and its
// local header is at offset 0. The central directory always holds the right CRC and sizes; only
// the descriptor varies with the form. When write_descriptor is false, the central directory
// follows the data directly and the form's signature and crc_xor have no effect.
std::vector<std::uint8_t> archive_with_descriptor(const std::vector<std::uint8_t>& data,
                                                  const DescriptorForm& form,
                                                  bool write_descriptor = true) {
  std::vector<std::uint8_t> b;
  // Takes a wider number and keeps its low 16 bits, low byte first. The 32-bit and 64-bit writers
  // are built on it, low half first, so the whole archive gets the byte order ZIP requires.
  auto u16 = [&](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto u64 = [&](std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  };
  // The inner call, with a null buffer, returns zlib's starting value for a CRC.
  std::uint32_t crc =
      static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data.data(), data.size()));
  const std::string name = "dd.bin";
  // Local header: CRC and sizes left at zero, as a streaming writer does.
  u32(0x04034b50);
  // The version needed to extract: 4.5 when Zip64 is used, 2.0 otherwise.
  u16(form.zip64 ? 45 : 20);
  u16(0x0008);
  u16(0);
  u16(0x6000);
  u16(0x5A21);
  u32(0);
  u32(0);
  u32(0);
  u16(static_cast<std::uint32_t>(name.size()));
  // The length of the Zip64 extra field: 4 bytes of id and length, then two 8-byte sizes. The data
  // therefore starts at 30 + 7 = 37, or at 57 with the field.
  u16(form.zip64 ? 20 : 0);
  b.insert(b.end(), name.begin(), name.end());
  // This field is what tells a reader that the descriptor has 8-byte sizes. Its own sizes stay
  // zero, like those in the header.
  if (form.zip64) {
    u16(0x0001);
    u16(16);
    u64(0);
    u64(0);
  }
  b.insert(b.end(), data.begin(), data.end());
  // Four lengths are possible: 12 bytes for the CRC and two 4-byte sizes, 20 with 8-byte sizes,
  // and 4 more in either case with the signature.
  if (write_descriptor) {
    if (form.signature) u32(0x08074b50);
    // Only the descriptor's copy of the CRC is altered. The data still matches the central
    // directory, so the disagreement between the two records is the one thing left to report.
    u32(crc ^ form.crc_xor);
    if (form.zip64) {
      u64(data.size());
      u64(data.size());
    } else {
      u32(static_cast<std::uint32_t>(data.size()));
      u32(static_cast<std::uint32_t>(data.size()));
    }
  }
  // Taken before the central header is written, because the end record must give this offset. With
  // 777 bytes of data, a signature and 4-byte sizes, it is 37 + 777 + 16 = 830.
  std::size_t cd = b.size();
  u32(0x02014b50);
  u16(20);
  u16(20);
  u16(0x0008);
  u16(0);
  u16(0x6000);
  u16(0x5A21);
  // The true values, which the local header left at zero; a reader has to take them from here.
  u32(crc);
  u32(static_cast<std::uint32_t>(data.size()));
  u32(static_cast<std::uint32_t>(data.size()));
  u16(static_cast<std::uint32_t>(name.size()));
  u16(0);
  u16(0);
  u16(0);
  u16(0);
  u32(0);
  // The offset of the local header, which is the first thing in the archive.
  u32(0);
  b.insert(b.end(), name.begin(), name.end());
  // Measured before the end record is added, so it covers the central header alone: 46 fixed bytes
  // and the 7-byte name, 53 in all.
  std::size_t cd_size = b.size() - cd;
  u32(0x06054b50);
  u16(0);
  u16(0);
  u16(1);
  u16(1);
  u32(static_cast<std::uint32_t>(cd_size));
  u32(static_cast<std::uint32_t>(cd));
  u16(0);
  return b;
}

// Builds its archives itself, so it needs neither tools nor fixtures.
TEST(MemberReader, ChecksEveryFormOfDataDescriptor) {
  std::vector<std::uint8_t> data = sample_data(777, 13);
  DescriptorForm forms[] = {
      {"signature, 4-byte sizes", true, false, 0, MemberStatus::ok, false},
      {"no signature, 4-byte sizes", false, false, 0, MemberStatus::ok, false},
      {"signature, Zip64 sizes", true, true, 0, MemberStatus::ok, false},
      {"no signature, Zip64 sizes", false, true, 0, MemberStatus::ok, false},
      {"signature, wrong CRC", true, false, 0x100, MemberStatus::bad_header, false},
      {"signature, Zip64 sizes, wrong CRC", true, true, 0x80000000u, MemberStatus::bad_header,
       false},
  };
  for (const DescriptorForm& form : forms) {
    SCOPED_TRACE(form.name);
    std::string error;
    std::vector<Decoded> decoded = decode_all(archive_with_descriptor(data, form), {}, &error);
    ASSERT_EQ(decoded.size(), 1u) << error;
    EXPECT_EQ(decoded[0].result.status, form.expected) << decoded[0].result.message;
    // Applies to the refused forms as well: a descriptor that was found but disagrees is an error,
    // not a warning about a missing one.
    EXPECT_TRUE(decoded[0].result.warnings.empty());
    if (form.expected == MemberStatus::ok) {
      EXPECT_TRUE(decoded[0].bytes == data);
    }
  }
  // Flag bit 3 without any descriptor: the data is right, and a warning says
  // the descriptor is missing.
  std::string error;
  // The bytes after the data are now the start of the central directory, and they must not be
  // taken for a descriptor without a signature.
  std::vector<Decoded> missing =
      decode_all(archive_with_descriptor(data, forms[0], false), {}, &error);
  ASSERT_EQ(missing.size(), 1u) << error;
  EXPECT_TRUE(missing[0].result.ok()) << missing[0].result.message;
  ASSERT_EQ(missing[0].result.warnings.size(), 1u);
  EXPECT_EQ(missing[0].result.warnings[0], "no data descriptor after the data");
}

// The fixture's password is none of the known ones: every encrypted member
// must say so (or, 1 time in 256, fail its CRC), and the plain ones decode.
TEST(MemberReader, UnknownPasswordOfAFixtureIsReportedAsWrong) {
  ZIPLIB_REQUIRE_FIXTURES();
  for (const char* pw : {"test", "12345678", "password", "helloworld"}) {
    SCOPED_TRACE(pw);
    std::vector<Decoded> decoded =
        decode_file(fixtures_dir() + "/commons-compress/password-encrypted.zip", with_password(pw));
    int refused = 0;
    for (const Decoded& d : decoded) {
      if (d.result.status == MemberStatus::wrong_password) {
        // Counts the members whose check refused the password. Members that got past the check and
        // failed later are accepted, but not counted.
        ++refused;
      } else if (d.result.status != MemberStatus::crc_mismatch &&
                 d.result.status != MemberStatus::corrupt) {
        // What is left must be a plain member that decoded, so another kind of failure is reported
        // here.
        EXPECT_TRUE(d.result.ok()) << d.name << ": " << d.result.message;
      }
    }
    // A minimum and not an exact number, because an encrypted member may get past the check byte
    // by chance and then fail its CRC or break the decoder.
    EXPECT_GE(refused, 8);
  }
}

}  // namespace
}  // namespace ziplib
