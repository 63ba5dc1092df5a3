/*
 * Checks how ZIP end records and central directories are read, with archives made by Info-ZIP's
 * zip command, sample archives from an optional folder, and archives crafted in memory. For the
 * crafted ones, build() writes a consistent archive and remembers where its records begin; a test
 * then overwrites chosen fields at those positions and passes the bytes to
 * parse_central_directory() or, written to disk, to open_archive(). Expected positions come from
 * the Built structure, so they hold only until bytes are inserted in front of them. Failures are
 * matched by a part of the message, which ties the tests to the wording of the errors. The last
 * tests cover extra field blocks and the names of compression methods.
 */
#include "ziplib/container/central_directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "ziplib/container/local_header.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/test_support/zip_test_folder.h"

// The crafted-archive cases name only the fields they change; the others keep
// their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Goes from a path to a result in one step; a file that cannot be opened gives a result with the
// opening error and an empty archive. The file is closed again on return, so tests that also read
// member data open the path a second time.
DirectoryResult read_path(const std::string& path) {
  std::string error;
  auto file = RandomAccessFile::open(path, &error);
  if (!file) return {error, {}};
  return read_central_directory(*file);
}

// The folder is fixed when the tests are compiled. Callers append a path to it and check that the
// file exists before they use it.
std::string fixtures() {
#ifdef TOOLS_FIXTURES_DIR
  return TOOLS_FIXTURES_DIR;
#else
  return "";
#endif
}

// A macro rather than a function because GTEST_SKIP() returns from the function it stands in:
// inside a helper it would end only the helper and the test would run on. The argument is
// evaluated twice when the file is absent.
#define REQUIRE_FIXTURE(path)                                                          \
  if (!std::filesystem::exists(path))                                                  \
  GTEST_SKIP() << "fixture " << (path) << " is absent (set TOOLS_FIXTURES_DIR to the " \
               << "folder of ZIP test archives)"

// ---------------------------------------------------------------------------
// A small writer of ZIP records, so that tests can put any value into any
// field: a well-formed archive comes out unless a test changes something.

void put16(Bytes* b, std::uint32_t v) {
  // Low byte first, as ZIP stores its numbers. The parameter is 32 bits wide and the upper half is
  // dropped without notice, so a length of 65536 would be written as 0.
  b->push_back(static_cast<std::uint8_t>(v));
  b->push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes* b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(Bytes* b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
void put(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }
// Overwrites in place, low byte first, without a bounds check: `at` + 4 must not exceed the size.
// In a 64-bit field it changes the low half only, which is enough as long as the high half is
// already 0.
void set32(Bytes* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set16(Bytes* b, std::size_t at, std::uint16_t v) {
  (*b)[at] = static_cast<std::uint8_t>(v);
  (*b)[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One member to write. `method` and `flags` are only labels: `data` goes out as it stands, neither
// compressed nor encrypted, so both sizes are its length unless they are overridden.
struct Member {
  std::string name;
  std::string data;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  // Goes into the central header only; the local header is written with an extra length of 0.
  std::string central_extra;
  // Values written into the central header in place of the real ones.
  std::optional<std::uint32_t> csize32, usize32, offset32;
  // Disk number for the central header. Local headers have no such field.
  std::uint16_t disk = 0;
};

// The archive with the true positions of its records, as indexes into `bytes` that count the
// prefix. They are not updated when a test inserts bytes later, so everything behind the insertion
// must then be corrected by hand.
struct Built {
  Bytes bytes;
  std::vector<std::size_t> local_offsets;
  std::vector<std::size_t> central_offsets;
  std::size_t cd_offset = 0;
  std::size_t eocd_offset = 0;
};

// What surrounds the members. The optional values replace what build() would compute for the end
// record, and they win even when `zip64` asks for saturated fields.
struct Layout {
  std::string prefix;           // bytes before the first local header
  bool adjust_offsets = false;  // offsets count the prefix (as `zip -A` leaves them)
  std::string comment;
  bool zip64 = false;                    // write the Zip64 end record and locator
  // One value for both counts, entries on this disk and entries in all. A test that wants them to
  // differ patches one afterwards.
  std::optional<std::uint16_t> count16;  // end record's entry counts
  std::optional<std::uint32_t> cd_size32, cd_offset32;
  // Written to both disk fields of the end record: the disk it lies on and the disk where the
  // directory starts.
  std::uint16_t disk = 0;
};

// Writes the records in file order: the local headers come first so that their positions are known
// when the central headers point back at them, and the end records come last because they need the
// directory's start and size. Nothing is checked, so contradictory values come out just as given.
Built build(const std::vector<Member>& members, const Layout& layout = {}) {
  Built out;
  put(&out.bytes, layout.prefix);
  // What is subtracted from a true position to get the stored offset. With a prefix of 77 bytes
  // the first member lies at 77: unadjusted, base is 77 and 0 is stored; adjusted, base is 0 and
  // 77 is stored.
  const std::size_t base = layout.adjust_offsets ? 0 : layout.prefix.size();
  for (const Member& m : members) {
    out.local_offsets.push_back(out.bytes.size());
    put32(&out.bytes, 0x04034b50);
    put16(&out.bytes, 10);
    put16(&out.bytes, m.flags);
    put16(&out.bytes, m.method);
    put16(&out.bytes, 0x6000);
    put16(&out.bytes, 0x5A21);
    // A constant instead of a checksum computed from the data. The central header gets the same
    // one, so the two headers agree with each other.
    put32(&out.bytes, 0x12345678);
    // The local header keeps the real sizes even when csize32 or usize32 is set, so those
    // overrides make the two headers disagree.
    put32(&out.bytes, static_cast<std::uint32_t>(m.data.size()));
    put32(&out.bytes, static_cast<std::uint32_t>(m.data.size()));
    put16(&out.bytes, static_cast<std::uint32_t>(m.name.size()));
    put16(&out.bytes, 0);
    put(&out.bytes, m.name);
    put(&out.bytes, m.data);
  }
  out.cd_offset = out.bytes.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    out.central_offsets.push_back(out.bytes.size());
    put32(&out.bytes, 0x02014b50);
    put16(&out.bytes, 0x031E);
    put16(&out.bytes, 10);
    put16(&out.bytes, m.flags);
    put16(&out.bytes, m.method);
    put16(&out.bytes, 0x6000);
    put16(&out.bytes, 0x5A21);
    put32(&out.bytes, 0x12345678);
    put32(&out.bytes, m.csize32.value_or(static_cast<std::uint32_t>(m.data.size())));
    put32(&out.bytes, m.usize32.value_or(static_cast<std::uint32_t>(m.data.size())));
    put16(&out.bytes, static_cast<std::uint32_t>(m.name.size()));
    put16(&out.bytes, static_cast<std::uint32_t>(m.central_extra.size()));
    put16(&out.bytes, 0);
    put16(&out.bytes, m.disk);
    put16(&out.bytes, 0);
    put32(&out.bytes, 0x81A40000);
    // An override is taken literally, without subtracting `base`.
    put32(&out.bytes, m.offset32.value_or(static_cast<std::uint32_t>(out.local_offsets[i] - base)));
    put(&out.bytes, m.name);
    put(&out.bytes, m.central_extra);
  }
  // Must be taken before the Zip64 records are appended, or they would be counted as part of the
  // directory.
  const std::size_t cd_size = out.bytes.size() - out.cd_offset;
  if (layout.zip64) {
    const std::size_t record = out.bytes.size();
    put32(&out.bytes, 0x06064b50);
    // The size field leaves out the signature and itself: 56 bytes in all, less 4 and 8, is 44.
    // Tests rely on the fixed lengths of 56 for this record and 20 for the locator to find both by
    // counting back from the end record.
    put64(&out.bytes, 44);
    put16(&out.bytes, 45);
    put16(&out.bytes, 45);
    put32(&out.bytes, 0);
    put32(&out.bytes, 0);
    put64(&out.bytes, members.size());
    put64(&out.bytes, members.size());
    put64(&out.bytes, cd_size);
    put64(&out.bytes, out.cd_offset - base);
    put32(&out.bytes, 0x07064b50);
    put32(&out.bytes, 0);
    // Relative to `base` like every other stored offset, so behind an unadjusted prefix the
    // locator points too low by the length of the prefix.
    put64(&out.bytes, record - base);
    put32(&out.bytes, 1);
  }
  out.eocd_offset = out.bytes.size();
  put32(&out.bytes, 0x06054b50);
  put16(&out.bytes, layout.disk);
  put16(&out.bytes, layout.disk);
  // 0xFFFF here, and 0xFFFFFFFF in the size and offset below, tell a reader to take the value from
  // the Zip64 end record. With `zip64` set, the real numbers therefore stand only there.
  const std::uint16_t count =
      layout.count16.value_or(layout.zip64 ? 0xFFFF : static_cast<std::uint16_t>(members.size()));
  put16(&out.bytes, count);
  put16(&out.bytes, count);
  put32(&out.bytes,
        layout.cd_size32.value_or(layout.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_size)));
  put32(&out.bytes,
        layout.cd_offset32.value_or(
            layout.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(out.cd_offset - base)));
  put16(&out.bytes, static_cast<std::uint32_t>(layout.comment.size()));
  put(&out.bytes, layout.comment);
  return out;
}

// Builds a whole Zip64 block, id and length included. Values are written in the order given, so
// the caller must keep to the format's order (uncompressed size, compressed size, offset) and pass
// only those whose 32-bit field is saturated. The disk number takes 4 bytes instead of 8 and comes
// last: three values and a disk make a length of 3 * 8 + 4 = 28.
std::string zip64_extra(std::initializer_list<std::uint64_t> values,
                        std::uint32_t* disk = nullptr) {
  Bytes b;
  put16(&b, 0x0001);
  put16(&b, static_cast<std::uint32_t>(values.size() * 8 + (disk ? 4 : 0)));
  for (std::uint64_t v : values) put64(&b, v);
  if (disk) put32(&b, *disk);
  return std::string(b.begin(), b.end());
}

// Many literal numbers below depend on these names and data. The members take 30 + 7 + 5 = 42 and
// 30 + 11 + 7 = 48 bytes, so the directory begins at 90; its headers take 46 + 7 and 46 + 11, so
// the end record begins at 200 and the file is 222 bytes long without a comment. Changing a length
// here means revisiting the cut points, patched sizes and expected messages.
const std::vector<Member> kTwo = {{.name = "one.txt", .data = "first"},
                                  {.name = "dir/two.bin", .data = "second!"}};

// ---------------------------------------------------------------------------
// Archives as real zippers write them.

TEST(CentralDirectory, InfoZipArchivesOfEveryKind) {
  ZIPLIB_REQUIRE_ZIP();
  testing::TestFolder dir;
  // Five thousand equal bytes shrink under deflate, while one byte or none cannot. That is why the
  // cases expect method 8 for a.txt and 0 for the other files, also where -0 is not given.
  dir.write("src/a.txt", std::string(5000, 'a'));
  dir.write("src/b.bin", "b");
  dir.write("src/empty", "");
  std::filesystem::create_directories(dir / "src/folder/inner");
  dir.write("src/folder/inner/c.txt", "ccc");

  // `members` and `methods` run in parallel, in the order of the central directory.
  struct Case {
    const char* name;
    const char* command;  // run in src/, makes ../NAME
    std::vector<std::string> members;
    std::vector<std::uint16_t> methods;
    bool zip64;
    std::string comment;
  } cases[] = {
      {"stored.zip", "zip -q -0 ../stored.zip a.txt b.bin", {"a.txt", "b.bin"}, {0, 0}, false, ""},
      {"deflated.zip",
       "zip -q -9 ../deflated.zip a.txt empty",
       {"a.txt", "empty"},
       {8, 0},
       false,
       ""},
      {"folders.zip",
       "zip -q -r ../folders.zip folder",
       {"folder/", "folder/inner/", "folder/inner/c.txt"},
       {0, 0, 0},
       false,
       ""},
      {"zip64.zip", "zip -q -fz ../zip64.zip a.txt b.bin", {"a.txt", "b.bin"}, {8, 0}, true, ""},
      {"comment.zip",
       "zip -q ../comment.zip b.bin && echo 'PK\x05\x06 fake record' | "
       "zip -q -z ../comment.zip",
       {"b.bin"},
       {0},
       false,
       "PK\x05\x06 fake record"},
      // Written to a pipe: sizes and CRC follow the data in a descriptor.
      {"stream.zip", "cat a.txt | zip -q - - | cat > ../stream.zip", {"-"}, {8}, false, ""},
      // Input of unknown size from a pipe: Info-ZIP writes Zip64 records.
      {"stdin64.zip", "cat a.txt | zip -q ../stdin64.zip -", {"-"}, {8}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive is created here, just before it is read. The checks after the loop read two of
    // these archives again and so depend on the loop having made them.
    ASSERT_EQ(dir.run(std::string("cd src && ") + c.command), 0);
    DirectoryResult r = read_path(dir / c.name);
    ASSERT_TRUE(r.ok()) << r.error;
    const ZipArchive& a = r.archive;
    // Has to stop the test on a mismatch, since the loop below indexes entries by the expected
    // count.
    ASSERT_EQ(a.entries.size(), c.members.size());
    EXPECT_EQ(a.zip64, c.zip64);
    EXPECT_EQ(a.comment, c.comment);
    EXPECT_EQ(a.prefix_size, 0u);
    EXPECT_EQ(a.offset_shift, 0u);
    EXPECT_EQ(a.file_size, std::filesystem::file_size(dir / c.name));
    // The directory must end exactly where the next record begins, which is the Zip64 end record
    // when there is one.
    EXPECT_EQ(a.cd_offset + a.cd_size, c.zip64 ? a.zip64_eocd_offset : a.eocd_offset);
    std::string error;
    auto file = RandomAccessFile::open(dir / c.name, &error);
    ASSERT_TRUE(file);
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      const ZipEntry& e = a.entries[i];
      EXPECT_EQ(e.name, c.members[i]);
      EXPECT_EQ(e.method, c.methods[i]);
      EXPECT_EQ(e.is_directory(), c.members[i].back() == '/');
      LocalHeaderResult local = read_local_header(*file, a, e);
      ASSERT_TRUE(local.ok()) << local.error;
      EXPECT_EQ(local.header.name, e.name);
      EXPECT_EQ(local.header.method, e.method);
      EXPECT_EQ(local.header.header_offset, e.local_header_offset);
      // Uses the extra field of the local header, not that of the central one: the two may differ
      // in length, and only the local one lies in front of the data.
      EXPECT_EQ(local.header.data_offset,
                e.local_header_offset + 30 + local.header.name.size() + local.header.extra.size());
      // With a data descriptor the writer did not yet know the sizes and the CRC when it wrote the
      // local header, so only the central header can be relied on for them.
      if (!e.has_data_descriptor()) {
        EXPECT_EQ(local.header.compressed_size, e.compressed_size);
        EXPECT_EQ(local.header.crc32, e.crc32);
      }
      // Stored data is the file's own bytes, so it can be compared without decompressing. This
      // proves that data_offset is right, beyond agreeing with the sum above. Folders have no
      // bytes to compare.
      if (e.method == kMethodStored && !e.is_directory()) {
        std::vector<std::uint8_t> data(e.compressed_size);
        ASSERT_TRUE(file->read_at(local.header.data_offset, data, &error));
        EXPECT_EQ(data, dir.read("src/" + e.name));
      }
    }
  }
  // The stream member has a data descriptor; a.txt is 5000 bytes however written.
  DirectoryResult stream = read_path(dir / "stream.zip");
  // Both entries were written with a size unknown to, or saturated in, some header field, yet the
  // resolved size must be the 5000 bytes of a.txt.
  EXPECT_TRUE(stream.archive.entries[0].has_data_descriptor());
  EXPECT_EQ(stream.archive.entries[0].uncompressed_size, 5000u);
  EXPECT_EQ(read_path(dir / "zip64.zip").archive.entries[0].uncompressed_size, 5000u);
}

TEST(CentralDirectory, SelfExtractorPrefixWithAndWithoutAdjustedOffsets) {
  ZIPLIB_REQUIRE_ZIP();
  testing::TestFolder dir;
  dir.write("a.txt", "hello hello hello");
  // Stored without compression, so that the text can be read straight from the archive below.
  ASSERT_EQ(dir.run("zip -q -0 plain.zip a.txt"), 0);
  const std::string stub(1000, 'M');
  dir.write("stub", stub);
  // The copy is taken before -A rewrites the offsets: both files have the same layout and differ
  // in what their offsets count.
  ASSERT_EQ(dir.run("cat stub plain.zip > shifted.zip && cp shifted.zip adjusted.zip && "
                    "zip -q -A adjusted.zip"),
            0);
  for (const char* name : {"shifted.zip", "adjusted.zip"}) {
    SCOPED_TRACE(name);
    DirectoryResult r = read_path(dir / name);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.archive.prefix_size, stub.size());
    // In shifted.zip the stored offset is 0 and the shift of 1000 makes up the position; in
    // adjusted.zip 1000 is stored already and the shift must be 0. The entry has to come out at
    // 1000 either way.
    EXPECT_EQ(r.archive.offset_shift, std::string(name) == "shifted.zip" ? stub.size() : 0u);
    EXPECT_EQ(r.archive.entries[0].local_header_offset, stub.size());
    std::string error;
    auto file = RandomAccessFile::open(dir / name, &error);
    LocalHeaderResult local = read_local_header(*file, r.archive, r.archive.entries[0]);
    ASSERT_TRUE(local.ok()) << local.error;
    // The length of "hello hello hello": 3 * 5 letters and 2 spaces.
    std::vector<std::uint8_t> data(17);
    ASSERT_TRUE(file->read_at(local.header.data_offset, data, &error));
    EXPECT_EQ(std::string(data.begin(), data.end()), "hello hello hello");
  }
}

TEST(CentralDirectory, RealArchivesFromTheFixtures) {
  const std::string dir = fixtures();
  // One file stands for the whole folder: without it the test is skipped. Further archives that
  // are absent are passed over one at a time in the loop.
  REQUIRE_FIXTURE(dir + "/defacto2-server/PKZ110EI.ZIP");
  struct Case {
    const char* path;
    std::size_t entries;
    bool zip64;
    std::uint64_t prefix;
    std::size_t comment_size;
  } cases[] = {
      {"defacto2-server/PKZ110EI.ZIP", 15, false, 0, 0},
      {"defacto2-server/IMPLODE.ZIP", 5, false, 0, 18},
      {"go-zip-testdata/test-prefix.zip", 2, false, 43, 26},
      {"commons-compress/COMPRESS-621.zip", 1, false, 15, 0},
      {"zip-rs/zip64_demo.zip", 1, true, 14, 0},
      // an archive appended to another, its comment cut short: the outer one
      {"go-zip-testdata/comment-truncated.zip", 1, false, 0, 0},
      {"go-zip-testdata/test-trailing-junk.zip", 2, false, 0, 26},
      {"go-zip-testdata/zip64.zip", 1, true, 0, 0},
      {"go-zip-testdata/readme.zip", 1, false, 0, 1125},
      // Locator and Zip64 record signatures inside a name, not real ones.
      {"zip-rs/zip64_magic_in_filename_1.zip", 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (!std::filesystem::exists(dir + "/" + c.path)) continue;
    DirectoryResult r = read_path(dir + "/" + c.path);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.archive.entries.size(), c.entries);
    EXPECT_EQ(r.archive.zip64, c.zip64);
    EXPECT_EQ(r.archive.prefix_size, c.prefix);
    EXPECT_EQ(r.archive.comment.size(), c.comment_size);
    std::string error;
    auto file = RandomAccessFile::open(dir + "/" + c.path, &error);
    for (const ZipEntry& e : r.archive.entries) {
      // A right count of entries could still come with wrong offsets, so each member's local
      // header is read as well.
      LocalHeaderResult local = read_local_header(*file, r.archive, e);
      EXPECT_TRUE(local.ok()) << e.name << ": " << local.error;
    }
  }
}

TEST(CentralDirectory, UncountedBytesBeforeTheDirectoryAreNotAPrefix) {
  // A writer that left its first member's 16-byte data descriptor out of the
  // offsets: the directory lies 16 bytes later than the end record says, the
  // first member is at its offset, the second is not (Info-ZIP and 7-Zip
  // reject this archive too).
  const std::string path = fixtures() + "/commons-compress/bla-stored-dd.zip";
  REQUIRE_FIXTURE(path);
  DirectoryResult r = read_path(path);
  ASSERT_TRUE(r.ok()) << r.error;
  // The displacement is reported while the shift stays 0, because the first member is found at its
  // stored offset.
  EXPECT_EQ(r.archive.cd_displacement, 16u);
  EXPECT_EQ(r.archive.offset_shift, 0u);
  EXPECT_EQ(r.archive.prefix_size, 0u);
  std::string error;
  auto file = RandomAccessFile::open(path, &error);
  ASSERT_EQ(r.archive.entries.size(), 2u);
  EXPECT_TRUE(read_local_header(*file, r.archive, r.archive.entries[0]).ok());
  // Reading the directory succeeds although this member cannot be reached: whether a local header
  // is present at an offset shows only when that header is read.
  LocalHeaderResult second = read_local_header(*file, r.archive, r.archive.entries[1]);
  EXPECT_FALSE(second.ok());
  EXPECT_NE(second.error.find("no local header signature"), std::string::npos) << second.error;
}

// ---------------------------------------------------------------------------
// Crafted archives: each field the reader trusts, set to a value it must not.

TEST(CentralDirectory, CraftedArchiveReadsBack) {
  Built b = build(kTwo, {.comment = "hi"});
  DirectoryResult r = parse_central_directory(b.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.archive.entries.size(), 2u);
  EXPECT_EQ(r.archive.entries[1].name, "dir/two.bin");
  // Positions are compared with those noted while writing, so the expectations follow kTwo if it
  // changes.
  EXPECT_EQ(r.archive.entries[1].local_header_offset, b.local_offsets[1]);
  EXPECT_EQ(r.archive.entries[1].central_header_offset, b.central_offsets[1]);
  EXPECT_EQ(r.archive.cd_offset, b.cd_offset);
  EXPECT_EQ(r.archive.eocd_offset, b.eocd_offset);
  EXPECT_EQ(r.archive.comment, "hi");

  // Without members the archive is a bare 22-byte end record, and the directory has size 0 at
  // position 0.
  Built empty = build({});
  r = parse_central_directory(empty.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.archive.entries.empty());
  EXPECT_EQ(r.archive.prefix_size, 0u);
}

TEST(CentralDirectory, EveryTruncationIsAClearError) {
  Built b = build(kTwo, {.comment = "comment"});
  // 22 is the fixed part of the end record, so the comment starts at 200 + 22 = 222. Shorter cuts
  // lose a part of the record and must fail; longer ones lose only comment.
  const std::size_t comment_start = b.eocd_offset + 22;
  for (std::size_t size = 0; size < comment_start; ++size) {
    DirectoryResult r = parse_central_directory(std::span(b.bytes).first(size));
    EXPECT_FALSE(r.ok()) << "cut at " << size;
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_NE(parse_central_directory(std::span(b.bytes).first(0)).error.find("empty"),
            std::string::npos);
  // Cut inside the comment: the directory is whole, the comment is what is left.
  for (std::size_t size = comment_start; size <= b.bytes.size(); ++size) {
    DirectoryResult r = parse_central_directory(std::span(b.bytes).first(size));
    ASSERT_TRUE(r.ok()) << r.error;
    // Cut at 225, for example, 3 of the 7 comment bytes are left: "com", marked as truncated. Only
    // the full 229 bytes clear the mark.
    EXPECT_EQ(r.archive.comment, std::string("comment").substr(0, size - comment_start));
    EXPECT_EQ(r.archive.comment_truncated, size < b.bytes.size());
    EXPECT_EQ(r.archive.entries.size(), 2u);
  }
  // Cut in the middle of the data: a ZIP start without its end.
  EXPECT_NE(parse_central_directory(std::span(b.bytes).first(40)).error.find("truncated"),
            std::string::npos);
}

// The kind of failure, for a caller that tells them apart: a file cut
// anywhere before its end record's comment is truncated; a file that never
// was an archive is none; a directory that lies where it cannot is damage.
TEST(CentralDirectory, FailuresSayWhetherTheFileIsTruncated) {
  // No comment this time, so even a cut of a single byte damages the end record.
  Built b = build(kTwo);
  for (std::size_t size = 0; size < b.bytes.size(); ++size) {
    DirectoryResult r = parse_central_directory(std::span(b.bytes).first(size));
    // Fewer than 4 bytes cannot hold a whole local header signature, so nothing shows that an
    // archive was begun. From 4 bytes on, the signature at the start marks the file as an archive
    // that lost its end.
    EXPECT_EQ(r.problem, size < 4 ? DirectoryProblem::not_an_archive : DirectoryProblem::truncated)
        << "cut at " << size << ": " << r.error;
  }
  // The end record kept, the directory before it cut away.
  std::vector<std::uint8_t> lost_middle(b.bytes.begin(), b.bytes.begin() + 40);
  // The result has 40 + 22 = 62 bytes, while its end record still speaks of a directory of 110
  // bytes at offset 90.
  lost_middle.insert(lost_middle.end(), b.bytes.begin() + static_cast<long>(b.eocd_offset),
                     b.bytes.end());
  EXPECT_EQ(parse_central_directory(lost_middle).problem, DirectoryProblem::truncated);
  const std::string text(100, 'x');
  EXPECT_EQ(parse_central_directory(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                .problem,
            DirectoryProblem::not_an_archive);
  // The low byte of both counts becomes 200. A central header takes at least 46 bytes, so a
  // directory of 110 bytes holds two at most. The file itself is whole, which is why this is
  // damage and not truncation.
  Built overfull = build(kTwo);
  // More entries than the directory can hold.
  overfull.bytes[overfull.eocd_offset + 8] = overfull.bytes[overfull.eocd_offset + 10] = 200;
  DirectoryResult r = parse_central_directory(overfull.bytes);
  EXPECT_EQ(r.problem, DirectoryProblem::damaged) << r.error;
  EXPECT_EQ(parse_central_directory(b.bytes).problem, DirectoryProblem::none);
}

TEST(CentralDirectory, DamagedFieldsGiveClearErrors) {
  // `make` produces the archive when its turn comes; `message_part` must occur in the error, which
  // shows that the intended check failed and not some other one.
  struct Case {
    const char* what;
    std::function<Built()> make;
    const char* message_part;
  };
  // Positions inside the end record: the total count, then the directory's size and its offset.
  // The count for this disk lies 2 bytes before the total.
  const std::size_t eocd_count = 10, eocd_size = 12, eocd_offset = 16;
  // Wraps a change into a function that builds a fresh kTwo archive and applies it. The inner
  // lambda holds a copy of `patch` because it outlives this call, while the patches refer to the
  // constants above by reference, so they must not leave this test.
  auto patched = [](std::function<void(Built*)> patch) {
    return [patch]() {
      Built b = build(kTwo);
      patch(&b);
      return b;
    };
  };
  const std::vector<Case> cases = {
      {"not a zip", [] { return Built{Bytes(100, 'x')}; }, "not a ZIP archive"},
      {"count one too many", patched([&](Built* b) {
         // Both counts are changed together. If only one were, the disagreement between them would
         // be reported instead of the wrong number.
         set16(&b->bytes, b->eocd_offset + eocd_count, 3);
         set16(&b->bytes, b->eocd_offset + eocd_count - 2, 3);
       }),
       "entries"},
      {"count one too few", patched([&](Built* b) {
         // One header is read as announced, and 57 bytes of the directory remain behind it.
         set16(&b->bytes, b->eocd_offset + eocd_count, 1);
         set16(&b->bytes, b->eocd_offset + eocd_count - 2, 1);
       }),
       "more entries"},
      {"directory offset off by one",
       patched([&](Built* b) { set32(&b->bytes, b->eocd_offset + eocd_offset, b->cd_offset + 1); }),
       "run past"},
      {"no directory where the offset points", patched([&](Built* b) {
         // Offset 3 lies inside the first local header. The real start of the directory loses its
         // signature too, since a reader could otherwise find it at 200 - 110 = 90 by counting
         // back from the end record.
         set32(&b->bytes, b->eocd_offset + eocd_offset, 3);
         b->bytes[b->cd_offset] = 'X';
       }),
       "no central directory"},
      {"directory larger than the file",
       patched([&](Built* b) { set32(&b->bytes, b->eocd_offset + eocd_size, 0x7FFFFFFF); }),
       "larger than the file"},
      {"huge entry count", patched([&](Built* b) {
         // One below 0xFFFF, which would mean that the count stands in a Zip64 record.
         set16(&b->bytes, b->eocd_offset + eocd_count, 0xFFFE);
         set16(&b->bytes, b->eocd_offset + eocd_count - 2, 0xFFFE);
       }),
       "can hold"},
      {"multi-disk", [] { return build(kTwo, {.disk = 2}); },
       "the last segment (disk 3) of a split archive, read without the others"},
      {"name past the directory",
       patched([&](Built* b) { set16(&b->bytes, b->central_offsets[1] + 28, 400); }),
       "runs past the end of the central directory"},
      {"bad central signature", patched([&](Built* b) { b->bytes[b->central_offsets[1]] = 'X'; }),
       "signature"},
      {"local offset past the directory",
       patched([&](Built* b) { set32(&b->bytes, b->central_offsets[1] + 42, b->cd_offset); }),
       "local header offset"},
      {"local offset past the file",
       patched([&](Built* b) { set32(&b->bytes, b->central_offsets[1] + 42, 0x7FFFFFF0); }),
       "past the end of the file"},
      {"compressed size past the directory",
       patched([&](Built* b) { set32(&b->bytes, b->central_offsets[0] + 20, 0xFFFFFFFE); }),
       "does not fit"},
      {"overlapping members",
       patched([&](Built* b) { set32(&b->bytes, b->central_offsets[1] + 42, 0); }), "overlaps"},
      {"overlap by one byte", patched([&](Built* b) {
         // Gives the first member 42 - 30 - 7 + 1 = 6 bytes of data instead of 5, so it would end
         // at 43 while the second begins at 42.
         set32(&b->bytes, b->central_offsets[0] + 20, b->local_offsets[1] - 30 - 7 + 1);
       }),
       "overlaps"},
      {"Zip64 sizes near 2^64",
       [] {
         // Chosen so that careless addition wraps around: the data begins at 30 + 3 = 33, and 33 +
         // (2^64 - 6) gives 27 in 64 bits, which looks like a position inside the file.
         Member m{.name = "big", .data = "x", .central_extra = zip64_extra({~0ull - 5, ~0ull - 5})};
         m.csize32 = m.usize32 = 0xFFFFFFFF;
         return build({m});
       },
       "does not fit"},
      {"Zip64 offset near 2^64",
       [] {
         // Only the offset is saturated, so the block holds that value alone: 2^64 - 1, where
         // adding anything wraps to a small number.
         Member m{.name = "big", .data = "x", .central_extra = zip64_extra({~0ull})};
         m.offset32 = 0xFFFFFFFF;
         return build({m});
       },
       "past the end of the file"},
      {"Zip64 extra too short",
       [] {
         // Two saturated sizes call for 16 bytes, and the block has 8.
         Member m{.name = "big", .data = "x", .central_extra = zip64_extra({1})};
         m.csize32 = m.usize32 = 0xFFFFFFFF;
         return build({m});
       },
       "too short"},
      {"Zip64 locator pointing nowhere",
       [] {
         Built b = build(kTwo, {.zip64 = true});
         // The locator starts 20 bytes before the end record, and its byte 8 begins the offset of
         // the Zip64 end record.
         set32(&b.bytes, b.eocd_offset - 20 + 8, 5);
         // and the record itself damaged, so that it cannot be found
         b.bytes[b.eocd_offset - 20 - 56] = 'X';
         return b;
       },
       "Zip64 end record"},
      {"Zip64 multi-disk",
       [] {
         Built b = build(kTwo, {.zip64 = true});
         // Byte 16 of the locator is the total number of disks.
         set32(&b.bytes, b.eocd_offset - 20 + 16, 3);
         return b;
       },
       "the last segment of a split archive of 3 segments, read without the others"},
  };
  for (const Case& c : cases) {
    Built b = c.make();
    DirectoryResult r = parse_central_directory(b.bytes);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error.find(c.message_part), std::string::npos) << c.what << ": " << r.error;
  }
}

// An archive whose central directory PKWARE's tools stored compressed
// and/or encrypted: a version 2 Zip64 end record, the entry count on this
// disk set to 0 in both end records (as the format asks).
Bytes transformed_directory(std::uint16_t method, std::uint16_t algorithm) {
  // Starts from a plain Zip64 archive and lengthens its Zip64 end record with the version 2
  // fields. The directory's own bytes stay readable, so only what the records say about them can
  // lead to the error. With both arguments 0 the record is of version 2 but announces no
  // transformation.
  Built b = build(kTwo, {.zip64 = true});
  // Steps back over the locator (20) and the record (56), to 276 - 76 = 200.
  const std::size_t record = b.eocd_offset - 20 - 56;
  Bytes v2;
  put16(&v2, method);
  // Made-up sizes; they do not match the directory of 110 bytes that is there.
  put64(&v2, 100);  // compressed size
  put64(&v2, 200);  // original size
  put16(&v2, algorithm);
  put16(&v2, algorithm ? 256 : 0);  // key length
  put16(&v2, 0);                    // flags
  put16(&v2, 0);                    // no hash
  put16(&v2, 0);
  // Goes between the record and the locator. The record's start does not move, so the locator's
  // offset stays right, but everything behind it moves by the 28 bytes of v2.
  b.bytes.insert(b.bytes.begin() + static_cast<std::ptrdiff_t>(record + 56), v2.begin(), v2.end());
  // The new size must cover the added fields: 44 + 28 = 72.
  set32(&b.bytes, record + 4, 44 + 28);
  set16(&b.bytes, record + 14, 62);            // version needed
  set32(&b.bytes, record + 24, 0);             // entries on this disk
  // eocd_offset was noted before the insertion, hence the 28; the 8 leads to the count for this
  // disk.
  set16(&b.bytes, b.eocd_offset + 28 + 8, 0);  // and in the end record
  return b.bytes;
}

// A damaged entry is named by its one name (member_name.h), as everything
// else names it: read as the system it was made on wrote it, control
// characters masked, a long one cut between characters.
TEST(CentralDirectory, DamagedEntriesAreNamedByTheirOneName) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows: "\x9Fe" would be read as one oversized escape.
  const std::string german =
      "gr\xC3\xBC\xC3\x9F"
      "e.txt";  // grüße.txt
  // 59 + 5 * 2 = 69 bytes. The first é occupies bytes 59 and 60, so a cut between them would leave
  // half a character; the expected text stops in front of it.
  std::string long_name(59, 'a');
  for (int i = 0; i < 5; ++i) long_name += "\xC3\xA9";  // é, from byte 59 on
  struct Case {
    std::string name;
    // Written to the central header's "version made by" field. The first two cases have the same
    // name bytes and differ only here: in one they are read as UTF-8, in the other each of the
    // four bytes above ASCII becomes a character of its own.
    std::uint16_t made_by;
    std::string shown;
  } cases[] = {
      {german, 0x031E, "(" + german + ")"},
      {german, 0x0014,
       "(gr\xE2\x94\x9C\xE2\x95\x9D\xE2\x94\x9C\xC6\x92"
       "e.txt)"},
      {"a\nb\x1B", 0x031E, "(a?b?)"},
      {long_name, 0x031E, "(" + std::string(59, 'a') + "...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    Built b = build({{.name = c.name, .data = "x"}});
    set16(&b.bytes, b.central_offsets[0] + 4, c.made_by);
    // A failure is needed to get the name into a message; the offset is broken because that leaves
    // the name itself intact.
    set32(&b.bytes, b.central_offsets[0] + 42, 0x7FFFFFF0);  // past the end of the file
    DirectoryResult r = parse_central_directory(b.bytes);
    ASSERT_FALSE(r.ok());
    // Entries are numbered from 1 in messages.
    EXPECT_NE(r.error.find("entry 1 " + c.shown + ": "), std::string::npos) << r.error;
  }
}

TEST(CentralDirectory, MessagesSayWhatTheArchiveIs) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message_part;
  };
  Built mismatch = build(kTwo);
  // Only the count for this disk changes, to 1 against a total of 2.
  set16(&mismatch.bytes, mismatch.eocd_offset + 8, 1);
  const std::vector<Case> cases = {
      {"encrypted directory", transformed_directory(8, 0x6610),
       "the central directory is encrypted (PKWARE strong encryption, AES 256)"},
      {"encrypted, unknown algorithm", transformed_directory(0, 0x7777),
       "the central directory is encrypted (PKWARE strong encryption, algorithm 30583)"},
      {"compressed directory", transformed_directory(8, 0),
       "the central directory is compressed (method 8)"},
      {"counts that disagree, nothing else", mismatch.bytes, "a multi-disk archive or damage"},
  };
  for (const Case& c : cases) {
    DirectoryResult r = parse_central_directory(c.bytes);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error.find(c.message_part), std::string::npos) << c.what << ": " << r.error;
  }
  // A version 2 record that transforms nothing names no encryption: counts
  // that disagree are still damage.
  DirectoryResult plain = parse_central_directory(transformed_directory(0, 0));
  // The count for this disk is 0 here against 2 members in all, the same disagreement as in the
  // encrypted and compressed cases.
  EXPECT_FALSE(plain.ok());
  EXPECT_NE(plain.error.find("multi-disk archive or damage"), std::string::npos) << plain.error;
}

// A set of two segments made from one archive: the first member on disk 0,
// the second member and the directory on disk 1, its offsets there.
struct TwoDisks {
  // `built` keeps positions in the joined bytes, while the fields written into them are relative
  // to a disk. `starts` is in the form that the `disk_starts` parameter expects.
  Built built;
  std::size_t cut = 0;  // where disk 1 begins
  std::vector<std::uint64_t> starts;
};

// Cuts the archive where the second member begins, at 42, and rewrites the fields that depend on
// the disk. The bytes stay in one piece, so a test can parse them joined or write the two parts to
// files.
TwoDisks two_disks() {
  TwoDisks set;
  set.built = build(kTwo);
  Built& b = set.built;
  set.cut = b.local_offsets[1];
  set.starts = {0, set.cut};
  // Byte 34 of a central header is the disk where the member starts, and byte 42 its offset there:
  // 0, as the second member opens disk 1.
  set16(&b.bytes, b.central_offsets[1] + 34, 1);
  set32(&b.bytes, b.central_offsets[1] + 42, static_cast<std::uint32_t>(0));
  set16(&b.bytes, b.eocd_offset + 4, 1);  // this disk
  set16(&b.bytes, b.eocd_offset + 6, 1);  // the directory's disk
  set16(&b.bytes, b.eocd_offset + 8, 2);  // its entries on this disk
  // The directory lies at 90 in the joined bytes, so at 90 - 42 = 48 on its own disk.
  set32(&b.bytes, b.eocd_offset + 16, static_cast<std::uint32_t>(b.cd_offset - set.cut));
  return set;
}

TEST(CentralDirectory, SpannedSetsTakeEveryOffsetOnItsOwnDisk) {
  TwoDisks set = two_disks();
  DirectoryResult whole = parse_central_directory(set.built.bytes, set.starts);
  ASSERT_TRUE(whole.ok()) << whole.error;
  ASSERT_EQ(whole.archive.entries.size(), 2u);
  // Results are positions in the joined bytes again: 0 + 0 for the first member and 42 + 0 for the
  // second.
  EXPECT_EQ(whole.archive.entries[0].local_header_offset, set.built.local_offsets[0]);
  EXPECT_EQ(whole.archive.entries[1].local_header_offset, set.built.local_offsets[1]);
  EXPECT_EQ(whole.archive.cd_offset, set.built.cd_offset);

  // Its last segment read alone says how many segments it wants.
  DirectoryResult alone = parse_central_directory(set.built.bytes);
  // Without disk starts the bytes count as one file, although they hold both parts here. Disk
  // numbers in the records start at 0, so an end record on disk 1 means a set of 2; the message
  // counts from 1 and calls it disk 2.
  EXPECT_FALSE(alone.ok());
  EXPECT_EQ(alone.disks_wanted, 2u);
  EXPECT_NE(alone.error.find("the last segment (disk 2) of a split archive, read without the "
                             "others"),
            std::string::npos)
      << alone.error;

  // Disk numbers and offsets that lead outside the set.
  struct Case {
    const char* what;
    std::function<void(TwoDisks*)> change;
    const char* message_part;
  } cases[] = {
      {"a member on a disk the set lacks",
       [](TwoDisks* t) { set16(&t->built.bytes, t->built.central_offsets[1] + 34, 7); },
       ": it begins on disk 8, but the set has 2 segments"},
      {"an offset past its disk's end",
       [](TwoDisks* t) {
         // Position 45 exists in the joined bytes, inside the second member, but not on the first
         // disk, which has 42 bytes. Checking against the whole file alone would let it through.
         set32(&t->built.bytes, t->built.central_offsets[0] + 42,
               static_cast<std::uint32_t>(t->cut + 3));
       },
       "entry 1 (one.txt): its local header offset 45 lies past the end of segment 1 of 2 (42 "
       "bytes)"},
      {"the end record of a later disk",
       [](TwoDisks* t) { set16(&t->built.bytes, t->built.eocd_offset + 4, 4); },
       "the end record is that of disk 5, but the set has 2 segments"},
      {"the directory on the wrong disk",
       [](TwoDisks* t) {
         // This place lies within the set, but a directory of 110 bytes from position 0 ends at
         // 110, not at 200 where the end record begins.
         set16(&t->built.bytes, t->built.eocd_offset + 6, 0);
         set32(&t->built.bytes, t->built.eocd_offset + 16, 0);
       },
       "does not end where its end record begins"},
      {"the directory after its end record's disk",
       [](TwoDisks* t) { set16(&t->built.bytes, t->built.eocd_offset + 6, 3); },
       "lie outside the set's segments"},
      {"the directory's offset past its disk",
       [](TwoDisks* t) { set32(&t->built.bytes, t->built.eocd_offset + 16, 0x7FFFFFFF); },
       "lie outside the set's segments"},
  };
  for (const Case& c : cases) {
    // Each case gets a new set, because the changes are made in place.
    TwoDisks t = two_disks();
    c.change(&t);
    DirectoryResult r = parse_central_directory(t.built.bytes, t.starts);
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.error.find(c.message_part), std::string::npos) << c.what << ": " << r.error;
  }
  // The same offsets read as one file, or with a layout that is no set's,
  // are those of one file.
  Built single = build(kTwo);
  // In turn: a single disk, a first start other than 0, starts that go down, and a start beyond
  // the end of the file. Each must be treated like an empty list.
  const std::vector<std::uint64_t> bad_layouts[] = {{0}, {5, 9}, {0, 9, 3}, {0, 1u << 30}};
  for (const std::vector<std::uint64_t>& layout : bad_layouts)
    EXPECT_TRUE(parse_central_directory(single.bytes, layout).ok());
}

TEST(CentralDirectory, SplitSetsOpenFromAnyOfTheirSegments) {
  testing::TestFolder dir;
  TwoDisks set = two_disks();
  const std::string bytes(set.built.bytes.begin(), set.built.bytes.end());
  // 42 bytes go to the first segment and the remaining 180, with the directory and the end record,
  // to set.zip.
  dir.write("set.z01", bytes.substr(0, set.cut));
  dir.write("set.zip", bytes.substr(set.cut));
  for (const char* name : {"set.zip", "set.z01"}) {
    // Opening set.z01 has to lead to set.zip, since only the last segment holds the end record.
    OpenedArchive opened = open_archive(dir / name);
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.error;
    EXPECT_TRUE(opened.split);
    EXPECT_EQ(opened.file->segment_count(), 2u);
    EXPECT_EQ(opened.archive.entries.size(), 2u);
  }
  // A raw split: an archive cut at byte counts, named from any piece.
  Built whole = build(kTwo);
  const std::string all(whole.bytes.begin(), whole.bytes.end());
  // The cuts fall in awkward places: 40 is inside the first member's data (37 to 42) and 70 inside
  // the second local header (42 to 72), so single records have to be read across two segments.
  dir.write("cut.zip.001", all.substr(0, 40));
  dir.write("cut.zip.002", all.substr(40, 30));
  dir.write("cut.zip.003", all.substr(70));
  for (const char* name : {"cut.zip.001", "cut.zip.002", "cut.zip.003"}) {
    OpenedArchive opened = open_archive(dir / name);
    ASSERT_TRUE(opened.ok()) << name << ": " << opened.error;
    EXPECT_EQ(opened.file->segment_count(), 3u);
    EXPECT_EQ(opened.archive.entries.size(), 2u);
  }
  // A split of one piece: the whole archive under a numbered name.
  dir.write("whole.001", all);
  EXPECT_TRUE(open_archive(dir / "whole.001").ok());

  // What is missing is named.
  std::filesystem::remove(dir / "cut.zip.002");
  // The piece with the higher number is still there, which shows that number 2 is missing from the
  // middle.
  OpenedArchive gap = open_archive(dir / "cut.zip.003");
  EXPECT_NE(gap.error.find("segment 2 (" + (dir / "cut.zip.002") + ") is missing"),
            std::string::npos)
      << gap.error;
  // With the later piece gone too, nothing shows that more existed: the split looks like one piece
  // without an end record, so the message differs from the one for a gap.
  std::filesystem::remove(dir / "cut.zip.003");
  OpenedArchive short_set = open_archive(dir / "cut.zip.001");
  EXPECT_NE(short_set.error.find("in its only segment " + (dir / "cut.zip.001")), std::string::npos)
      << short_set.error;
  // Back to the spanned set. Its first segment does not say how many there are; the end record in
  // set.zip does, so the last segment is what gets named.
  std::filesystem::remove(dir / "set.zip");
  OpenedArchive no_last = open_archive(dir / "set.z01");
  EXPECT_NE(no_last.error.find("segment 1 of a split archive whose last segment " +
                               (dir / "set.zip") + " is missing"),
            std::string::npos)
      << no_last.error;
  // Puts back the last segment removed above, so that only the first is missing.
  dir.write("set.zip", bytes.substr(set.cut));
  std::filesystem::remove(dir / "set.z01");
  OpenedArchive no_first = open_archive(dir / "set.zip");
  // No file is handed out on failure, so callers must check ok() before using it; `split` is set
  // all the same.
  EXPECT_FALSE(no_first.file);
  EXPECT_TRUE(no_first.split);
  EXPECT_NE(no_first.error.find("segment 1 of 2 (" + (dir / "set.z01") + ") is missing"),
            std::string::npos)
      << no_first.error;

  // An end record that counts thousands of disks, or more than any set has.
  for (std::uint32_t disk : {4999u, 0xFFFEu}) {
    // Disk numbers count from 0, so 4999 stands for 5000 segments and 0xFFFE for 65535. The search
    // must report the first missing segment.
    Built many = build(kTwo);
    set16(&many.bytes, many.eocd_offset + 4, static_cast<std::uint16_t>(disk));
    dir.write("many.zip", std::string(many.bytes.begin(), many.bytes.end()));
    OpenedArchive opened = open_archive(dir / "many.zip");
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.error.find("segment 1 of " + std::to_string(disk + 1) + " (" +
                                (dir / "many.z01") + ") is missing"),
              std::string::npos)
        << opened.error;
  }
}

// Thousands of segments: only a few are open at once, and every read that
// runs over them still gets its bytes.
TEST(CentralDirectory, ARawSplitOfThousandsOfPiecesReads) {
  testing::TestFolder dir;
  std::string data;
  // Letters in a repeating order, each unlike its neighbour, so that a piece read twice, skipped
  // or swapped with the next one shows up in the comparison.
  for (int i = 0; i < 2500; ++i) data += static_cast<char>('a' + i * 7 % 26);
  Built whole = build({{.name = "one.txt", .data = data}, {.name = "two.txt", .data = "2"}});
  std::size_t pieces = 0;
  // One file per byte: 2703 bytes make 2703 segments, so each field of more than a byte spans
  // several files.
  for (std::size_t at = 0; at < whole.bytes.size(); at += 1, ++pieces) {
    std::string number = std::to_string(pieces + 1);
    // Pads the number to four digits, 1 becoming "0001". More than 9999 pieces would make the
    // subtraction wrap around, so the data must stay well below that.
    dir.write("big.zip." + std::string(4 - number.size(), '0') + number,
              std::string(1, static_cast<char>(whole.bytes[at])));
  }
  ASSERT_GT(pieces, 2500u);
  OpenedArchive opened = open_archive(dir / "big.zip.1234");
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(opened.file->segment_count(), pieces);
  ASSERT_EQ(opened.archive.entries.size(), 2u);
  // Filled by a single read that starts behind the 30-byte header and the 7 letters of "one.txt"
  // and runs over 2500 segments.
  std::vector<std::uint8_t> member(data.size());
  std::string error;
  ASSERT_TRUE(
      opened.file->read_at(opened.archive.entries[0].local_header_offset + 30 + 7, member, &error))
      << error;
  EXPECT_EQ(std::string(member.begin(), member.end()), data);
}

// The single-segment form: an archive meant to be split that fit in one
// segment begins with "PK00" in front of its first local header.
TEST(CentralDirectory, TheSingleSegmentFormReadsAsOneFile) {
  const std::string path = fixtures() + "/commons-compress/COMPRESS-208.zip";
  REQUIRE_FIXTURE(path);
  OpenedArchive opened = open_archive(path);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_FALSE(opened.split);
  // The 4 marker bytes count as a prefix, and the archive is not reported as split.
  EXPECT_EQ(opened.archive.prefix_size, 4u);
  EXPECT_EQ(opened.archive.entries.size(), 2u);
}

TEST(CentralDirectory, TheFixtureSetReadsFromEachSegment) {
  const std::string folder =
      fixtures() + "/commons-compress/COMPRESS-477/split_zip_created_by_zip/";
  REQUIRE_FIXTURE(folder + "split_zip_created_by_zip.zip");
  std::vector<std::string> names;
  for (const char* ext : {"zip", "z01", "z02"}) {
    OpenedArchive opened = open_archive(folder + "split_zip_created_by_zip." + ext);
    ASSERT_TRUE(opened.ok()) << ext << ": " << opened.error;
    EXPECT_EQ(opened.file->segment_count(), 3u);
    std::vector<std::string> these;
    for (const ZipEntry& e : opened.archive.entries) these.push_back(e.name);
    // The first segment opened sets the list that the other two must match.
    if (names.empty()) names = these;
    EXPECT_EQ(these, names) << ext;
  }
  // Three empty lists would agree as well, so the comparison alone is not enough.
  EXPECT_FALSE(names.empty());
}

TEST(CentralDirectory, Zip64ValuesReplaceSaturatedFields) {
  std::uint32_t disk = 0;
  // The block holds all four values in order: both sizes 2, offset 0 and, through the pointer,
  // disk 0. The matching header fields are saturated below; if one were not, its value would not
  // belong in the block.
  Member m{.name = "z", .data = "zz", .central_extra = zip64_extra({2, 2, 0}, &disk)};
  m.csize32 = m.usize32 = m.offset32 = 0xFFFFFFFF;
  m.disk = 0xFFFF;
  Built b = build({m, {.name = "plain", .data = "p"}}, {.zip64 = true});
  DirectoryResult r = parse_central_directory(b.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.archive.zip64);
  EXPECT_EQ(r.archive.zip64_locator_offset, b.eocd_offset - 20);
  EXPECT_EQ(r.archive.zip64_eocd_offset, b.eocd_offset - 20 - 56);
  const ZipEntry& e = r.archive.entries[0];
  EXPECT_TRUE(e.zip64_extra);
  EXPECT_EQ(e.compressed_size, 2u);
  EXPECT_EQ(e.uncompressed_size, 2u);
  EXPECT_EQ(e.local_header_offset, 0u);
  EXPECT_EQ(e.disk_number, 0u);
  // The flag is per entry: a Zip64 end record alone does not set it.
  EXPECT_FALSE(r.archive.entries[1].zip64_extra);

  // Only the saturated fields are in the extra field, in their fixed order:
  // here the offset alone.
  Member off{.name = "o", .data = "oo", .central_extra = zip64_extra({0})};
  off.offset32 = 0xFFFFFFFF;
  r = parse_central_directory(build({off}).bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  // If the reader took the block's first value for a size whatever the header says, this would be
  // 0 instead of 2.
  EXPECT_EQ(r.archive.entries[0].compressed_size, 2u);
  EXPECT_EQ(r.archive.entries[0].local_header_offset, 0u);
}

TEST(CentralDirectory, PrefixShiftsEveryOffset) {
  Built shifted = build(kTwo, {.prefix = std::string(77, 'z'), .zip64 = true});
  DirectoryResult r = parse_central_directory(shifted.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  // The Zip64 locator's offset is short by 77 as well, so the record has to be found before any
  // offset in it can be corrected.
  EXPECT_EQ(r.archive.offset_shift, 77u);
  EXPECT_EQ(r.archive.prefix_size, 77u);
  EXPECT_EQ(r.archive.entries[0].local_header_offset, shifted.local_offsets[0]);
  EXPECT_EQ(r.archive.entries[1].local_header_offset, shifted.local_offsets[1]);
  MemoryRandomAccess memory(shifted.bytes);
  LocalHeaderResult local = read_local_header(memory, r.archive, r.archive.entries[1]);
  ASSERT_TRUE(local.ok()) << local.error;
  // 30 bytes of fixed header and the 11 letters of "dir/two.bin".
  EXPECT_EQ(local.header.data_offset, shifted.local_offsets[1] + 30 + 11);

  Built adjusted = build(kTwo, {.prefix = std::string(77, 'z'), .adjust_offsets = true});
  r = parse_central_directory(adjusted.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  // The bytes are laid out as in the first archive, but the offsets already count the prefix;
  // adding 77 again would miss the members.
  EXPECT_EQ(r.archive.offset_shift, 0u);
  EXPECT_EQ(r.archive.prefix_size, 77u);
}

TEST(CentralDirectory, BytesBeforeTheDirectoryShiftOnlyTheDirectory) {
  // Junk between the member data and the directory, which the end record's
  // offset does not count: the members are where their offsets say.
  Built b = build(kTwo);
  // The members keep their places in front of the insertion, while the directory moves from 90 to
  // 106 and b.cd_offset no longer matches.
  b.bytes.insert(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.cd_offset), 16, 'j');
  DirectoryResult r = parse_central_directory(b.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.archive.offset_shift, 0u);
  EXPECT_EQ(r.archive.cd_displacement, 16u);
  EXPECT_EQ(r.archive.prefix_size, 0u);
  EXPECT_EQ(r.archive.cd_offset, b.cd_offset + 16);
  EXPECT_EQ(r.archive.entries[1].local_header_offset, b.local_offsets[1]);
  MemoryRandomAccess memory(b.bytes);
  EXPECT_TRUE(read_local_header(memory, r.archive, r.archive.entries[1]).ok());

  // The same archive behind a prefix, offsets not adjusted: a real shift.
  Built p = build(kTwo, {.prefix = "0123456789abcdef"});
  // The displacement is 16 in both archives. They differ in where the first member is: above it
  // lies at its stored offset 0, here that place holds the prefix and the member lies 16 bytes
  // further on.
  r = parse_central_directory(p.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.archive.offset_shift, 16u);
  EXPECT_EQ(r.archive.cd_displacement, 16u);
  EXPECT_EQ(r.archive.entries[1].local_header_offset, p.local_offsets[1]);
}

TEST(CentralDirectory, EndRecordSearch) {
  // A comment of the greatest length, holding a fake end record near its end.
  std::string comment(65535, 'c');
  Built fake = build({{.name = "f", .data = "1"}});
  // Takes the last 22 bytes of a one-member archive, its end record, and puts them in place of as
  // many comment bytes, so the length stays 65535. A search from the end meets this record first,
  // but with a comment length of 0 it stops 78 bytes short of the end, whereas the real one
  // reaches it exactly.
  comment.replace(comment.size() - 100, 22, std::string(fake.bytes.end() - 22, fake.bytes.end()));
  Built b = build(kTwo, {.comment = comment});
  DirectoryResult r = parse_central_directory(b.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.archive.entries.size(), 2u);
  EXPECT_EQ(r.archive.comment.size(), 65535u);
  EXPECT_EQ(r.archive.eocd_offset, b.eocd_offset);

  // Bytes appended after the archive.
  Built junk = build(kTwo, {.comment = "c"});
  // The end record announces 1 byte of comment and 301 follow. Ending exactly at the end of the
  // file therefore cannot be a condition for accepting a record.
  junk.bytes.insert(junk.bytes.end(), 300, 'j');
  r = parse_central_directory(junk.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.archive.eocd_offset, junk.eocd_offset);
}

TEST(CentralDirectory, ALocatorInsideANameIsNotZip64) {
  // The last 20 bytes before the end record are the tail of the last name;
  // a name holding a locator's signature must not turn the archive to Zip64.
  std::string name = "name";
  // 4 + 16 = 20 bytes, the length of a locator. With no extra field behind it, the name's tail
  // lies exactly where a locator would be, with 0x01 bytes in place of its fields.
  name += std::string("PK\x06\x07", 4) + std::string(16, '\x01');
  Built b = build({{.name = name, .data = "d"}});
  DirectoryResult r = parse_central_directory(b.bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.archive.zip64);
  EXPECT_EQ(r.archive.entries[0].name, name);
}

TEST(CentralDirectory, RandomDamageNeverCrashes) {
  Built b = build(kTwo, {.comment = "x", .zip64 = true});
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = b.bytes;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      std::size_t at = rng() % bytes.size();
      // About a third of the changes write 0xFF, which makes saturated fields and huge lengths
      // more frequent than plain random bytes would.
      bytes[at] = (rng() % 3 == 0) ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    DirectoryResult r = parse_central_directory(bytes);
    if (r.ok()) {
      ++accepted;
      MemoryRandomAccess memory(bytes);
      for (const ZipEntry& e : r.archive.entries) {
        // Whatever is accepted must leave room for the 30 fixed bytes of a local header in front
        // of the directory. Reading that header may still fail, and its result is ignored; it only
        // has to return.
        EXPECT_LE(e.local_header_offset + 30, r.archive.cd_offset);
        (void)read_local_header(memory, r.archive, e);
      }
    } else {
      EXPECT_FALSE(r.error.empty());
    }
  }
  // Guards the check above: if no damaged archive were accepted, the loop over the entries would
  // never run.
  EXPECT_GT(accepted, 0);  // damage to data bytes leaves the directory readable
}

TEST(ExtraField, FindsBlocksAndStopsAtADamagedTail) {
  // Three blocks: 0x5455 with 2 bytes, 0x0001 with 1 byte, and 0x9999, which claims 9 bytes where
  // none are left.
  const std::uint8_t extra[] = {0x55, 0x54, 2,   0,    'a',  'b', 0x01, 0x00,
                                1,    0,    'z', 0x99, 0x99, 9,   0};
  bool found = false;
  auto data = find_extra_block(extra, 0x0001, &found);
  ASSERT_TRUE(found);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0], 'z');
  // `found` is still true from the first search, so this also shows that a failed search sets it
  // back to false.
  find_extra_block(extra, 0x9999, &found);  // its length runs past the end
  EXPECT_FALSE(found);
  find_extra_block({}, 0x0001, &found);
  EXPECT_FALSE(found);
}

TEST(ExtraField, ProblemsAreNamed) {
  // The strings are given with their lengths because they contain zero bytes, which would
  // otherwise end them early. Ids and lengths are stored low byte first: 0x41 0x33 is 0x3341, or
  // 13121. Up to three bytes at the end are too few for a block header; they pass as padding when
  // all are zero, otherwise they are stray.
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},
      {std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9), ""},
      {std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05\x00\x00\x00", 12), ""},  // padding
      {std::string("\x55\x54\x09\x00\x01\x02\x03\x04\x05", 9),
       "block 0x5455 claims 9 bytes where 5 remain"},
      {std::string("\x55\x54\x00\x00\x03\x11\x41\x33\x66\x75", 10),
       "block 0x1103 claims 13121 bytes where 2 remain"},
      {std::string("\x55\x54\x00\x00\x07", 5), "1 stray byte after the last block"},
      {std::string("\x55\x54\x00\x00\x00\x07\x00", 7), "3 stray bytes after the last block"},
  };
  for (const auto& [extra, message] : cases) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(extra.data()), extra.size());
    EXPECT_EQ(extra_field_problem(bytes), message) << extra.size();
  }
}

TEST(ZipMethods, NamesUsersKnow) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "Stored"},  {1, "Shrunk"},  {2, "Reduce1"},  {3, "Reduce2"},   {4, "Reduce3"},
      {5, "Reduce4"}, {6, "Implode"}, {7, "Tokenize"}, {8, "Deflate"},   {9, "Deflate64"},
      {12, "BZip2"},  {14, "LZMA"},   {20, "Zstd"},    {93, "Zstd"},     {95, "XZ"},
      {98, "PPMd"},   {10, "10"},     {99, "99"},      {65535, "65535"},
  };
  for (const auto& [method, name] : cases) EXPECT_EQ(method_name(method), name) << method;
  // Wider than 16 bits on purpose: a 16-bit counter would wrap from 65535 to 0 and the loop would
  // not end.
  for (unsigned m = 0; m <= 0xFFFF; ++m) {
    std::string name = method_name(static_cast<std::uint16_t>(m));
    // "Deflate64" is the longest name in the list above, with 9 letters; unknown methods come out
    // as numbers of at most 5 digits.
    EXPECT_LE(name.size(), 9u);
    // "Implode" has to belong to method 6 alone.
    if (m != 6) {
      EXPECT_EQ(name.find("Implode"), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace ziplib
