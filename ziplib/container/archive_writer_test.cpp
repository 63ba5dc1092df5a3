#include "ziplib/container/archive_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/temp_folder.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/io/range_source.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One line of the description below, split at its separators.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line.substr(0, line.find('\n'))) {
    if (c == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::uint32_t crc_of(const Bytes& b) {
  return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// Raw Deflate (no zlib header), as ZIP method 8 holds it.
Bytes deflate_raw(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A Sink into a file that turns long runs of zeros into holes, so that an
// archive past the 4 GiB mark costs no disk space.
class SparseFileSink : public Sink {
 public:
  explicit SparseFileSink(const std::string& path)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~SparseFileSink() override { close(fd_); }
  bool write(const std::uint8_t* data, std::size_t size) override {
    bool zeros = size >= 4096;
    for (std::size_t i = 0; zeros && i < size; ++i) zeros = data[i] == 0;
    if (zeros) return lseek(fd_, static_cast<off_t>(size), SEEK_CUR) >= 0;
    return ::write(fd_, data, size) == static_cast<ssize_t>(size);
  }
  bool finish() { return ftruncate(fd_, lseek(fd_, 0, SEEK_CUR)) == 0; }

 private:
  int fd_;
};

// Gives `size` zero bytes without holding them.
class ZeroSource : public Source {
 public:
  explicit ZeroSource(std::uint64_t size) : left_(size) {}
  std::size_t read(std::uint8_t* buf, std::size_t capacity) override {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_));
    std::fill(buf, buf + n, 0);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

class ArchiveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = folder_.path(); }
  void TearDown() override { ASSERT_TRUE(folder_.remove()); }

  std::string path(const std::string& name) { return dir_ + "/" + name; }

  void save(const std::string& name, const Bytes& b) {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), b.size());
  }

  // Runs a shell command in the test's folder; returns its exit status and
  // puts what it printed (both streams) into *out.
  int run(const std::string& command, std::string* out = nullptr) {
    tools_testing::RunOptions options;
    options.cwd = dir_;
    tools_testing::ProgramResult r = tools_testing::run_shell(command, options);
    if (out) *out = r.out + r.err;
    return r.exit_code;
  }

  // Both peers must accept the archive.
  void expect_peers_accept(const std::string& name) {
    std::string out;
    EXPECT_EQ(run("unzip -t '" + name + "'", &out), 0) << out;
    EXPECT_EQ(run("7zz t '" + name + "'", &out), 0) << out;
  }

  // Python's zipfile describes every member, one line each, and checks the
  // CRC of every member's data while reading it.
  std::string describe(const std::string& name) {
    std::string script = path("describe.py");
    std::ofstream(script) << R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print('comment', z.comment.hex())
for i in z.infolist():
    data = z.read(i) if not i.flag_bits & 1 else b''
    print(repr(i.orig_filename), i.flag_bits, i.compress_type, i.date_time, '%08x' % i.CRC,
          i.compress_size, i.file_size, i.header_offset, i.extra.hex(), i.comment.hex(),
          i.internal_attr, i.external_attr, i.create_version, i.create_system, i.extract_version, len(data),
          sep='|')
)";
    std::string out;
    EXPECT_EQ(run("python3 describe.py '" + name + "'", &out), 0) << out;
    return out;
  }

  tools_testing::TempFolder folder_{"archive_writer_test"};
  std::string dir_;
};

WriterEntry entry_for(const std::string& name, const Bytes& plain, std::uint16_t method,
                      const Bytes& data) {
  WriterEntry e;
  e.name = name;
  e.method = method;
  e.version_needed = method == 8 ? 20 : 10;
  e.version_made_by = 3 << 8 | 30;           // Unix, 3.0
  e.dos_date = (44 << 9) | (7 << 5) | 14;    // 2024-07-14
  e.dos_time = (13 << 11) | (37 << 5) | 21;  // 13:37:42
  e.crc32 = crc_of(plain);
  e.uncompressed_size = plain.size();
  e.compressed_size = data.size();
  e.external_attributes = 0100644u << 16;
  return e;
}

TEST_F(ArchiveWriterTest, KeepsEveryFieldAndIsAcceptedByPeers) {
  Bytes text = bytes_of(std::string(5000, 'a') + "the end\n");
  Bytes deflated = deflate_raw(text);
  Bytes small = bytes_of("hello, world\n");

  // A prefix in front, as a self-extractor has; the writer counts offsets
  // from the start of the file.
  Bytes prefix(777, 0x90);
  prefix[0] = 'M';
  prefix[1] = 'Z';

  std::vector<std::pair<WriterEntry, Bytes>> members;
  {
    WriterEntry e = entry_for("d\xc3\xa9j\xc3\xa0 vu.txt", small, 0, small);
    e.flags = 0x0800;  // UTF-8 name
    e.comment = "a member comment";
    // Extended timestamp and an unknown block: kept byte for byte.
    e.central_extra = {0x55, 0x54, 0x05, 0x00, 0x03, 0x10, 0x20, 0x30,
                       0x40, 0xCD, 0xAB, 0x02, 0x00, 0x01, 0x02};
    e.local_extra = {0x55, 0x54, 0x09, 0x00, 0x03, 0x10, 0x20, 0x30, 0x40, 0x11, 0x22, 0x33, 0x44};
    e.internal_attributes = 1;  // text
    members.push_back({e, small});
  }
  {
    WriterEntry e = entry_for("dir/deflated.txt", text, 8, deflated);
    e.flags = 0x0002 | 0x0008;  // maximum compression, and a stale descriptor bit
    // A stale Zip64 block (from a zipper that always writes one) must go.
    e.central_extra = {0x01, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    e.local_extra = {0x01, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    e.version_needed = 45;
    members.push_back({e, deflated});
  }
  {
    WriterEntry e = entry_for("dir/", {}, 0, {});
    e.external_attributes = (040755u << 16) | 0x10;
    members.push_back({e, {}});
  }

  VectorSink sink;
  ArchiveWriter w(sink);
  MemorySource ps(prefix);
  ASSERT_TRUE(w.write_prefix(ps, prefix.size())) << w.error();
  for (auto& [e, data] : members) ASSERT_TRUE(w.add_member(e, data)) << w.error();
  Bytes comment = bytes_of("archive comment");
  ASSERT_TRUE(w.finish(comment)) << w.error();
  EXPECT_EQ(w.position(), sink.bytes.size());
  save("out.zip", sink.bytes);
  expect_peers_accept("out.zip");

  std::string d = describe("out.zip");
  std::istringstream lines(d);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "comment 6172636869766520636f6d6d656e74");
  std::vector<std::vector<std::string>> got;
  while (std::getline(lines, line)) got.push_back(fields(line));
  ASSERT_EQ(got.size(), 3u) << d;
  // Name, flags, method, time, CRC, sizes, local header offset, extra,
  // comment, internal and external attributes, versions, data length.
  EXPECT_EQ(got[0],
            (std::vector<std::string>{
                "'déjà vu.txt'", "2048", "0", "(2024, 7, 14, 13, 37, 42)", "f4247453", "13", "13",
                "777", "555405000310203040cdab02000102", "61206d656d62657220636f6d6d656e74", "1",
                "2175008768", "30", "3", "10", "13"}));
  // The stale Zip64 block is gone, and with it the demand for version 4.5;
  // the descriptor bit is cleared since the local header has the sizes.
  EXPECT_EQ(got[1][0], "'dir/deflated.txt'");
  EXPECT_EQ(got[1][1], "2");
  EXPECT_EQ(got[1][2], "8");
  EXPECT_EQ(got[1][8], "");
  EXPECT_EQ(got[1][14], "45") << "the entry asked for 4.5 itself";
  EXPECT_EQ(got[1][15], "5008");
  EXPECT_EQ(got[2][0], "'dir/'");
  EXPECT_EQ(got[2][11], std::to_string((040755u << 16) | 0x10));
  EXPECT_EQ(std::stoull(got[2][7]), std::stoull(got[1][7]) + 30 + 16 + std::stoull(got[1][5]));
}

TEST_F(ArchiveWriterTest, CopiedMemberWithDataDescriptorGetsAFreshOne) {
  // Info-ZIP writes a descriptor when it compresses from a pipe; the copy
  // keeps flag bit 3, so the descriptor after the data must be right.
  Bytes text = bytes_of(std::string(3000, 'q') + "tail");
  Bytes deflated = deflate_raw(text);
  WriterEntry e = entry_for("piped", text, 8, deflated);
  e.flags = 0x0008;
  VectorSink sink;
  ArchiveWriter w(sink);
  MemorySource raw(deflated);
  ASSERT_TRUE(w.copy_member(e, raw)) << w.error();
  ASSERT_TRUE(w.finish({})) << w.error();
  // Local header's CRC and sizes are zero, the descriptor follows the data.
  const Bytes& b = sink.bytes;
  ASSERT_GT(b.size(), 30u + 5 + deflated.size() + 16);
  EXPECT_EQ(b[6] & 0x08, 0x08);
  EXPECT_EQ(Bytes(b.begin() + 14, b.begin() + 26), Bytes(12, 0));
  std::size_t desc = 30 + 5 + deflated.size();
  EXPECT_EQ(Bytes(b.begin() + desc, b.begin() + desc + 4), (Bytes{0x50, 0x4b, 0x07, 0x08}));
  std::uint32_t crc = b[desc + 4] | b[desc + 5] << 8 | b[desc + 6] << 16 |
                      static_cast<std::uint32_t>(b[desc + 7]) << 24;
  EXPECT_EQ(crc, crc_of(text));
  save("dd.zip", b);
  expect_peers_accept("dd.zip");
  auto f = fields(describe("dd.zip").substr(describe("dd.zip").find('\n') + 1));
  EXPECT_EQ(f[0], "'piped'");
  EXPECT_EQ(f[1], "8");
}

TEST_F(ArchiveWriterTest, ManyMembersGetAZip64EndRecord) {
  // 70,000 members do not fit the 16-bit count of the end record.
  VectorSink sink;
  ArchiveWriter w(sink);
  Bytes one = bytes_of("x");
  for (int i = 0; i < 70000; ++i) {
    WriterEntry e = entry_for("f" + std::to_string(i), one, 0, one);
    ASSERT_TRUE(w.add_member(e, one)) << w.error();
  }
  ASSERT_TRUE(w.finish({})) << w.error();
  const Bytes& b = sink.bytes;
  // End record: count fields 0xFFFF; the Zip64 record and locator before it.
  std::size_t end = b.size() - 22;
  EXPECT_EQ(Bytes(b.begin() + end, b.begin() + end + 4), (Bytes{0x50, 0x4b, 0x05, 0x06}));
  EXPECT_EQ(b[end + 8], 0xFF);
  EXPECT_EQ(b[end + 9], 0xFF);
  EXPECT_EQ(Bytes(b.begin() + end - 20, b.begin() + end - 16), (Bytes{0x50, 0x4b, 0x06, 0x07}));
  EXPECT_EQ(Bytes(b.begin() + end - 76, b.begin() + end - 72), (Bytes{0x50, 0x4b, 0x06, 0x06}));
  save("many.zip", b);
  std::string out;
  EXPECT_EQ(run("unzip -tqq many.zip", &out), 0) << out;
  EXPECT_EQ(run("7zz t many.zip", &out), 0) << out;
  EXPECT_NE(out.find("Files: 70000"), std::string::npos) << out;
}

TEST_F(ArchiveWriterTest, OffsetsPastFourGigabytesUseZip64InTheCentralDirectoryOnly) {
  // A 4 GiB prefix of zeros (a hole on disk) pushes the member's local header
  // past what 32 bits can address; its sizes stay small, so the local header
  // needs no Zip64 field, and the central one holds only the offset.
  const std::uint64_t prefix = (std::uint64_t{1} << 32) + 100;
  Bytes data = bytes_of("small member after a huge prefix\n");
  {
    SparseFileSink sink(path("big.zip"));
    ArchiveWriter w(sink);
    ZeroSource zeros(prefix);
    ASSERT_TRUE(w.write_prefix(zeros, prefix)) << w.error();
    ASSERT_TRUE(w.add_member(entry_for("late.txt", data, 0, data), data)) << w.error();
    ASSERT_TRUE(w.finish({})) << w.error();
    ASSERT_TRUE(sink.finish());
  }
  std::string d = describe("big.zip");
  auto f = fields(d.substr(d.find('\n') + 1));
  // header_offset is the real offset; the only extra block is Zip64 with
  // one 8-byte value (the offset), and version 4.5 is needed.
  ASSERT_EQ(f.size(), 16u) << d;
  EXPECT_EQ(f[0], "'late.txt'");
  EXPECT_EQ(f[7], std::to_string(prefix));
  EXPECT_EQ(f[8], "010008006400000001000000");
  EXPECT_EQ(f[14], "45");
  EXPECT_EQ(f[15], std::to_string(data.size()));
  std::string out;
  EXPECT_EQ(run("unzip -tqq big.zip", &out), 0) << out;
}

// Copies every member of an archive that Info-ZIP made, as it is, through
// the writer; the copy must read back with the same fields and contents.
TEST_F(ArchiveWriterTest, CopiesOfRealArchivesKeepEverything) {
  struct Case {
    const char* name;
    const char* make;
    const char* password;
  } cases[] = {
      {"plain", "zip -q -9 a.zip t1 t2 && zip -q -0 a.zip t3", ""},
      {"comments",
       "zip -q a.zip t1 t2 && printf 'one\\ntwo\\n' | zip -q -c a.zip t1 t2 && echo hello | zip -q "
       "-z a.zip",
       ""},
      {"utf8", "cp t1 'n\xc3\xa4me' && zip -q -UN=UTF8 a.zip 'n\xc3\xa4me' t2", ""},
      {"zip64", "zip -q -fz a.zip t1 t2 t3", ""},
      {"piped", "cat t1 | zip -q - - > a.zip", ""},
      {"piped64", "cat t2 | zip -q -fz - - > a.zip", ""},
      {"encrypted_piped", "cat t1 | zip -q -P test - - > a.zip", "test"},
      {"encrypted", "zip -q -P test a.zip t1 t2", "test"},
      {"prefix",
       "zip -q b.zip t1 t2 && head -c 999 t3 > a.zip && cat b.zip >> a.zip && zip -q -A a.zip", ""},
      {"folders", "mkdir -p d/e && cp t1 d/e/f && zip -q -r a.zip d", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        run("rm -rf * && printf 'some text, some text, some more text\\n%.0s' $(seq 300) > t1 && "
            "seq 1 5000 > t2 && head -c 3000 /dev/urandom > t3"),
        0);
    std::string out;
    ASSERT_EQ(run(c.make, &out), 0) << out;
    std::string error;
    auto file = RandomAccessFile::open(path("a.zip"), &error);
    ASSERT_TRUE(file) << error;
    DirectoryResult dir = read_central_directory(*file);
    ASSERT_TRUE(dir.ok()) << dir.error;

    VectorSink sink;
    ArchiveWriter w(sink);
    RangeSource prefix(*file, 0, dir.archive.prefix_size);
    ASSERT_TRUE(w.write_prefix(prefix, dir.archive.prefix_size)) << w.error();
    for (const ZipEntry& e : dir.archive.entries) {
      LocalHeaderResult local = read_local_header(*file, dir.archive, e);
      ASSERT_TRUE(local.ok()) << local.error;
      WriterEntry we = rewritten_entry(e, local.header);
      RangeSource raw(*file, local.header.data_offset, e.compressed_size);
      ASSERT_TRUE(w.copy_member(we, raw)) << w.error();
    }
    Bytes comment(dir.archive.comment.begin(), dir.archive.comment.end());
    ASSERT_TRUE(w.finish(comment)) << w.error();
    save("b.zip", sink.bytes);

    std::string pw = *c.password ? std::string(" -P ") + c.password : "";
    std::string pw7 = *c.password ? std::string(" -p") + c.password : "";
    EXPECT_EQ(run("unzip -tqq" + pw + " b.zip", &out), 0) << out;
    EXPECT_EQ(run("7zz t" + pw7 + " b.zip", &out), 0) << out;
    // Same contents, member for member.
    EXPECT_EQ(run("mkdir x y && cd x && unzip -qq" + pw + " ../a.zip && cd ../y && unzip -qq" + pw +
                      " ../b.zip && cd .. && diff -r x y",
                  &out),
              0)
        << out;
    // Same fields, apart from where things are and the Zip64 blocks that
    // these small members do not need.
    std::string da = describe("a.zip"), db = describe("b.zip");
    std::istringstream la(da), lb(db);
    std::string a_line, b_line;
    while (std::getline(la, a_line) && std::getline(lb, b_line)) {
      auto fa = fields(a_line), fb = fields(b_line);
      if (fa.size() < 16 || fb.size() < 16) {
        EXPECT_EQ(a_line, b_line);
        continue;
      }
      for (std::size_t k : {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_EQ(fa[k], fb[k]) << k << " of " << a_line;
      EXPECT_EQ(without_zip64(from_hex(fa[8])), from_hex(fb[8]))
          << "only a Zip64 block may go: " << fa[8];
    }
    EXPECT_EQ(std::count(da.begin(), da.end(), '\n'), std::count(db.begin(), db.end(), '\n'));
  }
}

TEST_F(ArchiveWriterTest, WithoutZip64KeepsOtherBlocksAndDamagedTails) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{}, {}},
      {{0x01, 0x00, 0x00, 0x00}, {}},
      {{0x55, 0x54, 0x01, 0x00, 0x07, 0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB},
       {0x55, 0x54, 0x01, 0x00, 0x07}},
      {{0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0x0A, 0x00, 0x00, 0x00}, {0x0A, 0x00, 0x00, 0x00}},
      // A block that claims more bytes than there are: kept as it is.
      {{0x01, 0x00, 0x09, 0x00, 0xAA}, {0x01, 0x00, 0x09, 0x00, 0xAA}},
      {{0x01, 0x00, 0x00, 0x00, 0x99}, {0x99}},
  };
  for (const Case& c : cases) EXPECT_EQ(without_zip64(c.in), c.out);
}

TEST_F(ArchiveWriterTest, RefusesInconsistentUse) {
  VectorSink sink;
  ArchiveWriter w(sink);
  Bytes data = bytes_of("abc");
  WriterEntry e = entry_for("a", data, 0, data);
  e.compressed_size = 2;
  EXPECT_FALSE(w.add_member(e, data));
  EXPECT_NE(w.error().find("size"), std::string::npos);

  ArchiveWriter w2(sink);
  Bytes short_raw = bytes_of("ab");
  MemorySource raw(short_raw);
  EXPECT_FALSE(w2.copy_member(entry_for("a", data, 0, data), raw));
  EXPECT_NE(w2.error().find("unexpected end"), std::string::npos) << w2.error();

  // Streamed data must come to exactly the declared size.
  for (std::size_t n : {2, 4}) {
    VectorSink s4;
    ArchiveWriter w4(s4);
    ASSERT_TRUE(w4.begin_member(entry_for("s", data, 0, data)));
    Bytes part(n, 'a');
    w4.member_data().write(part.data(), part.size());
    EXPECT_FALSE(w4.end_member()) << n;
    EXPECT_NE(w4.error().find("size"), std::string::npos) << w4.error();
  }
  {
    VectorSink s5;
    ArchiveWriter w5(s5);
    ASSERT_TRUE(w5.begin_member(entry_for("s", data, 0, data)));
    EXPECT_TRUE(w5.member_data().write(data.data(), 1));
    EXPECT_TRUE(w5.member_data().write(data.data() + 1, 2));
    EXPECT_TRUE(w5.end_member()) << w5.error();
    EXPECT_TRUE(w5.finish({})) << w5.error();
    save("streamed.zip", s5.bytes);
    std::string said;
    EXPECT_EQ(run("unzip -tqq streamed.zip", &said), 0) << said;
  }

  class FullSink : public Sink {
    bool write(const std::uint8_t*, std::size_t) override { return false; }
  } full;
  ArchiveWriter w3(full);
  EXPECT_FALSE(w3.add_member(entry_for("a", data, 0, data), data));
  EXPECT_FALSE(w3.finish({}));
  EXPECT_FALSE(w3.error().empty());
}

// A write the output refuses fails with the output's own reason, when it has
// one, and every call after it fails with that reason too.
TEST(ArchiveWriter, AWriteErrorIsTheOutputsOwn) {
  class RefusingSink : public Sink {
   public:
    explicit RefusingSink(std::string why) : why_(std::move(why)) {}
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    std::string failure() const override { return why_; }

   private:
    std::string why_;
  };
  Bytes data = bytes_of("abc");
  for (const char* why : {"cannot write x.tmp: No space left on device", ""}) {
    RefusingSink out(why);
    ArchiveWriter w(out);
    EXPECT_FALSE(w.add_member(entry_for("a", data, 0, data), data));
    const std::string expected = *why ? why : "cannot write the new archive";
    EXPECT_EQ(w.error(), expected);
    EXPECT_FALSE(w.finish({}));
    EXPECT_EQ(w.error(), expected);
  }
}

// The writer drops a Zip64 block and keeps every other block, and a damaged
// tail, as it is; only the whole blocks are worth writing again.
TEST(ArchiveWriter, ExtraFieldsWithoutZip64AndTheirWholeBlocks) {
  struct Case {
    Bytes extra, without_zip64, whole;
  } cases[] = {
      {{}, {}, {}},
      {{0x01, 0x00, 0x02, 0x00, 9, 9, 0x55, 0x54, 0x01, 0x00, 7},
       {0x55, 0x54, 0x01, 0x00, 7},
       {0x01, 0x00, 0x02, 0x00, 9, 9, 0x55, 0x54, 0x01, 0x00, 7}},
      // A block whose length runs past the end, after a Zip64 block.
      {{0x01, 0x00, 0x00, 0x00, 0x55, 0x54, 0x09, 0x00, 1, 2},
       {0x55, 0x54, 0x09, 0x00, 1, 2},
       {0x01, 0x00, 0x00, 0x00}},
      // Stray bytes (padding among them) after the last block.
      {{0x55, 0x54, 0x00, 0x00, 0, 0}, {0x55, 0x54, 0x00, 0x00, 0, 0}, {0x55, 0x54, 0x00, 0x00}},
      {{0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4, 0x01}, {0x01}, {0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(without_zip64(c.extra), c.without_zip64);
    std::span<const std::uint8_t> whole = well_formed_blocks(c.extra);
    EXPECT_EQ(Bytes(whole.begin(), whole.end()), c.whole);
  }
}

}  // namespace
}  // namespace ziplib
