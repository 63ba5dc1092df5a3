#include "ziplib/member/member_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "ziplib/codecs/memory_stream.h"
#include "ziplib/member/member_test_support.h"

namespace ziplib {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::run;
using testing::sample_data;
using testing::shell_quote;
using testing::write_file;

struct Decoded {
  std::string name;
  MemberResult result;
  std::vector<std::uint8_t> bytes;
};

// Decodes every member of an archive in memory.
std::vector<Decoded> decode_all(const std::vector<std::uint8_t>& archive_bytes, const MemberOptions& options,
                                std::string* error) {
  std::vector<Decoded> out;
  MemoryRandomAccess file(archive_bytes);
  DirectoryResult dir = read_central_directory(file);
  if (!dir.ok()) {
    *error = dir.error;
    return out;
  }
  for (const ZipEntry& entry : dir.archive.entries) {
    VectorSink sink;
    MemberResult r = read_member(file, dir.archive, entry, sink, options);
    out.push_back({entry.name, r, std::move(sink.bytes)});
  }
  return out;
}

std::vector<Decoded> decode_file(const std::string& path, const MemberOptions& options = {}) {
  std::string error;
  auto decoded = decode_all(read_file(path), options, &error);
  EXPECT_EQ(error, "") << path;
  return decoded;
}

MemberOptions with_password(const std::string& password) {
  MemberOptions options;
  options.password = password;
  return options;
}

// Writes files into `dir`/in and zips them with Info-ZIP zip and `zip_args`.
std::string make_zip(const TempDir& dir, const std::map<std::string, std::vector<std::uint8_t>>& files,
                     const std::string& zip_args, const std::string& name = "test.zip") {
  std::filesystem::create_directories(dir.path() / "in");
  std::string list;
  for (const auto& [file, data] : files) {
    write_file(dir / ("in/" + file), data);
    list += " " + shell_quote(file);
  }
  std::string archive = dir / name;
  EXPECT_EQ(run("cd " + shell_quote(dir / "in") + " && zip -q " + zip_args + " " + shell_quote(archive) + list), 0);
  return archive;
}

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
    std::string archive = make_zip(dir, files, std::string(level) + " -P secret", std::string("e") + level + ".zip");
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
        // One wrong password in 256 passes the check byte; the CRC catches it.
        if (c.expected == MemberStatus::wrong_password && d.result.status == MemberStatus::crc_mismatch) continue;
        EXPECT_EQ(d.result.status, c.expected) << d.name << " " << c.password.value_or("(none)") << ": "
                                               << d.result.message;
        if (c.expected == MemberStatus::ok) EXPECT_EQ(d.bytes, files.at(d.name));
        else EXPECT_NE(d.result.message, "");
      }
    }
  }
}

}  // namespace
}  // namespace ziplib
