// veldor in a folder that others can write: what they plant at the listing
// file's name is removed (the name, never what it leads to), never written
// through and never waited on; and the words of the command line, however
// they were made, reach the lister as words and never run as commands.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "veldor/tests/end_to_end_fixture.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {
namespace {

// veldor runs in `shared`, which everyone may write; the files it must
// never touch lie in `outside`, beside it.
class HostileFolder : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    chmod(dir.path().c_str(), 0755);  // others may pass through to `shared`
    mkdir(shared().c_str(), 0777);
    chmod(shared().c_str(), 0777);
    mkdir((dir / "outside").c_str(), 0755);
    write_file(outside("rcfile"), "rc\n", 0644);
    listing(section("A.ZIP", "Stored"));
    std::vector<std::string> probe = as_nobody;
    probe.push_back("/bin/true");
    by_nobody_ = can_run(probe);
  }

  std::string work() const override { return shared(); }
  std::string shared() const { return dir / "shared"; }
  std::string outside(const std::string& name) const { return dir / ("outside/" + name); }

  // Runs `script` in the shared folder as a second user (uid 65534) when
  // setpriv can drop to it, else as the test itself.
  void plant(const std::string& script) {
    std::vector<std::string> argv = by_nobody_ ? as_nobody : std::vector<std::string>{};
    argv.insert(argv.end(), {"/bin/sh", "-c", script});
    ProcessOptions o;
    o.cwd = shared();
    o.env = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(run_process(argv, o).exit_code, 0) << script;
  }

  // A run that ends as if nothing had been planted.
  void expect_normal_run(const ProcessResult& r, const std::string& what) {
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
    EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) +
                         "\r\n 1 Files need to be recompressed\r\nA\r\nrezip ran\n")
        << what;
    EXPECT_EQ(log("pkunzip.log"), "<-v><*>\n") << what;
    EXPECT_FALSE(file_exists(shared() + "/123.123")) << what;
  }

  void expect_outside_untouched(const std::string& what) {
    EXPECT_EQ(read_file(outside("rcfile")), "rc\n") << what << ": written through";
    EXPECT_FALSE(file_exists(outside("new"))) << what << ": a file was made outside";
  }

  void reset() {
    for (const char* name :
         {"pkunzip.log", "rezip.log", "comspec.log", "before-pkunzip.sh", "after-pkunzip.sh"})
      unlink((dir / name).c_str());
    unlink((shared() + "/123.123").c_str());
  }

  bool by_nobody_ = false;
};

TEST_F(HostileFolder, WhatStandsAtTheListingNameIsRemovedNeverFollowed) {
  struct Case {
    const char* what;
    const char* plant;
  } cases[] = {
      {"a link to a file outside", "ln -s ../outside/rcfile 123.123"},
      {"a dangling link to outside", "ln -s ../outside/new 123.123"},
      {"a FIFO", "mkfifo 123.123"},
      {"an empty file", ": > 123.123"},
  };
  // In a plain shared folder and in a sticky one (where the system itself
  // may refuse to follow another user's link).
  for (mode_t mode : {0777, 01777}) {
    chmod(shared().c_str(), mode);
    for (const Case& c : cases) {
      reset();
      plant(c.plant);
      // A FIFO left in place would block the redirection for good: the
      // deadline of run_process ends such a run, and timed_out says so.
      ProcessResult r = veldor({"*"});
      std::string what = std::string(c.what) + (mode & 01000 ? " (sticky)" : "");
      expect_normal_run(r, what);
      expect_outside_untouched(what);
    }
  }
}

TEST_F(HostileFolder, AnotherUsersLinkInAStickyFolderEndsTheRun) {
  // The user (uid 65534) runs veldor in a sticky shared folder where
  // someone else has put a link to the user's own file. The sticky bit
  // keeps the user from removing it; veldor stops rather than follow it.
  std::vector<std::string> probe = as_nobody;
  probe.push_back(veldor_binary());
  if (!can_run(probe)) GTEST_SKIP() << "setpriv cannot drop to uid 65534 here";
  chmod(shared().c_str(), 01777);
  std::string own = dir / "outside/own";
  write_file(own, "the user's own\n", 0644);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink(own.c_str(), (shared() + "/123.123").c_str()), 0);
  ProcessOptions o;
  o.cwd = shared();
  o.env = env(false);
  std::vector<std::string> argv = as_nobody;
  argv.insert(argv.end(), {veldor_binary(), "*"});
  ProcessResult r = run_process(argv, o);
  EXPECT_EQ(r.exit_code, 75) << r.out << r.err;
  std::string head = banner + working;
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(IsReport(r.out.substr(head.size()), "Path/File access error", "0001"));
  EXPECT_EQ(read_file(own), "the user's own\n");
}

TEST_F(HostileFolder, AHardLinkIsUnlinkedNotWrittenThrough) {
  // An empty file elsewhere, hard-linked in: the name in the shared folder
  // goes, the file keeps its other name and stays empty.
  write_file(outside("other"), "", 0644);
  ASSERT_EQ(link(outside("other").c_str(), (shared() + "/123.123").c_str()), 0);
  expect_normal_run(veldor({"*"}), "a hard link");
  EXPECT_EQ(read_file(outside("other")), "");
  struct stat st;
  ASSERT_EQ(stat(outside("other").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "only the name in the shared folder went";
}

TEST_F(HostileFolder, AFileThatHoldsSomethingIsKeptAndEndsTheRunWith58) {
  // Whoever put it there, and whatever it holds (a listing an earlier run
  // left, somebody's notes, another name of a file elsewhere), a file with
  // data at the listing's name is never overwritten or removed: the run
  // ends with "File already exists" before the lister runs.
  write_file(outside("other"), "other\n", 0644);
  struct Case {
    const char* what;
    const char* plant;
    const char* contents;
  } cases[] = {
      {"a stale listing", "printf 'Searching ZIP: STALE.ZIP\\r\\n-\\r\\n' > 123.123",
       "Searching ZIP: STALE.ZIP\r\n-\r\n"},
      {"the user's notes", "printf 'call the bank\\n' > 123.123", "call the bank\n"},
      {"one byte", "printf x > 123.123", "x"},
      // Made by the test itself: the system lets only the owner of a file
      // link it where others can write.
      {"a hard link to a file with data", nullptr, "other\n"},
  };
  for (const Case& c : cases) {
    reset();
    if (c.plant)
      plant(c.plant);
    else
      ASSERT_EQ(link(outside("other").c_str(), (shared() + "/123.123").c_str()), 0);
    ProcessResult r = veldor({"*"});
    EXPECT_EQ(r.exit_code, 58) << c.what << ": " << r.out << r.err;
    const std::string head = banner + working;
    ASSERT_EQ(r.out.substr(0, head.size()), head) << c.what;
    EXPECT_TRUE(IsReport(r.out.substr(head.size()), "File already exists", "0001")) << c.what;
    EXPECT_FALSE(file_exists(dir / "pkunzip.log")) << c.what << ": the lister ran";
    EXPECT_EQ(read_file(shared() + "/123.123"), c.contents) << c.what;
  }
  EXPECT_EQ(read_file(outside("other")), "other\n");
}

// Puts a Unix socket at `path`.
void make_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(HostileFolder, ASocketOrADeviceEndsTheRunWithError75AndStays) {
  std::string path = shared() + "/123.123";
  for (bool device : {false, true}) {
    reset();
    if (device) {
      // The null device's numbers: writing to it would lose the listing.
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::printf("mknod refused here: the device case is left out\n");
        continue;
      }
    } else {
      make_socket(path);
    }
    ProcessResult r = veldor({"*"});
    EXPECT_EQ(r.exit_code, 75) << device;
    std::string head = banner + working;
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_TRUE(IsReport(r.out.substr(head.size()), "Path/File access error", "0001")) << device;
    EXPECT_FALSE(file_exists(dir / "comspec.log")) << "nothing is started";
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(device ? S_ISCHR(st.st_mode) : S_ISSOCK(st.st_mode)) << "left as it is";
  }
}

TEST_F(HostileFolder, AFolderAtTheNameGivesTheOpenError) {
  ASSERT_EQ(mkdir((shared() + "/123.123").c_str(), 0755), 0);
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 75);
  std::string head = banner + working + reading;
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(IsReport(r.out.substr(head.size()), "Path/File access error", "0002"));
  EXPECT_FALSE(file_exists(dir / "pkunzip.log")) << "the redirection failed: no lister ran";
}

TEST_F(HostileFolder, ALinkAppearingBeforeTheRedirectionIsNeverWrittenThrough) {
  // The interpreter's wrapper plants the link after veldor's check and
  // before the shell carries out the redirection, which then fails: no
  // lister runs, no file is made, nothing is written outside.
  struct Case {
    const char* what;
    const char* before;
    const char* after;
    int code;
    const char* message;
  } cases[] = {
      {"a link to a file outside, left there", "ln -s ../outside/rcfile 123.123", "", 75,
       "Path/File access error"},
      {"a dangling link to outside, left there", "ln -s ../outside/new 123.123", "", 53,
       "File not found"},
      {"a link taken away again", "ln -s ../outside/rcfile 123.123", "rm 123.123", 53,
       "File not found"},
  };
  for (const Case& c : cases) {
    reset();
    hook("before-pkunzip.sh", c.before + std::string("\n"));
    hook("after-pkunzip.sh", c.after + std::string("\n"));
    ProcessResult r = veldor({"*"});
    EXPECT_EQ(r.exit_code, c.code) << c.what;
    std::string head = banner + working + reading;
    ASSERT_EQ(r.out.substr(0, head.size()), head) << c.what;
    EXPECT_TRUE(IsReport(r.out.substr(head.size()), c.message, "0002")) << c.what;
    EXPECT_FALSE(file_exists(dir / "pkunzip.log")) << c.what << ": the lister ran";
    expect_outside_untouched(c.what);
  }
}

TEST_F(HostileFolder, AFolderTheUserCannotWrite) {
  // veldor as uid 65534 in `outside`, which only root may write. Without a
  // listing there the redirection fails and the open finds no file; an
  // empty file there cannot be removed, so it is neither read nor changed;
  // one that holds something is kept as always.
  std::vector<std::string> probe = as_nobody;
  probe.push_back(veldor_binary());
  if (!can_run(probe)) GTEST_SKIP() << "setpriv cannot drop to uid 65534 here";
  struct Case {
    const char* what;
    bool empty_file;
    int code;
    std::string head;
    const char* message;
    const char* module;
  } cases[] = {
      {"no listing there", false, 53, banner + working + reading, "File not found", "0002"},
      {"an empty file there", true, 75, banner + working, "Path/File access error", "0001"},
  };
  for (const Case& c : cases) {
    unlink(outside("123.123").c_str());
    if (c.empty_file) write_file(outside("123.123"), "", 0666);
    ProcessOptions o;
    o.cwd = dir / "outside";
    o.env = env(false);
    std::vector<std::string> argv = as_nobody;
    argv.insert(argv.end(), {veldor_binary(), "*"});
    ProcessResult r = run_process(argv, o);
    EXPECT_EQ(r.exit_code, c.code) << c.what << ": " << r.out << r.err;
    ASSERT_EQ(r.out.substr(0, c.head.size()), c.head) << c.what;
    EXPECT_TRUE(IsReport(r.out.substr(c.head.size()), c.message, c.module)) << c.what;
    EXPECT_EQ(read_file(outside("123.123")), "") << c.what;
    EXPECT_EQ(file_exists(outside("123.123")), c.empty_file) << c.what;
  }
}

// A script named B in the shared folder: `$0 B` in a line would run it.
const char* pwn_script = "#!/bin/sh\ntouch \"$VELDOR_TEST_DIR/PWNED\"\n";

TEST_F(HostileFolder, TheTailsWordsReachTheListerAndNothingElseRuns) {
  write_file(shared() + "/B", pwn_script, 0755);
  listing("");  // the lister's own line is the one to look at
  struct Case {
    std::vector<std::string> args;
    std::string line;        // the interpreter's command line
    std::string lister_got;  // the lister's arguments
  } cases[] = {
      {{"a;b", "c"}, "pkunzip -v 'A;B' C >123.123", "<-v><A;B><C>"},
      {{";$0 B;"}, "pkunzip -v ';$0' 'B;' >123.123", "<-v><;$0><B;>"},
      {{"`$0 B`"}, "pkunzip -v '`$0' 'B`' >123.123", "<-v><`$0><B`>"},
      {{"$($0 B)"}, "pkunzip -v '$($0' 'B)' >123.123", "<-v><$($0><B)>"},
      {{"x\n$0 B"}, "pkunzip -v 'X\n$0' B >123.123", "<-v><X\n$0><B>"},
      {{"|$0", "B"}, "pkunzip -v '|$0' B >123.123", "<-v><|$0><B>"},
      {{"&&", "$0", "B"}, "pkunzip -v '&&' '$0' B >123.123", "<-v><&&><$0><B>"},
      {{">OUT", "<B"}, "pkunzip -v '>OUT' '<B' >123.123", "<-v><>OUT><<B>"},
      {{"it's", "~"}, "pkunzip -v 'IT'\\''S' '~' >123.123", "<-v><IT'S><~>"},
  };
  for (const Case& c : cases) {
    reset();
    ProcessResult r = veldor(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.line << ": " << r.err;
    EXPECT_EQ(log("comspec.log"), "<-C><-o><noglob><-c><" + c.line + ">\n");
    EXPECT_EQ(log("pkunzip.log"), c.lister_got + "\n") << c.line;
  }
  EXPECT_FALSE(file_exists(dir / "PWNED")) << "a word of the tail ran a command";
  EXPECT_FALSE(file_exists(shared() + "/OUT")) << "a word of the tail redirected";
}

TEST_F(HostileFolder, AnUnquotedGlobExpandedByTheUsersShellRunsNothing) {
  write_file(shared() + "/B", pwn_script, 0755);
  listing("");
  write_file(shared() + "/;$0 B;.zip", "");
  // The user typed `veldor *`: their shell expands it before veldor starts.
  ProcessOptions o;
  o.cwd = shared();
  o.env = env();
  ProcessResult r = run_process({"/bin/sh", "-c", "exec \"$0\" *", veldor_binary()}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(log("comspec.log"), "<-C><-o><noglob><-c><pkunzip -v ';$0' 'B;.ZIP' B >123.123>\n");
  EXPECT_EQ(log("pkunzip.log"), "<-v><;$0><B;.ZIP><B>\n");
  EXPECT_FALSE(file_exists(dir / "PWNED")) << "a name on disk ran a command";
}

TEST_F(HostileFolder, TheLimitJudgesTheTailBeforeQuoting) {
  // 104 characters with a semicolon run, quoted to more than 124 for the
  // interpreter; 105 end with error 5 as they always have.
  std::string word = std::string(103, 'X') + ";";
  ProcessResult ok = veldor({word});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(log("pkunzip.log"), "<-v><" + word + ">\n");

  reset();
  ProcessResult bad = veldor({"X" + word});
  EXPECT_EQ(bad.exit_code, 5);
  ASSERT_EQ(bad.out.substr(0, banner.size() + working.size()), banner + working);
  EXPECT_TRUE(
      IsReport(bad.out.substr(banner.size() + working.size()), "Illegal function call", "0001"));
  EXPECT_FALSE(file_exists(dir / "comspec.log")) << "nothing is started";
}

}  // namespace
}  // namespace veldor::testing
