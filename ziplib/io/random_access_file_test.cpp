#include "ziplib/io/random_access_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "ziplib/container/zip_test_folder.h"

namespace ziplib {
namespace {

TEST(RandomAccessFile, ReadsAtOffsetsAndRefusesReadsPastTheEnd) {
  testing::TestFolder dir;
  dir.write("f", "0123456789");
  std::string error;
  auto file = RandomAccessFile::open(dir / "f", &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->size(), 10u);
  std::vector<std::uint8_t> buf(4);
  ASSERT_TRUE(file->read_at(6, buf, &error)) << error;
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "6789");

  struct Case {
    std::uint64_t offset;
    std::size_t count;
  } cases[] = {{7, 4}, {10, 1}, {11, 0}, {UINT64_MAX, 2}, {UINT64_MAX - 1, 4}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> b(c.count);
    error.clear();
    EXPECT_FALSE(file->read_at(c.offset, b, &error)) << c.offset << "+" << c.count;
    EXPECT_NE(error.find("past the end"), std::string::npos) << error;
  }
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(file->read_at(10, none, &error));  // an empty read at the end is fine
}

TEST(RandomAccessFile, OpenFailuresSayWhy) {
  testing::TestFolder dir;
  std::string error;
  EXPECT_FALSE(RandomAccessFile::open(dir / "missing", &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(RandomAccessFile::open(dir.path(), &error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

TEST(MemoryRandomAccess, SameRulesAsTheFile) {
  const std::uint8_t bytes[] = {1, 2, 3};
  MemoryRandomAccess mem(bytes);
  std::vector<std::uint8_t> buf(2);
  std::string error;
  ASSERT_TRUE(mem.read_at(1, buf, &error));
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[1], 3);
  EXPECT_FALSE(mem.read_at(2, buf, &error));
  EXPECT_FALSE(mem.read_at(UINT64_MAX, buf, &error));
}

}  // namespace
}  // namespace ziplib
