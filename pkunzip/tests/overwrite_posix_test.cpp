// pkunzip over files that are there already (-n, -o, -u, -f, and no option
// without a terminal), compared with Info-ZIP unzip on the same archives;
// symbolic links from zip -y archives, inside the folder and out of it;
// folders' modes and times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

void set_mtime(const fs::path& p, std::time_t t) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::time_t mtime_of(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
}

unsigned mode_of(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each file below `root`: "name=content".
std::vector<std::string> contents(const fs::path& root) {
  std::vector<std::string> r;
  for (const std::string& p : tree(root))
    if (fs::is_regular_file(fs::symlink_status(root / p)))
      r.push_back(p + "=" + read_file(root / p));
  return r;
}

// The archive's members were made at T; in the folder, "older" is older
// than its member, "newer" newer, "same" (an odd second) as old as its
// member once zip rounded the time up to even in the DOS field, and
// "missing" not there. With -X the archive holds only DOS times; else the
// extended timestamp, to the second.
class ExistingFiles : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr std::time_t kT = 1600000001;  // odd: the DOS time is kT + 1
  void SetUp() override {
    fs::create_directories(tmp_.path() / "src");
    for (const char* n : {"older", "newer", "same", "missing"}) {
      write_file(tmp_.path() / "src" / n, std::string("member ") + n);
      set_mtime(tmp_.path() / "src" / n, kT);
    }
    std::vector<std::string> zip = {"zip", "-q"};
    if (GetParam()) zip.push_back("-X");
    for (const char* a : {"../A.ZIP", "older", "newer", "same", "missing"}) zip.push_back(a);
    RunResult z = run(zip, tmp_.path() / "src");
    ASSERT_EQ(z.exit_code, 0) << z.err;
  }
  void fill(const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const std::map<std::string, std::time_t> on_disk = {
        {"older", kT - 10}, {"newer", kT + 10}, {"same", kT}};
    for (const auto& [name, t] : on_disk) {
      write_file(out / name, "file " + name);
      set_mtime(out / name, t);
    }
  }
  TempDir tmp_;
};

TEST_P(ExistingFiles, EachOptionKeepsReplacesOrCreatesAsUnzipDoes) {
  PKUNZIP_REQUIRE("zip");
  PKUNZIP_REQUIRE("unzip");
  struct Case {
    std::vector<std::string> ours;
    std::vector<std::string> unzip;  // the same choice told to unzip
    int exit_code;
    std::vector<std::string> result;
  };
  const std::string m = "=member ", f = "=file ";
  const std::vector<Case> cases = {
      {{"-n"},
       {"-n"},
       0,
       {"missing" + m + "missing", "newer" + f + "newer", "older" + f + "older",
        "same" + f + "same"}},
      {{"-o"},
       {"-o"},
       0,
       {"missing" + m + "missing", "newer" + m + "newer", "older" + m + "older",
        "same" + m + "same"}},
      // unzip -u and -f still ask before replacing, unless -o is given too.
      {{"-u"},
       {"-uo"},
       0,
       {"missing" + m + "missing", "newer" + f + "newer", "older" + m + "older",
        "same" + f + "same"}},
      {{"-f"}, {"-fo"}, 0, {"newer" + f + "newer", "older" + m + "older", "same" + f + "same"}},
      // No option and no terminal: what exists is kept, and said so.
      {{},
       {"-n"},
       1,
       {"missing" + m + "missing", "newer" + f + "newer", "older" + f + "older",
        "same" + f + "same"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours.empty() ? "no option" : c.ours[0]);
    const fs::path ours = tmp_.path() / "ours", theirs = tmp_.path() / "theirs";
    fill(ours);
    fill(theirs);
    std::vector<std::string> args = c.ours;
    for (const char* a : {"-d", "ours", "A.ZIP"}) args.push_back(a);
    RunResult r = pkunzip(args, tmp_.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.exit_code != 0) {
      EXPECT_TRUE(contains(r.err, "newer: skipped: exists, not overwritten (use -o)")) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    std::vector<std::string> uz = {"unzip", "-q"};
    uz.insert(uz.end(), c.unzip.begin(), c.unzip.end());
    for (const char* a : {"A.ZIP", "-d", "theirs"}) uz.push_back(a);
    RunResult u = run(uz, tmp_.path());
    EXPECT_EQ(u.exit_code, 0) << u.out << u.err;
    EXPECT_EQ(contents(ours), c.result);
    EXPECT_EQ(contents(theirs), c.result);
    for (const char* n : {"older", "newer", "same", "missing"})
      EXPECT_EQ(mtime_of(ours / n), mtime_of(theirs / n)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Times, ExistingFiles, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DosOnly" : "Extended"; });

// What stands at a member's name may be a planted link or a FIFO: -u and -f
// replace the link itself (its own time decides), never what it leads to,
// and -n leaves both alone without opening them (a FIFO would hang).
TEST(ExistingFilesPlanted, LinksAreReplacedThemselvesAndFifosNeverOpened) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  fs::create_directories(tmp.path() / "outside");
  write_file(tmp.path() / "outside" / "target", "precious");
  write_crafted_zip(tmp.path() / "P.ZIP", {{"link", "member"}, {"pipe", "member"}});
  for (const char* option : {"-n", "-u", "-f"}) {
    SCOPED_TRACE(option);
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_symlink("../outside/target", out / "link");
    set_mtime(out / "link", 100000000);  // 1973: older than the member
    ASSERT_EQ(mkfifo((out / "pipe").c_str(), 0644), 0);
    set_mtime(out / "pipe", 2000000000);  // 2033: newer
    RunResult r = pkunzip({option, "-d", "out", "P.ZIP"}, tmp.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_fifo(out / "pipe"));
    if (std::string(option) == "-n") {
      EXPECT_TRUE(fs::is_symlink(out / "link"));
    } else {
      EXPECT_FALSE(fs::is_symlink(out / "link"));
      EXPECT_EQ(read_file(out / "link"), "member");
    }
    EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");
    EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
  }
}

// zip -r -y keeps links as links. One that stays inside the folder is made;
// one that leads out of it, absolutely or with "..", or through a link
// already there, is not, and the message says why. Nothing outside changes.
TEST(Links, AreMadeOnlyWhenTheyStayInsideTheFolder) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  const fs::path src = tmp.path() / "src", out = tmp.path() / "out";
  fs::create_directories(src / "d");
  fs::create_directories(tmp.path() / "outside");
  write_file(tmp.path() / "outside" / "target", "precious");
  write_file(src / "top.txt", "top");
  write_file(src / "d" / "file.txt", "file");
  const std::vector<std::pair<std::string, std::string>> links = {
      {"d/in", "file.txt"},
      {"d/up", "../top.txt"},
      {"d/dangling", "not-yet"},
      {"d/out", "../../etc/passwd"},
      {"d/abs", "/etc/passwd"},
      {"d/through", "../planted/target"},
      {"d/folder", "."},
      // Through the link just above: taken as written it stays inside,
      // but it goes through a link.
      {"d/sneak", "folder/../../top.txt"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, src / name);
  RunResult z = run({"zip", "-q", "-r", "-y", "../L.ZIP", "top.txt", "d"}, src);
  ASSERT_EQ(z.exit_code, 0) << z.err;
  fs::create_directories(out);
  fs::create_directory_symlink("../outside", out / "planted");

  RunResult r = pkunzip({"-d", "out", "L.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::vector<std::string> expected = {"d",
                                             "d/dangling -> not-yet",
                                             "d/file.txt",
                                             "d/folder -> .",
                                             "d/in -> file.txt",
                                             "d/up -> ../top.txt",
                                             "planted -> ../outside",
                                             "top.txt"};
  EXPECT_EQ(tree(out), expected) << r.out << r.err;
  for (const char* said : {"d/out: skipped: symbolic link to ../../etc/passwd, not created: link "
                           "target leads outside the folder",
                           "d/abs: skipped: symbolic link to /etc/passwd, not created: link target "
                           "is an absolute path",
                           "d/through: skipped: symbolic link to ../planted/target, not created: "
                           "its target goes through the link planted",
                           "d/sneak: skipped: symbolic link to folder/../../top.txt, not created: "
                           "link target goes back up with '..' after a name"}) {
    EXPECT_TRUE(contains(r.err, said)) << said << " not in:\n" << r.err;
  }
  EXPECT_TRUE(contains(r.out, "linking: d/in -> file.txt")) << r.out;
  EXPECT_EQ(read_file(out / "d" / "in"), "file");
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});

  // -j makes no links at all.
  fs::remove_all(out);
  r = pkunzip({"-j", "-d", "out", "L.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(tree(out), (std::vector<std::string>{"file.txt", "top.txt"})) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "d/in: skipped: symbolic link, not created without its folders"))
      << r.err;
}

// A link member followed by members "inside" it: the links are made after
// every file, so the files go into a real folder of that name, never
// through the link to where it leads, and the link is then not made.
TEST(Links, NoLaterMemberIsWrittenThroughALinkOfTheArchive) {
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out / "sub");
  write_crafted_zip(tmp.path() / "T.ZIP", {
                                              {"l", "sub", 0120777},
                                              {"l/f", "through l", 0100644},
                                              {"k", "sub", 0120777},
                                              {"k", "a file after the link", 0100644},
                                          });
  RunResult r = pkunzip({"-d", "out", "T.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(tree(out), (std::vector<std::string>{"k", "l", "l/f", "sub"})) << r.out << r.err;
  EXPECT_EQ(read_file(out / "l" / "f"), "through l");
  EXPECT_EQ(read_file(out / "k"), "a file after the link");
  EXPECT_TRUE(contains(r.err, "T.ZIP: l: l exists and is a folder")) << r.err;
  EXPECT_TRUE(contains(r.err, "k: skipped: exists, not overwritten")) << r.err;

  // With -o the link replaces the file "k" (the name, not what it holds);
  // "l" stays a folder.
  r = pkunzip({"-o", "-d", "out", "T.ZIP"}, tmp.path());
  EXPECT_TRUE(fs::is_symlink(out / "k")) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(out / "l")));
  EXPECT_EQ(tree(out / "sub"), std::vector<std::string>{});
}

// Folders get their stored mode (without set-user, set-group, sticky, and
// no more than the umask lets through) and time once their contents are
// written, as unzip gives them; a folder that was there keeps its own.
TEST(Folders, GetTheirModeAndTimeAfterTheirContents) {
  PKUNZIP_REQUIRE("zip");
  PKUNZIP_REQUIRE("unzip");
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  fs::create_directories(src / "d" / "e");
  write_file(src / "d" / "e" / "f.txt", "f");
  write_file(src / "d" / "g.txt", "g");
  ASSERT_EQ(chmod((src / "d").c_str(), 02750), 0);
  ASSERT_EQ(chmod((src / "d" / "e").c_str(), 0705), 0);
  set_mtime(src / "d" / "e", 1500000000);
  set_mtime(src / "d", 1400000000);
  RunResult z = run({"zip", "-q", "-r", "../F.ZIP", "d"}, src);
  ASSERT_EQ(z.exit_code, 0) << z.err;
  struct Case {
    mode_t umask;
    unsigned d, e;  // the modes we give
  } cases[] = {{022, 0750, 0705}, {077, 0700, 0700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    const fs::path ours = tmp.path() / "ours", theirs = tmp.path() / "theirs";
    fs::remove_all(ours);
    fs::remove_all(theirs);
    mode_t old = umask(c.umask);
    RunResult r = pkunzip({"-d", "ours", "F.ZIP"}, tmp.path());
    RunResult u = run({"unzip", "-q", "F.ZIP", "-d", "theirs"}, tmp.path());
    umask(old);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(u.exit_code, 0) << u.out << u.err;
    EXPECT_EQ(mode_of(ours / "d"), c.d);
    EXPECT_EQ(mode_of(ours / "d" / "e"), c.e);
    // unzip gives the stored mode whatever the umask: the same under 022.
    if (c.umask == 022) {
      EXPECT_EQ(mode_of(theirs / "d"), c.d);
      EXPECT_EQ(mode_of(theirs / "d" / "e"), c.e);
    }
    for (const char* p : {"d", "d/e"}) EXPECT_EQ(mtime_of(ours / p), mtime_of(theirs / p)) << p;
    EXPECT_EQ(mtime_of(ours / "d"), 1400000000);
  }
  // A folder that was there before keeps its mode and time.
  const fs::path ours = tmp.path() / "ours";
  fs::remove_all(ours);
  fs::create_directories(ours / "d");
  ASSERT_EQ(chmod((ours / "d").c_str(), 0700), 0);
  set_mtime(ours / "d", 1300000000);
  RunResult r = pkunzip({"-o", "-d", "ours", "F.ZIP"}, tmp.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(mode_of(ours / "d"), 0700u);
  EXPECT_EQ(mode_of(ours / "d" / "e"), 0705u);
}

}  // namespace
}  // namespace pkunzip_test
