// Archive name expansion on POSIX file systems: FIFOs, sockets, devices and
// links among the names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "ziplib/io/archive_spec.h"
#include "ziplib/test_support/zip_test_folder.h"

namespace ziplib {
namespace {

std::vector<std::string> displays(const SpecExpansion& e) {
  std::vector<std::string> out;
  for (const SpecMatch& m : e.matches) out.push_back(m.display);
  return out;
}

TEST(ExpandArchiveSpec, WildcardsTakeOnlyRegularFilesAndLinksToThem) {
  testing::TestFolder dir;
  dir.write("a.zip", "x");
  ASSERT_EQ(mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo.zip", (dir / "to_fifo.zip").c_str()), 0);
  ASSERT_EQ(symlink("a.zip", (dir / "to_a.zip").c_str()), 0);
  ASSERT_EQ(symlink("missing.zip", (dir / "dangling.zip").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "device.zip").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "socket.zip";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::current_path(dir.path());

  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  dir.write("folder/in.zip", "x");
  ASSERT_EQ(symlink("folder", (dir / "to folder.zip").c_str()), 0);
  ASSERT_EQ(symlink("folder", (dir / "Linked").c_str()), 0);
  ASSERT_EQ(symlink("a.zip", (dir / "to a, long.zip").c_str()), 0);

  EXPECT_EQ(displays(expand_archive_spec("*")),
            (std::vector<std::string>{"a.zip", "to a, long.zip", "to_a.zip"}));
  // A link with a short name is taken by it; one to a folder is none.
  SpecExpansion by_alias = expand_archive_spec("T*~*");
  EXPECT_EQ(displays(by_alias), std::vector<std::string>{"to a, long.zip"});
  // Named exactly, a link to a folder gives way to a file of that name in
  // another case.
  ASSERT_EQ(symlink("folder", (dir / "x.zip").c_str()), 0);
  dir.write("X.ZIP", "x");
  EXPECT_EQ(displays(expand_archive_spec("x.zip")), std::vector<std::string>{"X.ZIP"});
  // A link to a folder leads there in a folder part, in any case.
  EXPECT_EQ(displays(expand_archive_spec("linked/*")), std::vector<std::string>{"linked/in.zip"});
  EXPECT_FALSE(expand_archive_spec("FIFO*").ok());
  // Named without a wildcard, the entry is handed on, so that opening it
  // can tell the user what it is.
  EXPECT_EQ(displays(expand_archive_spec("fifo.zip")), std::vector<std::string>{"fifo.zip"});
  close(sock);
  std::filesystem::current_path("/");
}

}  // namespace
}  // namespace ziplib
