// Replacing a file on POSIX systems: permissions, owner, times, extended
// attributes and ACLs kept, symbolic links, signals, a file size limit, a
// full disk and a read-only folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/io/atomic_file_folder_test_support.h"
#include "ziplib/io/atomic_file_test_support.h"
#include "ziplib/io/extended_attributes.h"
#include "ziplib/io/random_access_file.h"

namespace ziplib {
namespace {

// In /tmp, which every user may pass through: some tests act as another user.
class AtomicFilePosixTest : public testing::AtomicFileFolder {
 protected:
  AtomicFilePosixTest() : AtomicFileFolder("/tmp") {}
};

TEST_F(AtomicFilePosixTest, CommitReplacesContentsAndKeepsModeAndTime) {
  put("a.zip", "old contents");
  ASSERT_EQ(chmod(path("a.zip").c_str(), 0640), 0);
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("a.zip").c_str(), times, 0), 0);

  std::string error;
  auto f = AtomicFile::begin(path("a.zip"), &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(folder_of(f->temp_path()), dir_);
  // Big enough to pass the internal buffer several times.
  std::string big(1 << 20, 'x');
  ASSERT_TRUE(write(*f, "new "));
  ASSERT_TRUE(write(*f, big));
  EXPECT_EQ(get("a.zip"), "old contents") << "the target must not change before commit";
  ASSERT_TRUE(f->commit(&error)) << error;
  EXPECT_EQ(get("a.zip"), "new " + big);

  struct stat st;
  ASSERT_EQ(stat(path("a.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
}

TEST_F(AtomicFilePosixTest, OwnerIsKeptWhereTheSystemAllowsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  put("a.zip", "old");
  ASSERT_EQ(chown(path("a.zip").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path("a.zip").c_str(), 04751), 0);  // set-user-id survives too
  std::string error;
  auto f = AtomicFile::begin(path("a.zip"), &error);
  ASSERT_TRUE(f) << error;
  ASSERT_TRUE(write(*f, "new"));
  ASSERT_TRUE(f->commit(&error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path("a.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 04751u);
  EXPECT_EQ(get("a.zip"), "new");
}

// The identity is the one taken when the target was read: a replacement or
// an edit after that, even one that puts the modification time back, is
// found at begin() and again just before the rename.
TEST_F(AtomicFilePosixTest, TargetChangedSinceItWasReadIsRefused) {
  put("a.zip", "old contents");
  put("other", "someone else's");
  std::string error;
  FileIdentity read;
  ASSERT_TRUE(identify(path("a.zip"), &read, &error)) << error;
  ASSERT_EQ(rename(path("other").c_str(), path("a.zip").c_str()), 0);
  EXPECT_EQ(AtomicFile::refusal(path("a.zip"), read), "changed during the run");
  EXPECT_FALSE(AtomicFile::begin(path("a.zip"), read, &error));
  EXPECT_EQ(error, "changed during the run");
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});

  ASSERT_TRUE(identify(path("a.zip"), &read, &error)) << error;
  auto f = AtomicFile::begin(path("a.zip"), read, &error);
  ASSERT_TRUE(f) << error;
  ASSERT_TRUE(write(*f, "new"));
  ASSERT_TRUE(testing::edit_keeping_mtime(path("a.zip"), 0, read.ctime_sec, read.ctime_nsec));
  std::string edited = get("a.zip");
  EXPECT_FALSE(f->commit(&error));
  EXPECT_EQ(error, "changed during the run");
  EXPECT_EQ(get("a.zip"), edited);
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
}

// Other links are found through a symbolic link too.
TEST_F(AtomicFilePosixTest, OtherLinksAreFoundThroughASymbolicLink) {
  put("a.zip", "old");
  ASSERT_EQ(link(path("a.zip").c_str(), path("b.zip").c_str()), 0);
  ASSERT_EQ(link(path("a.zip").c_str(), path("c.zip").c_str()), 0);
  ASSERT_EQ(symlink("a.zip", path("s.zip").c_str()), 0);
  for (const char* name : {"a.zip", "s.zip"}) {
    std::string error;
    EXPECT_FALSE(AtomicFile::begin(path(name), &error)) << name;
    EXPECT_EQ(error, "has 2 other links") << name;
  }
  EXPECT_EQ(get("a.zip"), "old");
}

TEST_F(AtomicFilePosixTest, SymbolicLinkStaysALinkToTheNewContents) {
  put("real.zip", "old");
  ASSERT_EQ(symlink("real.zip", path("link.zip").c_str()), 0);
  std::string error;
  auto f = AtomicFile::begin(path("link.zip"), &error);
  ASSERT_TRUE(f) << error;
  ASSERT_TRUE(write(*f, "new"));
  ASSERT_TRUE(f->commit(&error)) << error;
  struct stat st;
  ASSERT_EQ(lstat(path("link.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get("real.zip"), "new");
}

// A link planted by another user is not followed: the user would rewrite a
// file of the planter's choosing. The user's own links and the folder
// owner's are followed as before.
TEST_F(AtomicFilePosixTest, SymbolicLinkMadeByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  put("real.zip", "old");
  std::string error;
  auto reader = RandomAccessFile::open(path("real.zip"), &error);
  ASSERT_TRUE(reader) << error;
  struct Case {
    const char* name;
    uid_t owner;  // of the link; the folder is root's
    bool refused;
  } cases[] = {{"own.zip", 0, false}, {"planted.zip", 65534, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink("real.zip", path(c.name).c_str()), 0);
    ASSERT_EQ(lchown(path(c.name).c_str(), c.owner, c.owner), 0);
    std::string why = AtomicFile::refusal(path(c.name), reader->identity());
    if (c.refused)
      EXPECT_NE(why.find("symbolic link made by another user"), std::string::npos) << why;
    else
      EXPECT_EQ(why, "");
  }
  // In a folder that user owns, that user's link is the folder owner's.
  ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(AtomicFile::refusal(path("planted.zip"), reader->identity()), "");
  EXPECT_EQ(get("real.zip"), "old");
}

TEST_F(AtomicFilePosixTest, TerminatingSignalsRemoveTheTemporaryFile) {
  put("a.zip", "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      remove_temporary_files_on_signals();
      std::string error;
      auto f = AtomicFile::begin(path("a.zip"), &error);
      if (!f || !write(*f, "half") || !f->flush()) _exit(1);
      raise(sig);
      _exit(2);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the process must still end by the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(get("a.zip"), "old");
  }
}

// Sends each signal from outside while a replacement is under way (the
// child says so through a pipe and waits on another): the temporary file
// goes, the target stays, and the process still ends by that signal. A
// SIGXFSZ that another process sends ends it too.
TEST_F(AtomicFilePosixTest, EverySignalThatEndsTheProcessRemovesTheTemporaryFile) {
#ifdef TOOLS_TSAN
  GTEST_SKIP() << "ThreadSanitizer leaves a signal raised inside a signal handler blocked: the "
                  "process would not end by it";
#endif
  put("a.zip", "old");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                  SIGPROF, SIGXCPU, SIGXFSZ, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(sig);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      remove_temporary_files_on_signals();
      std::string error;
      auto f = AtomicFile::begin(path("a.zip"), &error);
      if (!f || !write(*f, "half") || !f->flush()) _exit(1);
      if (::write(ready[1], "r", 1) != 1) _exit(2);
      char c;
      while (read(go[0], &c, 1) < 0) {
      }
      _exit(3);  // not reached: the signal ends the process
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child could not start the replacement";
    EXPECT_EQ(names().size(), 2u);
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(ready[0]);
    close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the process must still end by the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(get("a.zip"), "old");
    for (const std::string& n : names())  // the next signal's own scene
      if (n != "a.zip") unlink(path(n).c_str());
  }
}

// A signal the process ignored when the handlers were set (nohup's SIGHUP)
// stays ignored: the replacement goes on to its end.
TEST_F(AtomicFilePosixTest, ASignalIgnoredAtStartStaysIgnored) {
  put("a.zip", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    remove_temporary_files_on_signals();
    std::string error;
    auto f = AtomicFile::begin(path("a.zip"), &error);
    if (!f || !write(*f, "new")) _exit(1);
    raise(SIGHUP);
    _exit(f->commit(&error) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get("a.zip"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
}

// A file size limit (ulimit -f) fails the write with EFBIG and says so; the
// kernel's SIGXFSZ does not end the process, and giving up removes the
// temporary file.
TEST_F(AtomicFilePosixTest, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
  put("a.zip", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    remove_temporary_files_on_signals();
    struct rlimit limit = {64 << 10, 64 << 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    std::string error;
    auto f = AtomicFile::begin(path("a.zip"), &error);
    if (!f) _exit(11);
    if (write(*f, std::string(1 << 20, 'y')) && f->commit(&error)) _exit(12);
    std::string why = f->error() + error;
    if (why.find("File too large (over the file size limit") == std::string::npos) _exit(13);
    f.reset();
    if (names().size() != 1 || get("a.zip") != "old") _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the _exit codes in the test";
}

// A shell command under the deadline of the tests' library; its exit status.
int sh(const std::string& command) { return tools_testing::run_shell(command).exit_code; }

// The tools of the acl and attr packages set the scenes.
bool have_attribute_tools() {
  return tools_testing::program_found("setfacl") && tools_testing::program_found("getfacl") &&
         tools_testing::program_found("setfattr");
}

std::string shell_word(const std::string& s) { return "'" + s + "'"; }

// getfacl's entries with numeric ids; "" when it fails.
std::string acl_of(const std::string& file) {
  tools_testing::ProgramResult r = tools_testing::run_program({"getfacl", "-cn", file});
  return r.exit_code == 0 ? r.out : "";
}

// The value of a user.* attribute, or "(none)".
std::string attribute_of(const std::string& file, const char* name) {
  char buf[256];
  ssize_t n = getxattr(file.c_str(), name, buf, sizeof buf);
  return n < 0 ? "(none)" : std::string(buf, static_cast<std::size_t>(n));
}

mode_t mode_of(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The new file carries the ACL and extended attributes of the old one, and
// nobody gains a right: not the owning group, whose bits held the ACL's
// mask, nor a user whom the folder's default ACL would give one.
TEST_F(AtomicFilePosixTest, ExtendedAttributesAndTheAclAreKeptAndNobodyGainsARight) {
  if (!have_attribute_tools())
    GTEST_SKIP() << "setfacl and setfattr (the acl and attr packages) are not installed";
  struct Case {
    const char* name;
    const char* folder_setup;  // run before the file is made, on its folder ($D)
    const char* file_setup;    // then on the file ($F)
    mode_t mode;               // afterwards
  } cases[] = {
      {"ACL and a note", "true",
       "chmod 0640 \"$F\" && setfacl -m u:65534:rw \"$F\" && setfattr -n user.note -v kept \"$F\"",
       0660},
      // The new file would inherit the folder's default ACL, which the old
      // one does not have.
      {"default ACL of the folder", "setfacl -d -m u:65534:rwx \"$D\"",
       "setfacl -b \"$F\" && chmod 0664 \"$F\"", 0664},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string file = folder + "/a.zip";
    // $D and $F: the folder and the file.
    auto in_scene = [&](const std::string& command) {
      return sh("D=" + shell_word(folder) + " F=" + shell_word(file) + "; " + command);
    };
    ASSERT_EQ(in_scene(c.folder_setup), 0);
    std::ofstream(file) << "old";
    ASSERT_EQ(in_scene(c.file_setup), 0);
    const std::string acl = acl_of(file);
    ASSERT_NE(acl, "");
    const std::string note = attribute_of(file, "user.note");
    std::string error;
    auto f = AtomicFile::begin(file, &error);
    ASSERT_TRUE(f) << error;
    ASSERT_TRUE(write(*f, "new"));
    ASSERT_TRUE(f->commit(&error)) << error;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_EQ(acl_of(file), acl);
    EXPECT_EQ(mode_of(file), c.mode);
    EXPECT_EQ(attribute_of(file, "user.note"), note);
  }
}

// An attribute the new file cannot have (here through the test seam, as on
// a file system that takes none) refuses the replacement, naming it, and
// leaves everything as it was; LostAttributes::drop replaces the file
// without it. Without its ACL the owning group keeps what group:: gave it,
// not the mask the group bits held.
TEST_F(AtomicFilePosixTest, AnAttributeTheNewFileCannotHaveRefusesOrIsDropped) {
  if (!have_attribute_tools())
    GTEST_SKIP() << "setfacl and setfattr (the acl and attr packages) are not installed";
  struct SeamOff {
    ~SeamOff() { fail_extended_attributes_for_tests("", 0); }
  } seam_off;
  struct Case {
    const char* failing;
    LostAttributes lost;
    const char* refused_at_begin;   // "" when begin() succeeds
    const char* refused_at_commit;  // "" when commit() succeeds
    bool acl_kept, note_kept;
    mode_t mode;
  } cases[] = {
      {"user.", LostAttributes::refuse,
       "cannot keep its extended attribute user.note: Operation not supported", "", true, true,
       0660},
      {"user.", LostAttributes::drop, "", "", true, false, 0660},
      {kAccessAclAttribute, LostAttributes::refuse, "",
       "cannot keep its access control list: Operation not supported", true, true, 0660},
      {kAccessAclAttribute, LostAttributes::drop, "", "", false, true, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.lost == LostAttributes::drop ? ", dropped" : ""));
    const std::string file = path("a.zip");
    put("a.zip", "old");
    ASSERT_EQ(sh("chmod 0640 " + shell_word(file) + " && setfacl -m u:65534:rw " +
                 shell_word(file) + " && setfattr -n user.note -v x " + shell_word(file)),
              0);
    const std::string acl = acl_of(file);
    fail_extended_attributes_for_tests(c.failing, ENOTSUP);
    std::string error;
    auto f = AtomicFile::begin(file, &error, c.lost);
    if (*c.refused_at_begin) {
      EXPECT_FALSE(f);
      EXPECT_EQ(error, c.refused_at_begin);
    } else {
      ASSERT_TRUE(f) << error;
      ASSERT_TRUE(write(*f, "new"));
      bool committed = f->commit(&error);
      EXPECT_EQ(committed, !*c.refused_at_commit);
      EXPECT_EQ(error, c.refused_at_commit);
    }
    f.reset();
    fail_extended_attributes_for_tests("", 0);
    const bool replaced = !*c.refused_at_begin && !*c.refused_at_commit;
    EXPECT_EQ(get("a.zip"), replaced ? "new" : "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(acl_of(file) == acl, c.acl_kept) << acl_of(file);
    EXPECT_EQ(attribute_of(file, "user.note"), c.note_kept ? "x" : "(none)");
    EXPECT_EQ(mode_of(file), c.mode);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
}

// A full disk and a read-only folder need mounts of their own; they run as
// root inside a private mount namespace and skip elsewhere.
bool can_mount_privately() { return geteuid() == 0 && sh("unshare -m true") == 0; }

TEST_F(AtomicFilePosixTest, FullDiskLeavesTheOriginalAndNoTemporaryFile) {
  if (!can_mount_privately()) GTEST_SKIP() << "needs root and unshare -m for a small tmpfs";
  // The child mounts a 64 KiB tmpfs, puts a file there, tries to replace it
  // with 1 MiB, and reports what it saw on its exit status.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(10);
    if (sh("mount --make-rprivate / && mount -t tmpfs -o size=64k tmpfs '" + dir_ + "'") != 0)
      _exit(11);
    put("a.zip", "old");
    std::string error;
    auto f = AtomicFile::begin(path("a.zip"), &error);
    if (!f) _exit(12);
    std::string big(1 << 20, 'y');
    bool wrote = write(*f, big) && f->commit(&error);
    if (wrote) _exit(13);
    if (f->error().find("No space") == std::string::npos &&
        error.find("No space") == std::string::npos)
      _exit(14);
    f.reset();
    if (get("a.zip") != "old") _exit(15);
    if (names().size() != 1) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11)
    GTEST_SKIP() << "the machine refused the mount";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the _exit codes in the test";
}

TEST_F(AtomicFilePosixTest, ReadOnlyFolderIsReportedAndNothingChanges) {
  if (!can_mount_privately())
    GTEST_SKIP() << "needs root and unshare -m for a read-only bind mount";
  put("a.zip", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(10);
    std::string d = "'" + dir_ + "'";
    if (sh("mount --make-rprivate / && mount --bind " + d + " " + d +
           " && mount -o remount,bind,ro " + d) != 0)
      _exit(11);
    std::string error;
    auto f = AtomicFile::begin(path("a.zip"), &error);
    if (f) _exit(12);
    if (error.find("Read-only") == std::string::npos) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11)
    GTEST_SKIP() << "the machine refused the mount";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get("a.zip"), "old");
  EXPECT_EQ(names().size(), 1u);
}

}  // namespace
}  // namespace ziplib
