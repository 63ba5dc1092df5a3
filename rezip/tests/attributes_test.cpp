// What rezip keeps of an archive beside its bytes, owner and mode: its POSIX
// ACL and extended attributes. Nobody may do more with the new archive than
// with the old one, and one it cannot give the new archive leaves the old
// one as it is, unless --drop-attributes says to go without.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"

namespace rezip_test {
namespace {

bool have_attribute_tools() {
  return run("/", "command -v setfacl getfacl setfattr getfattr").status == 0;
}

bool have_second_users() { return geteuid() == 0 && run("/", "command -v setpriv").status == 0; }

// Runs `command` in `folder` as user `uid` with group `gid` and no others.
RunResult run_as(const std::string& folder, int uid, int gid, const std::string& command) {
  return run(folder, "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
                         " --clear-groups sh -c " + shell_quoted(command));
}

// Whether that user may open the file for writing (it writes nothing).
bool may_write(const std::string& folder, int uid, int gid, const std::string& file) {
  return run_as(folder, uid, gid, ": >>" + shell_quoted(file) + " 2>/dev/null").status == 0;
}

std::string acl_of(const std::string& folder, const std::string& file) {
  return run(folder, "getfacl -cn " + shell_quoted(file)).out;
}

std::string attributes_of(const std::string& folder, const std::string& file) {
  return run(folder, "getfattr -d -m '^user\\.|^security\\.' " + shell_quoted(file)).out;
}

mode_t mode_of(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Identity {
  int uid, gid;
};

// Each archive is root's, of group 0. The ACL gives user 65534 write;
// the owning group, whose bits in the mode hold the ACL's mask (rw-), may
// only read by its own entry, which a new file without the ACL would have
// turned into write for it. A folder's default ACL must not reach the new
// archive of an archive that has none.
TEST(RezipAttributes, AclAndExtendedAttributesAreKeptAndNobodyGainsARight) {
  if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
  if (!have_attribute_tools()) GTEST_SKIP() << "setfacl, setfattr (acl, attr) are not installed";
  const bool second_users = have_second_users();
  struct Case {
    const char* name;
    const char* make;  // in the case's folder, after zip made a.zip
    std::vector<Identity> may, may_not;
  } cases[] = {
      {"acl",
       "chmod 0640 a.zip && setfacl -m u:65534:rw a.zip && setfattr -n user.note -v kept a.zip",
       {{65534, 65534}},
       {{65533, 0}}},
      {"default_acl",
       "setfacl -b a.zip && chmod 0664 a.zip && setfacl -d -m u:65534:rw .",
       {},
       {{65534, 65534}}},
  };
  TempFolder t;
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  write_file(t / "text.txt", prose(80000, 31));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = t / c.name;
    ASSERT_EQ(run(t.path(), std::string("mkdir ") + c.name + " && chmod 0755 " + c.name +
                                " && cd " + c.name + " && zip -q -0 a.zip ../text.txt && " + c.make)
                  .status,
              0);
    const std::string acl = acl_of(folder, "a.zip");
    const std::string attributes = attributes_of(folder, "a.zip");
    const mode_t mode = mode_of(folder + "/a.zip");
    const std::size_t size = read_file(folder + "/a.zip").size();
    RunResult r = run(folder, rezip() + " a.zip");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a.zip: recompressed"), std::string::npos) << r.out << r.err;
    EXPECT_LT(read_file(folder + "/a.zip").size(), size);
    EXPECT_EQ(acl_of(folder, "a.zip"), acl);
    EXPECT_EQ(attributes_of(folder, "a.zip"), attributes);
    EXPECT_EQ(mode_of(folder + "/a.zip"), mode) << "the group bits must not widen";
    if (!second_users) {
      std::printf("skipped the second users of %s: needs root and setpriv\n", c.name);
      continue;
    }
    for (const Identity& who : c.may)
      EXPECT_TRUE(may_write(folder, who.uid, who.gid, "a.zip")) << who.uid << ":" << who.gid;
    for (const Identity& who : c.may_not)
      EXPECT_FALSE(may_write(folder, who.uid, who.gid, "a.zip")) << who.uid << ":" << who.gid;
  }
}

// User 65534's archive carries an attribute only a privileged process may
// set (security.*, which root gave it): rezip run by that user cannot give
// it to the new archive, so it leaves the archive as it is and says why;
// with --drop-attributes it replaces the archive without that attribute
// and keeps the others. (A file system without user attributes would do
// the same to user.*; tmpfs has had them since Linux 6.6.)
TEST(RezipAttributes, AnAttributeTheUserMayNotSetRefusesUnlessDropped) {
  if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
  if (!have_attribute_tools()) GTEST_SKIP() << "setfacl, setfattr (acl, attr) are not installed";
  if (!have_second_users()) GTEST_SKIP() << "needs root and setpriv for a second user";
  TempFolder t;
  ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);
  write_file(t / "text.txt", prose(80000, 32));
  ASSERT_EQ(run(t.path(),
                "zip -q -0 a.zip text.txt && chown 65534:65534 a.zip && "
                "setfattr -n user.keep -v yes a.zip")
                .status,
            0);
  if (run(t.path(), "setfattr -n security.note -v root a.zip").status != 0)
    GTEST_SKIP() << "this system takes no security.note attribute";
  const std::string original = read_file(t / "a.zip");

  RunResult refused = run_as(t.path(), 65534, 65534, rezip() + " a.zip");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "rezip: a.zip: cannot keep its extended attribute security.note: Operation not "
            "permitted; left as it is\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(read_file(t / "a.zip") == original) << "the archive must be byte for byte as it was";
  EXPECT_EQ(list_folder(t.path()), (std::vector<std::string>{"a.zip", "text.txt"}));

  RunResult dropped = run_as(t.path(), 65534, 65534, rezip() + " --drop-attributes a.zip");
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_NE(dropped.out.find("a.zip: recompressed"), std::string::npos) << dropped.out;
  EXPECT_LT(read_file(t / "a.zip").size(), original.size());
  EXPECT_EQ(peers_check(t / "a.zip"), "");
  EXPECT_EQ(attributes_of(t.path(), "a.zip"), "# file: a.zip\nuser.keep=\"yes\"\n\n");
  EXPECT_EQ(list_folder(t.path()), (std::vector<std::string>{"a.zip", "text.txt"}));
}

// A file system without extended attributes (ramfs takes none): there is
// nothing to keep, and the archive is replaced as anywhere else.
TEST(RezipAttributes, AFileSystemWithoutAttributesHasNoneToKeep) {
  if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
  if (geteuid() != 0 || run("/", "unshare -m true").status != 0)
    GTEST_SKIP() << "needs root and unshare -m for a ramfs";
  TempFolder t;
  write_file(t / "text.txt", prose(80000, 33));
  ASSERT_EQ(run(t.path(), "zip -q -0 orig.zip text.txt && mkdir disk").status, 0);
  std::string script =
      "mount --make-rprivate / && mount -t ramfs ramfs disk && cp orig.zip disk/ && "
      "cd disk && { setfattr -n user.note -v x orig.zip 2>/dev/null && echo takes; " +
      rezip() + " orig.zip; echo status=$?; cp orig.zip ../after.zip; }";
  RunResult r = run(t.path(), "unshare -m sh -c " + shell_quoted(script));
  if (r.out.find("status=") == std::string::npos)
    GTEST_SKIP() << "the machine refused the mount: " << r.err;
  if (r.out.find("takes") != std::string::npos) GTEST_SKIP() << "this ramfs takes attributes";
  EXPECT_NE(r.out.find("orig.zip: recompressed"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err;
  EXPECT_LT(read_file(t / "after.zip").size(), read_file(t / "orig.zip").size());
  EXPECT_EQ(peers_check(t / "after.zip"), "");
}

}  // namespace
}  // namespace rezip_test
