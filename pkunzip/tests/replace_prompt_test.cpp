// pkunzip asking whether to replace a file that is there already, at the
// user's terminal (a pseudo-terminal here): each answer, a new name (also a
// hostile one), the end of input, and standard input that carries
// something else while the terminal answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"
#include "pkunzip/tests/on_terminal.h"

namespace pkunzip_test {
namespace {

constexpr const char* kAsk = "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";

std::string question(const std::string& name) { return "replace " + name + kAsk; }

class ReplacePrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "src");
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
      write_file(tmp_.path() / "src" / n, std::string("new ") + n);
    RunResult z = run({"zip", "-q", "../A.ZIP", "a.txt", "b.txt", "c.txt"}, tmp_.path() / "src");
    ASSERT_EQ(z.exit_code, 0) << z.err;
    fs::remove_all(out());
    fs::create_directories(out());
    for (const char* n : {"a.txt", "b.txt", "c.txt"})
      write_file(out() / n, std::string("old ") + n);
  }
  fs::path out() const { return tmp_.path() / "out"; }
  // What each file of out/ holds (folders left out), "name=content", in order.
  std::vector<std::string> contents() const {
    std::vector<std::string> r;
    for (const std::string& p : tree(out()))
      if (!fs::is_directory(out() / p)) r.push_back(p + "=" + read_file(out() / p));
    return r;
  }
  TempDir tmp_;
};

TEST_F(ReplacePrompt, YesAndNoAreAskedForEachFile) {
  PKUNZIP_REQUIRE("zip");
  OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path());
  ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
  t.type("y\n");
  ASSERT_TRUE(t.wait_for(question("b.txt"))) << t.output();
  t.type("n\n");
  ASSERT_TRUE(t.wait_for(question("c.txt"))) << t.output();
  t.type("Y\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(contents(),
            (std::vector<std::string>{"a.txt=new a.txt", "b.txt=old b.txt", "c.txt=new c.txt"}));
}

// A and N answer every later question too: none is asked.
TEST_F(ReplacePrompt, AllAndNoneAnswerForTheRestOfTheRun) {
  PKUNZIP_REQUIRE("zip");
  struct Case {
    const char* answer;
    std::vector<std::string> result;
  } cases[] = {
      {"A\n", {"a.txt=new a.txt", "b.txt=new b.txt", "c.txt=new c.txt"}},
      {"N\n", {"a.txt=old a.txt", "b.txt=old b.txt", "c.txt=old c.txt"}},
      // The end of input at the terminal (Ctrl-D) is a no, for every file.
      {"\x04", {"a.txt=old a.txt", "b.txt=old b.txt", "c.txt=old c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    SetUp();
    OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
    t.type(c.answer);
    EXPECT_EQ(t.finish(), 0) << t.output();
    EXPECT_FALSE(contains(t.output(), question("b.txt"))) << t.output();
    EXPECT_EQ(contents(), c.result);
  }
}

// r asks for a new name; one that exists too is asked about in turn.
TEST_F(ReplacePrompt, RenameExtractsUnderTheNewName) {
  PKUNZIP_REQUIRE("zip");
  OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path());
  ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
  t.type("r\n");
  ASSERT_TRUE(t.wait_for("new name: ")) << t.output();
  t.type("sub/renamed.txt\n");
  ASSERT_TRUE(t.wait_for(question("b.txt"))) << t.output();
  t.type("r\n");
  ASSERT_TRUE(t.wait_for("new name: ")) << t.output();
  t.type("c.txt\n");
  ASSERT_TRUE(t.wait_for(question("c.txt"))) << t.output();
  t.type("y\n");
  ASSERT_TRUE(t.wait_for(question("c.txt"))) << t.output();
  t.type("n\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(contents(), (std::vector<std::string>{"a.txt=old a.txt", "b.txt=old b.txt",
                                                  "c.txt=new b.txt", "sub/renamed.txt=new a.txt"}));
}

// A new name is checked as a member's name is: nothing lands outside DIR.
TEST_F(ReplacePrompt, AHostileNewNameIsRefused) {
  PKUNZIP_REQUIRE("zip");
  for (const char* name : {"../x", "/tmp/x", "sub/../../x", "C:\\x"}) {
    SCOPED_TRACE(name);
    SetUp();
    OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
    t.type("r\n");
    ASSERT_TRUE(t.wait_for("new name: ")) << t.output();
    t.type(std::string(name) + "\n");
    ASSERT_TRUE(t.wait_for(question("b.txt"))) << t.output();
    t.type("N\n");
    EXPECT_EQ(t.finish(), 1) << t.output();
    EXPECT_TRUE(contains(t.output(), "refused")) << t.output();
    EXPECT_EQ(contents(),
              (std::vector<std::string>{"a.txt=old a.txt", "b.txt=old b.txt", "c.txt=old c.txt"}));
    EXPECT_FALSE(fs::exists(tmp_.path() / "x"));
  }
}

// Standard input carries something else (here answers that would replace
// every file): the answer still comes from the terminal.
TEST_F(ReplacePrompt, TheAnswerComesFromTheTerminalNotStandardInput) {
  PKUNZIP_REQUIRE("zip");
  write_file(tmp_.path() / "input", "y\ny\ny\nA\n");
  OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path(), tmp_.path() / "input");
  ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
  t.type("n\n");
  ASSERT_TRUE(t.wait_for(question("b.txt"))) << t.output();
  t.type("y\n");
  ASSERT_TRUE(t.wait_for(question("c.txt"))) << t.output();
  t.type("N\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(contents(),
            (std::vector<std::string>{"a.txt=old a.txt", "b.txt=new b.txt", "c.txt=old c.txt"}));
  EXPECT_EQ(read_file(tmp_.path() / "input"), "y\ny\ny\nA\n");
}

// An answer that is none of those offered is asked again. A link, made
// after the files, is not offered a new name.
TEST_F(ReplacePrompt, OtherAnswersAreAskedAgainAndALinkIsNotRenamed) {
  PKUNZIP_REQUIRE("zip");
  fs::create_symlink("a.txt", tmp_.path() / "src" / "ln");
  RunResult z = run({"zip", "-q", "-y", "../L.ZIP", "a.txt", "ln"}, tmp_.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  write_file(out() / "ln", "old ln");
  OnTerminal t({"-d", "out", "L.ZIP"}, tmp_.path());
  ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
  t.type("x\n");
  ASSERT_TRUE(t.wait_for(question("a.txt"))) << t.output();
  t.type("y\n");
  ASSERT_TRUE(t.wait_for("replace ln? [y]es, [n]o, [A]ll, [N]one: ")) << t.output();
  t.type("r\n");
  ASSERT_TRUE(t.wait_for("replace ln? [y]es, [n]o, [A]ll, [N]one: ")) << t.output();
  t.type("y\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_FALSE(contains(t.output(), "new name")) << t.output();
  EXPECT_TRUE(fs::is_symlink(out() / "ln"));
  EXPECT_EQ(read_file(out() / "ln"), "new a.txt");
}

// A job in the background may not read the terminal (it would be stopped
// until brought to the foreground): it asks nothing and keeps what exists,
// as without a terminal.
TEST_F(ReplacePrompt, ABackgroundJobDoesNotAsk) {
  PKUNZIP_REQUIRE("zip");
  OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path(), {}, true);
  EXPECT_EQ(t.finish(), 1) << t.output();
  EXPECT_FALSE(contains(t.output(), kAsk)) << t.output();
  EXPECT_TRUE(contains(t.output(), "a.txt: skipped: exists, not overwritten (use -o)"))
      << t.output();
  EXPECT_EQ(contents(),
            (std::vector<std::string>{"a.txt=old a.txt", "b.txt=old b.txt", "c.txt=old c.txt"}));
}

}  // namespace
}  // namespace pkunzip_test
