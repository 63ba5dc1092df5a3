/*
 * Builds small archives in memory and checks what read_local_header() returns for whole,
 * oversized, Zip64 and damaged headers. OneMember writes the bytes together with the matching
 * entry and archive positions; a test may then alter either before calling read(). Expected
 * offsets are computed from the entry's own offset, so they hold whatever precedes the member.
 */
#include "ziplib/container/local_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ziplib/container/zip_format.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One member's local header and data, then bytes standing for the central
// directory: the entry and the archive say where each of them lies, as
// read_central_directory() would.
struct OneMember {
  Bytes bytes;
  ZipArchive archive;
  ZipEntry entry;

  OneMember(const std::string& name, const std::string& data, const Bytes& extra = {},
            std::uint32_t stored_size = 0) {
    // These 22 bytes make the header offset nonzero, so code that confused a position within the
    // header with one in the file would fail.
    const std::string junk = "junk before the member";
    bytes.assign(junk.begin(), junk.end());
    entry.local_header_offset = bytes.size();
    put32(bytes, kLocalHeaderSignature);
    put16(bytes, kVersionBase);
    put16(bytes, 0);       // flags
    put16(bytes, 0);       // Stored
    put16(bytes, 0x6000);  // time
    put16(bytes, 0x5A21);  // date
    put32(bytes, 0x12345678);
    // A nonzero stored_size replaces both local sizes, while the entry below keeps the true data
    // size; the two can thus disagree, as they do with Zip64.
    put32(bytes, stored_size ? stored_size : data.size());
    put32(bytes, stored_size ? stored_size : data.size());
    put16(bytes, name.size());
    put16(bytes, extra.size());
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    entry.name = name;
    entry.compressed_size = entry.uncompressed_size = data.size();
    // Taken before the directory's signature is appended, so the data ends exactly at this offset.
    // For "dir/two.bin" and "second!" that is 22 + 30 + 11 + 7 = 70.
    archive.cd_offset = bytes.size();
    put32(bytes, kCentralHeaderSignature);
    // The filler puts the file's end well past the directory's start, so a bound taken from the
    // file size alone would let overruns through.
    bytes.resize(bytes.size() + 64, 'c');
    archive.file_size = bytes.size();
  }

  LocalHeaderResult read() {
    // Made at each call, so edits to bytes after construction are what gets read.
    MemoryRandomAccess memory(bytes);
    return read_local_header(memory, archive, entry);
  }
};

TEST(LocalHeader, FieldsAndWhereTheDataStarts) {
  OneMember m("dir/two.bin", "second!");
  LocalHeaderResult local = m.read();
  ASSERT_TRUE(local.ok()) << local.error;
  EXPECT_EQ(local.header.header_offset, m.entry.local_header_offset);
  EXPECT_EQ(local.header.data_offset, m.entry.local_header_offset + 30 + 11);
  EXPECT_EQ(local.header.name, "dir/two.bin");
  EXPECT_EQ(local.header.crc32, 0x12345678u);
  EXPECT_EQ(local.header.compressed_size, 7u);
  EXPECT_EQ(local.header.dos_time, 0x6000);
  EXPECT_EQ(local.header.dos_date, 0x5A21);
}

// The header takes 30 + 300 + 704 = 1034 bytes and the first read at most 542, so both the second
// read and its joining to the first are exercised.
TEST(LocalHeader, ANameAndExtraFieldLongerThanTheFirstReadAreReadWhole) {
  Bytes extra;
  put16(extra, 0xCAFE);
  put16(extra, 700);
  for (int i = 0; i < 700; ++i) extra.push_back(static_cast<std::uint8_t>(i));
  const std::string name(300, 'n');
  OneMember m(name, "data", extra);
  LocalHeaderResult local = m.read();
  ASSERT_TRUE(local.ok()) << local.error;
  EXPECT_EQ(local.header.name, name);
  EXPECT_EQ(local.header.extra, extra);
  EXPECT_EQ(local.header.data_offset, m.entry.local_header_offset + 30 + 300 + 704);
}

TEST(LocalHeader, SaturatedSizesComeFromTheLocalZip64Field) {
  Bytes extra;
  put16(extra, kExtraZip64);
  put16(extra, 16);
  // The two values differ so that swapping them would show. The bounds check still passes because
  // it uses the entry's size of 4, not the saturated local one.
  put64(extra, 5);  // uncompressed
  put64(extra, 4);  // compressed
  OneMember m("big", "data", extra, kSaturated32);
  LocalHeaderResult local = m.read();
  ASSERT_TRUE(local.ok()) << local.error;
  EXPECT_EQ(local.header.uncompressed_size, 5u);
  EXPECT_EQ(local.header.compressed_size, 4u);
}

TEST(LocalHeader, DamageIsAClearError) {
  struct Case {
    const char* what;
    std::size_t at;  // from the local header's start
    std::vector<std::uint8_t> bytes;
    const char* message;  // a part of the error; "" for any
  };
  const Case cases[] = {
      {"signature", 0, {'Q'}, "signature"},
      {"name runs into the directory", 26, {0xFF, 0xFF}, ""},
      {"extra field eats into the data", 28, {4, 0}, "run into the central directory"},
  };
  for (const Case& c : cases) {
    OneMember m("dir/two.bin", "second!");
    // Overwrites in place, so the length of the archive and the positions in the entry stay as
    // built.
    std::copy(c.bytes.begin(), c.bytes.end(), m.bytes.begin() + m.entry.local_header_offset + c.at);
    LocalHeaderResult local = m.read();
    EXPECT_FALSE(local.ok()) << c.what;
    EXPECT_NE(local.error.find(c.message), std::string::npos) << c.what << ": " << local.error;
  }

  OneMember outside("o", "oo");
  // The file does have 30 bytes from here, but only 10 lie before the directory, so it is the
  // directory's offset that refuses them.
  outside.entry.local_header_offset = outside.archive.cd_offset - 10;
  LocalHeaderResult local = outside.read();
  EXPECT_EQ(local.error, "the local header offset " +
                             std::to_string(outside.entry.local_header_offset) +
                             " lies outside the member data");
}

}  // namespace
}  // namespace ziplib
