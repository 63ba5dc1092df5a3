/*
 * Checks that positioned reads return exactly the bytes asked for or fail with a message, for an
 * open file and for bytes in memory alike. The file tests make what they need in a temporary
 * folder, open it by name and compare results and message texts. On POSIX systems they also try
 * special files, and compare the identity taken at open with fresh looks at the name after an edit
 * and a rename.
 */
#include "ziplib/io/random_access_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <vector>

#include "ziplib/test_support/zip_test_folder.h"
#ifndef _WIN32
#include "ziplib/io/atomic_file_test_support.h"
#endif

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

  // With 10 bytes in the file, 7+4 runs one byte over, 10+1 starts at the end, and 11+0 is refused
  // for its offset although it asks for nothing. The last two sums wrap around to 1 and 2, so a
  // plain offset + count <= size test would let them through.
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
  // POSIX lets open() succeed on a folder, so the refusal there comes from the fstat() check;
  // Windows looks at the attributes before opening.
  EXPECT_FALSE(RandomAccessFile::open(dir.path(), &error));
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

#ifndef _WIN32
// Anything but a regular file is refused at once with what it is: a FIFO
// without a writer must not make the open wait (the test would hang).
TEST(RandomAccessFile, OnlyRegularFilesOpenAndNothingBlocks) {
  testing::TestFolder dir;
  ASSERT_EQ(mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir / "socket.zip";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {dir / "fifo.zip", "is a FIFO, not a regular file"},
      {dir.path(), "is a directory"},
      {"/dev/null", "is a device, not a regular file"},
      {socket_path, "is a socket, not a regular file"},
  };
  // The socket takes another path than the rest: its open() fails, and a stat() of the name
  // supplies the wording. The others open and are refused by type.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(RandomAccessFile::open(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
  }
  close(sock);
}

// The identity is the opened file's: a later look at the name tells a
// replaced file and an edit that set the modification time back.
TEST(RandomAccessFile, IdentityTellsAReplacedOrEditedFile) {
  testing::TestFolder dir;
  dir.write("a", "0123456789");
  dir.write("b", "0123456789");
  std::string error;
  auto file = RandomAccessFile::open(dir / "a", &error);
  ASSERT_TRUE(file) << error;
  FileIdentity now;
  ASSERT_TRUE(identify(dir / "a", &now, &error)) << error;
  EXPECT_TRUE(now.same_and_unchanged(file->identity()));
  EXPECT_EQ(file->identity().size, 10u);
  EXPECT_EQ(file->identity().links, 1u);

  const FileIdentity& was = file->identity();
  ASSERT_TRUE(testing::edit_keeping_mtime(dir / "a", 3, was.ctime_sec, was.ctime_nsec));
  ASSERT_TRUE(identify(dir / "a", &now, &error)) << error;
  EXPECT_EQ(now.mtime_sec, was.mtime_sec);
  EXPECT_EQ(now.mtime_nsec, was.mtime_nsec);
  EXPECT_FALSE(now.same_and_unchanged(was)) << "an edit that restores the mtime still shows";

  // b has the same size and bytes as a, so content cannot tell them apart. The old file is still
  // held open, which keeps its inode number from being reused.
  ASSERT_EQ(rename((dir / "b").c_str(), (dir / "a").c_str()), 0);
  ASSERT_TRUE(identify(dir / "a", &now, &error)) << error;
  EXPECT_FALSE(now.same_and_unchanged(was)) << "another file under the same name";
  EXPECT_FALSE(identify(dir / "missing", &now, &error));
}

#endif  // !_WIN32

TEST(MemoryRandomAccess, SameRulesAsTheFile) {
  const std::uint8_t bytes[] = {1, 2, 3};
  MemoryRandomAccess mem(bytes);
  std::vector<std::uint8_t> buf(2);
  std::string error;
  ASSERT_TRUE(mem.read_at(1, buf, &error));
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[1], 3);
  EXPECT_FALSE(mem.read_at(2, buf, &error));
  // UINT64_MAX + 2 wraps to 1, which would seem to fit in 3 bytes.
  EXPECT_FALSE(mem.read_at(UINT64_MAX, buf, &error));
}

}  // namespace
}  // namespace ziplib
