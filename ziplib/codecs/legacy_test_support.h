// Test helpers for the Shrink, Reduce and Implode decoders: the members of a
// fixture archive, the originals they were made from, and one-call decoding.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ziplib/codecs/codec.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib::legacy_test {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path fixtures_dir() { return TOOLS_FIXTURES_DIR; }

// Skips the calling test when the fixture folder is absent.
#define LEGACY_REQUIRE_FIXTURES()                                                      \
  do {                                                                                 \
    if (!std::filesystem::is_directory(::ziplib::legacy_test::fixtures_dir()))         \
      GTEST_SKIP() << "fixture folder " << ::ziplib::legacy_test::fixtures_dir()       \
                   << " is absent; set TOOLS_FIXTURES_DIR to the public ZIP archives"; \
  } while (0)

inline std::optional<Bytes> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Member {
  ZipEntry entry;
  Bytes data;  // the compressed bytes
};

// Every member of the archive at path (relative to the fixture folder).
// Fails the test and returns nothing when the archive cannot be read.
inline std::vector<Member> members_of(const std::string& path) {
  std::vector<Member> members;
  std::optional<Bytes> bytes = read_whole_file(fixtures_dir() / path);
  EXPECT_TRUE(bytes.has_value()) << path;
  if (!bytes) return members;
  DirectoryResult dir = parse_central_directory(*bytes);
  EXPECT_TRUE(dir.ok()) << path << ": " << dir.error;
  if (!dir.ok()) return members;
  MemoryRandomAccess file(*bytes);
  for (const ZipEntry& entry : dir.archive.entries) {
    LocalHeaderResult local = read_local_header(file, dir.archive, entry);
    EXPECT_TRUE(local.ok()) << path << " " << entry.name << ": " << local.error;
    if (!local.ok()) continue;
    auto first = bytes->begin() + static_cast<std::ptrdiff_t>(local.header.data_offset);
    members.push_back(
        {entry, Bytes(first, first + static_cast<std::ptrdiff_t>(entry.compressed_size))});
  }
  return members;
}

inline std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

// A decoder under test, as one call over bytes in memory.
using DecodeFn = std::function<CodecResult(Source&, Sink&, std::uint64_t)>;

struct Decoded {
  CodecResult result;
  Bytes bytes;
};

// Decodes input, fed in pieces of at most chunk bytes.
inline Decoded decode(const DecodeFn& fn, const Bytes& input, std::uint64_t size,
                      std::size_t chunk = SIZE_MAX) {
  MemorySource src(input, chunk);
  VectorSink sink;
  CodecResult result = fn(src, sink, size);
  return {std::move(result), std::move(sink.bytes)};
}

// The original a fixture member was made from, if the folder `originals`
// holds one by that name, or by that name in lower case (PKZIP's 8.3 name
// TEST~1.JPE is TEST.JPEG there).
inline std::optional<Bytes> original_of(const std::string& originals, std::string name) {
  if (name == "TEST~1.JPE") name = "TEST.JPEG";
  if (auto found = read_whole_file(fixtures_dir() / originals / name)) return found;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return read_whole_file(fixtures_dir() / originals / name);
}

// Decodes every member of archive whose method is in [method_lo, method_hi]
// with decode_member and checks size and CRC against the central directory,
// and the bytes against the original in `originals` when one is there.
struct Checked {
  int decoded = 0;   // members decoded
  int compared = 0;  // of those, members compared with their original
};
using MemberDecodeFn = std::function<CodecResult(Source&, Sink&, const ZipEntry&)>;

inline Checked check_members(const std::string& archive, std::uint16_t method_lo,
                             std::uint16_t method_hi, const MemberDecodeFn& decode_member,
                             const std::string& originals = "") {
  Checked checked;
  for (const Member& m : members_of(archive)) {
    if (m.entry.method < method_lo || m.entry.method > method_hi) continue;
    SCOPED_TRACE(archive + " " + m.entry.name);
    MemorySource src(m.data, 4093);  // odd pieces: refills land mid-code
    VectorSink sink;
    CodecResult result = decode_member(src, sink, m.entry);
    EXPECT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(sink.bytes.size(), m.entry.uncompressed_size);
    EXPECT_EQ(crc_of(sink.bytes), m.entry.crc32);
    if (!originals.empty()) {
      std::optional<Bytes> original = original_of(originals, m.entry.name);
      if (original) {
        EXPECT_TRUE(sink.bytes == *original) << "differs from the original";
        ++checked.compared;
      }
    }
    ++checked.decoded;
  }
  return checked;
}

// A table row for check_archives: an archive, the folder of its originals
// ("" for none), how many members it holds of the methods checked, and how
// many of those have an original to compare with.
struct FixtureArchive {
  const char* path;
  const char* originals;
  int members;
  int with_original;
};

// check_members over every row, with the counts each row expects.
inline void check_archives(std::span<const FixtureArchive> archives, std::uint16_t method_lo,
                           std::uint16_t method_hi, const MemberDecodeFn& decode_member) {
  for (const FixtureArchive& a : archives) {
    Checked checked = check_members(a.path, method_lo, method_hi, decode_member, a.originals);
    EXPECT_EQ(checked.decoded, a.members) << a.path;
    EXPECT_EQ(checked.compared, a.with_original) << a.path;
  }
}

// A random set of n code lengths that fills the code space exactly: start
// from two 1-bit codes and split random codes shorter than max_len in two.
inline Bytes random_complete_lengths(std::size_t n, unsigned max_len, std::mt19937& rng) {
  Bytes lengths{1, 1};
  if (n > (std::size_t{1} << max_len)) return lengths;  // no such tree: let the caller fail
  while (lengths.size() < n) {
    std::size_t i = rng() % lengths.size();
    if (lengths[i] >= max_len) continue;
    ++lengths[i];
    lengths.push_back(lengths[i]);
  }
  std::shuffle(lengths.begin(), lengths.end(), rng);
  return lengths;
}

// A Sink that refuses every write, as a full disk would.
class FailingSink : public Sink {
 public:
  bool write(const std::uint8_t*, std::size_t) override { return false; }
};

}  // namespace ziplib::legacy_test
