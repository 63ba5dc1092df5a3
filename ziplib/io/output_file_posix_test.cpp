/*
 * Exercises the folder and file output code on a real file system, through the path a caller
 * takes: open_root gives a folder handle, create makes a file in it, write fills it, and finish or
 * discard settles its fate. Results are then read back with the standard library, independently of
 * the code under test. The two tests that change signal handling or resource limits do so in a
 * forked child, since both belong to the whole process, and the child reports back by how it ends.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "ziplib/io/output_file.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = folder_.location(); }
  // Runs after the test body has returned, so the handles local to that body are already closed
  // when the folder goes.
  void TearDown() override { ASSERT_TRUE(folder_.remove()); }

  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
  // the file closed before the caller goes on.
  static void spit(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  // One whole life of an output file. If write fails, the early return destroys f, whose
  // destructor discards the partial file.
  static IoStatus write_text(const OutputDirectory& d, const std::string& name,
                             const std::string& text, bool replace) {
    OutputFile f;
    IoStatus st = f.create(d, name, replace);
    if (!st.ok) return st;
    st = f.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!st.ok) return st;
    // A negative mode skips fchmod, so the file keeps the permissions it was created with.
    return f.finish(-1, 1000000000);
  }

  tools_testing::TempFolder folder_{"output_file_posix_test"};
  fs::path dir_;
};

TEST_F(OutputFileTest, RootIsCreatedWithTheFoldersAboveIt) {
  OutputDirectory root;
  // Three levels are missing, so the first open fails with ENOENT and each prefix of the path is
  // made in turn; prefixes already there give EEXIST, which is accepted.
  fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(OutputDirectory::open_root(deep.string(), root).ok);
  EXPECT_TRUE(fs::is_directory(deep));
  // Writing through the handle shows that it refers to the deepest folder, not to one of those
  // made on the way.
  ASSERT_TRUE(write_text(root, "f", "x", false).ok);
  EXPECT_EQ(slurp(deep / "f"), "x");
}

TEST_F(OutputFileTest, ChildFoldersAreCreatedButLinksAndFilesAreNotEntered) {
  // The link leads to a real folder, so following it would succeed; the refusal below has to come
  // from O_NOFOLLOW.
  fs::create_directory(dir_ / "outside");
  fs::create_directory(dir_ / "out");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "out" / "link");
  spit(dir_ / "out" / "file", "data");
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root((dir_ / "out").string(), root).ok);

  OutputDirectory sub;
  ASSERT_TRUE(root.open_child("new", sub).ok);
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "new"));
  OutputDirectory again;
  EXPECT_TRUE(root.open_child("new", again).ok) << "an existing folder is entered";

  OutputDirectory through_link;
  IoStatus st = root.open_child("link", through_link);
  EXPECT_FALSE(st.ok);
  // open_child looks for a link before it considers ENOTDIR, so a link gets its own message
  // whichever error the system gave.
  EXPECT_NE(st.message.find("symbolic link"), std::string::npos) << st.message;
  // The out parameter is assigned on success alone, so a refused open leaves the handle closed.
  EXPECT_FALSE(through_link.is_open());

  OutputDirectory into_file;
  st = root.open_child("file", into_file);
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("not a folder"), std::string::npos) << st.message;
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

TEST_F(OutputFileTest, ExistingEntriesAreKeptUnlessReplacingAndLinksAreNeverWrittenThrough) {
  spit(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  spit(dir_ / "plain", "old");
  fs::create_hard_link(dir_ / "plain", dir_ / "hardlink");
  fs::create_directory(dir_ / "folder");
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(dir_.string(), root).ok);

  // Without replace, nothing existing is touched.
  for (const char* name : {"link", "plain", "folder"}) {
    IoStatus st = write_text(root, name, "new", false);
    EXPECT_FALSE(st.ok) << name;
    // A folder gets a different message from the other two; "exists" is the word they share.
    EXPECT_NE(st.message.find("exists"), std::string::npos) << st.message;
  }
  EXPECT_EQ(slurp(dir_ / "victim"), "precious");
  EXPECT_EQ(slurp(dir_ / "plain"), "old");

  // With replace: the link itself is replaced by a file, its target keeps
  // its bytes; a hard-linked file is replaced, not rewritten in place.
  ASSERT_TRUE(write_text(root, "link", "new", true).ok);
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(slurp(dir_ / "link"), "new");
  EXPECT_EQ(slurp(dir_ / "victim"), "precious");
  ASSERT_TRUE(write_text(root, "plain", "new", true).ok);
  EXPECT_EQ(slurp(dir_ / "plain"), "new");
  // The rename points the name "plain" at a new file, while the other hard link still holds the
  // old one with its bytes.
  EXPECT_EQ(slurp(dir_ / "hardlink"), "old");
  // A folder is never replaced.
  EXPECT_FALSE(write_text(root, "folder", "new", true).ok);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

// A replacement is written beside the old file, which stays as it was until
// finish() renames the new one over it; discarding it leaves the old file
// and nothing else.
TEST_F(OutputFileTest, AReplacementTakesTheNameOnlyWhenFinished) {
  spit(dir_ / "f", "old");
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(dir_.string(), root).ok);
  // Directory order is unspecified, hence the sort; it also puts the temporary name first, since
  // '.' sorts before 'f'.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& de : fs::directory_iterator(dir_)) out.push_back(de.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The order matters: the discarding pass comes first and leaves "old" in place, which the
  // finishing pass expects to find.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "finished" : "discarded");
    OutputFile f;
    ASSERT_TRUE(f.create(root, "f", true).ok);
    EXPECT_TRUE(f.replacing());
    ASSERT_TRUE(f.write(reinterpret_cast<const std::uint8_t*>("new"), 3).ok);
    std::vector<std::string> during = names();
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".f.", 0), 0u) << during[0];
    // Readable before finish because write hands the bytes straight to the system, with no buffer
    // of its own.
    EXPECT_EQ(slurp(dir_ / during[0]), "new");
    EXPECT_EQ(slurp(dir_ / "f"), "old");
    if (keep) {
      ASSERT_TRUE(f.finish(-1, 1000000000).ok);
      EXPECT_EQ(slurp(dir_ / "f"), "new");
    } else {
      f.discard();
      EXPECT_EQ(slurp(dir_ / "f"), "old");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
}

// What is at the name when the replacement is finished decides, as at its
// start: a folder put there meanwhile is not replaced (and the new file
// goes), a symbolic link is replaced as a name, its target untouched.
TEST_F(OutputFileTest, AReplacementFinishesOverWhatIsThereThenWithoutFollowingIt) {
  spit(dir_ / "victim", "precious");
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(dir_.string(), root).ok);
  for (const char* name : {"folder", "link"}) {
    SCOPED_TRACE(name);
    spit(dir_ / name, "old");
    OutputFile f;
    ASSERT_TRUE(f.create(root, name, true).ok);
    ASSERT_TRUE(f.write(reinterpret_cast<const std::uint8_t*>("new"), 3).ok);
    // Stands in for another program changing the name between create and finish.
    fs::remove(dir_ / name);
    if (std::string(name) == "folder") {
      fs::create_directory(dir_ / name);
      // Renaming a file over a folder fails, and the temporary file is then unlinked; the loop at
      // the end checks that none remains.
      IoStatus st = f.finish(-1, 1000000000);
      EXPECT_FALSE(st.ok);
      EXPECT_NE(st.message.find("folder"), std::string::npos) << st.message;
      EXPECT_TRUE(fs::is_directory(dir_ / name));
    } else {
      fs::create_symlink(dir_ / "victim", dir_ / name);
      ASSERT_TRUE(f.finish(-1, 1000000000).ok);
      EXPECT_FALSE(fs::is_symlink(dir_ / name));
      EXPECT_EQ(slurp(dir_ / name), "new");
    }
  }
  EXPECT_EQ(slurp(dir_ / "victim"), "precious");
  std::size_t count = 0;
  for (auto& de : fs::directory_iterator(dir_)) {
    EXPECT_NE(de.path().filename().string()[0], '.') << "left behind: " << de.path();
    ++count;
  }
  // The three are victim, folder and link.
  EXPECT_EQ(count, 3u);
}

TEST_F(OutputFileTest, FinishSetsPermissionsWithoutSpecialBitsAndTheTime) {
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(dir_.string(), root).ok);
  struct Case {
    int mode;
    unsigned expected;
  };
  // The mode is masked with 0777, so 06640 loses setuid and setgid and becomes 0640. fchmod
  // ignores the umask, so the results do not depend on the environment.
  const Case cases[] = {{04755, 0755}, {02755, 0755}, {01777, 0777}, {06640, 0640}, {0600, 0600}};
  int i = 0;
  for (const Case& c : cases) {
    std::string name = "f" + std::to_string(i++);
    OutputFile f;
    ASSERT_TRUE(f.create(root, name, false).ok);
    ASSERT_TRUE(f.write(reinterpret_cast<const std::uint8_t*>("x"), 1).ok);
    ASSERT_TRUE(f.finish(c.mode, 315532800).ok);  // 1980-01-01 00:00 UTC
    struct stat st;
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in view, so one that slipped through
    // would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.mode;
    EXPECT_EQ(st.st_mtime, 315532800);
  }
}

TEST_F(OutputFileTest, DiscardAndDestructionRemoveThePartialFile) {
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(dir_.string(), root).ok);
  {
    OutputFile f;
    ASSERT_TRUE(f.create(root, "partial", false).ok);
    ASSERT_TRUE(f.write(reinterpret_cast<const std::uint8_t*>("abc"), 3).ok);
    EXPECT_TRUE(fs::exists(dir_ / "partial"));
    f.discard();
    EXPECT_FALSE(fs::exists(dir_ / "partial"));
  }
  {
    OutputFile f;
    ASSERT_TRUE(f.create(root, "dropped", false).ok);
  }
  // No discard was called here: the destructor did it.
  EXPECT_FALSE(fs::exists(dir_ / "dropped"));
}

// An interrupted extraction leaves no partial file: the signal removes it
// and the program still dies of that signal. Each signal in a child.
TEST_F(OutputFileTest, ATerminatingSignalRemovesThePartialFile) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    std::string name = "partial" + std::to_string(sig);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const struct rlimit no_core = {0, 0};  // SIGQUIT would dump core
      setrlimit(RLIMIT_CORE, &no_core);
      remove_partial_output_on_signals();
      OutputDirectory root;
      if (!OutputDirectory::open_root(dir_.string(), root).ok) _exit(11);
      // The first child creates this name directly; later ones find it there and go through a
      // temporary file and a rename, so both ways of finishing are shown to leave nothing for the
      // handler to remove.
      OutputFile done;
      if (!done.create(root, "finished", true).ok) _exit(12);
      if (!done.finish(-1, 0).ok) _exit(13);
      OutputFile f;
      if (!f.create(root, name, false).ok) _exit(14);
      if (!f.write(reinterpret_cast<const std::uint8_t*>("half"), 4).ok) _exit(15);
      // The handler unlinks the file, restores the default action and raises the signal again.
      // That second signal stays blocked until the handler returns, then ends the child, so the
      // next line is reached only if the signal did not kill it.
      raise(sig);
      _exit(16);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(dir_ / name)) << "partial file left by signal " << sig;
    EXPECT_TRUE(fs::exists(dir_ / "finished")) << "a finished file is not partial";
  }
}

// A file size limit makes write() fail the way a full disk does. Run in a
// child so the limit does not reach the other tests.
TEST_F(OutputFileTest, AWriteThatDoesNotFitIsReportedWithTheSystemReason) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal would kill the child at the limit; ignored, it lets write fail with
    // EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
    OutputDirectory root;
    if (!OutputDirectory::open_root(dir_.string(), root).ok) _exit(11);
    OutputFile f;
    if (!f.create(root, "big", false).ok) _exit(12);
    std::string block(10000, 'z');
    // The first system write can store 4096 of the 10000 bytes and returns a short count; the loop
    // tries again with the remaining 5904 and gets the error.
    IoStatus st = f.write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    if (st.ok) _exit(13);
    if (st.message.find("big") == std::string::npos) _exit(14);
    if (st.message.find("too large") == std::string::npos) _exit(15);  // EFBIG's text
    // Called explicitly because _exit runs no destructors.
    f.discard();
    _exit(fs::exists(dir_ / "big") ? 16 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ziplib
