// The whole job over a copy of the real archives in the fixtures folder:
// VELDOR with our pkunzip and rezip on PATH. Afterwards every archive that a
// peer could test still passes with that peer, every member decodes to the
// same bytes, and a second run changes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "tests/program_folder.h"
#include "ziplib/codecs/codec.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/member/member_reader.h"

namespace rezip_test {
namespace {

// Hashes bytes as they are decoded: CRC-32, Adler-32 and the length
// together, so that even a change that keeps the CRC shows.
class HashSink : public ziplib::Sink {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    crc_ = crc32(crc_, data, static_cast<uInt>(size));
    adler_ = adler32(adler_, data, static_cast<uInt>(size));
    length_ += size;
    return true;
  }
  std::string digest() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08lx-%08lx-%llu", crc_, adler_,
                  static_cast<unsigned long long>(length_));
    return buf;
  }

 private:
  uLong crc_ = crc32(0, nullptr, 0);
  uLong adler_ = adler32(0, nullptr, 0);
  unsigned long long length_ = 0;
};

struct ArchiveState {
  bool unzip_ok = false;
  bool sevenzip_ok = false;
  bool readable = false;             // our reader takes its central directory
  std::vector<std::string> members;  // name and digest of each member's content
  bool has_implode = false;
  std::string bytes;
};

// What each member holds: decoded where we can decode it, else its raw data
// (an encrypted or unknown member must be copied byte for byte).
ArchiveState look_at(const std::string& path) {
  ArchiveState s;
  s.bytes = read_file(path);
  s.unzip_ok = run("/", "unzip -tqq " + shell_quoted(path)).status == 0;
  s.sevenzip_ok = run("/", "7zz t -p- " + shell_quoted(path)).status == 0;
  std::string error;
  auto file = ziplib::RandomAccessFile::open(path, &error);
  if (!file) return s;
  ziplib::DirectoryResult dir = ziplib::read_central_directory(*file);
  if (!dir.ok()) return s;
  s.readable = true;
  for (const ziplib::ZipEntry& e : dir.archive.entries) {
    if (e.method == 6) s.has_implode = true;
    std::string line = e.name + " ";
    ziplib::LocalHeaderResult local = ziplib::read_local_header(*file, dir.archive, e);
    if (!local.ok()) {
      s.members.push_back(line + "local header: " + local.error);
      continue;
    }
    HashSink hash;
    if (ziplib::can_decode(e)) {
      ziplib::MemberResult r = ziplib::read_member(*file, dir.archive, e, hash);
      line += r.ok() ? "decoded " + hash.digest() : "fails: " + r.message;
    } else {
      std::vector<std::uint8_t> raw(static_cast<std::size_t>(e.compressed_size));
      if (file->read_at(local.header.data_offset, raw, &error)) hash.write(raw.data(), raw.size());
      line += "raw " + hash.digest();
    }
    s.members.push_back(line);
  }
  return s;
}

TEST(RezipEndToEnd, VeldorOverTheFixturesKeepsEveryMember) {
  std::string fixtures = TOOLS_FIXTURES_DIR;
  if (!exists(fixtures)) GTEST_SKIP() << "no fixtures folder at " << fixtures;
  if (program("veldor").empty() || program("pkunzip").empty() || program("rezip").empty())
    GTEST_SKIP() << "veldor, pkunzip or rezip was not built";
  TempFolder t;
  // Every archive of every subfolder, side by side; a name met twice gets
  // its folder's name in front.
  RunResult list = run(fixtures, "find . -type f \\( -name '*.zip' -o -name '*.ZIP' \\) | sort");
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> names;
  int left_out = 0;
  std::size_t pos = 0;
  while (pos < list.out.size()) {
    std::size_t end = list.out.find('\n', pos);
    std::string rel = list.out.substr(pos, end - pos);
    pos = end + 1;
    std::string base = rel.substr(rel.rfind('/') + 1);
    // Sanitizer builds take the smaller archives only, to stay within minutes;
    // the optimised build takes them all.
    if (kSlowdown > 1 && read_file(fixtures + "/" + rel).size() > 200000) {
      ++left_out;
      continue;
    }
    if (exists(t / base)) {
      std::string folder = rel.substr(0, rel.rfind('/'));
      base = folder.substr(folder.rfind('/') + 1) + "_" + base;
    }
    ASSERT_EQ(run(fixtures, "cp " + shell_quoted(rel) + " " + shell_quoted(t / base)).status, 0);
    names.push_back(base);
  }
  ASSERT_GT(names.size(), 20u);
  if (left_out) std::printf("sanitizer build: %d archives over 200 KB left out\n", left_out);

  std::map<std::string, ArchiveState> before;
  for (const std::string& n : names) before[n] = look_at(t / n);

  std::string path = "PATH=" + shell_quoted(tools_testing::program_folder()) + ":$PATH ";
  RunResult first = run(t.path(), path + "veldor '*'");
  // Some fixtures are damaged: rezip fails on them, and veldor's exit code
  // says that a rezip failed.
  EXPECT_EQ(first.status, 1) << first.err;

  int improved = 0, peer_checked = 0;
  std::uint64_t size_before = 0, size_after = 0;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    ArchiveState now = look_at(t / n);
    const ArchiveState& was = before[n];
    if (now.bytes != was.bytes) {
      ++improved;
      size_before += was.bytes.size();
      size_after += now.bytes.size();
      EXPECT_LT(now.bytes.size(), was.bytes.size());
      EXPECT_TRUE(now.readable);
      std::printf("  %-40s %9zu -> %9zu\n", n.c_str(), was.bytes.size(), now.bytes.size());
    }
    if (was.unzip_ok) {
      EXPECT_TRUE(now.unzip_ok) << "unzip -t passed before and fails now";
    }
    if (was.sevenzip_ok) {
      EXPECT_TRUE(now.sevenzip_ok) << "7zz t passed before and fails now";
    }
    peer_checked += was.unzip_ok || was.sevenzip_ok;
    EXPECT_EQ(now.members, was.members);
  }
  std::printf("%zu archives, %d recompressed: %llu -> %llu bytes (%.1f%%); %d testable by a peer\n",
              names.size(), improved, static_cast<unsigned long long>(size_before),
              static_cast<unsigned long long>(size_after),
              size_before
                  ? 100.0 * static_cast<double>(size_after) / static_cast<double>(size_before)
                  : 100.0,
              peer_checked);
  EXPECT_GT(improved, 0) << first.out << first.err;

  // The second run lists the archives imploding could not improve, and
  // changes none of them.
  std::map<std::string, std::string> after_first;
  for (const std::string& n : names) after_first[n] = read_file(t / n);
  RunResult second = run(t.path(), path + "veldor '*'");
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(second.out.find(": recompressed"), std::string::npos) << second.out;
  for (const std::string& n : names)
    EXPECT_EQ(read_file(t / n), after_first[n]) << n << " changed on the second run";
  for (const std::string& n : list_folder(t.path()))
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

}  // namespace
}  // namespace rezip_test
