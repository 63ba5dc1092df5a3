#include "ziplib/container/central_directory.h"

#include <gtest/gtest.h>

#include "ziplib/container/zip_methods.h"
#include "ziplib/container/zip_test_folder.h"

namespace ziplib {
namespace {

DirectoryResult read_file(const std::string& path) {
  std::string error;
  auto file = RandomAccessFile::open(path, &error);
  if (!file) return {error, {}};
  return read_central_directory(*file);
}

TEST(CentralDirectory, ReadsAnInfoZipArchive) {
  ZIPLIB_REQUIRE_ZIP();
  testing::TestFolder dir;
  dir.write("a.txt", std::string(1000, 'a'));
  dir.write("b.bin", "b");
  ASSERT_EQ(dir.run("zip -q t.zip a.txt b.bin"), 0);
  DirectoryResult r = read_file(dir / "t.zip");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.archive.entries.size(), 2u);
  EXPECT_EQ(r.archive.entries[0].name, "a.txt");
  EXPECT_EQ(r.archive.entries[0].method, kMethodDeflate);
  EXPECT_EQ(r.archive.entries[0].uncompressed_size, 1000u);
  EXPECT_EQ(r.archive.entries[1].method, kMethodStored);
  EXPECT_EQ(r.archive.prefix_size, 0u);
}

}  // namespace
}  // namespace ziplib
