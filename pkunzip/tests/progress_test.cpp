// pkunzip's progress line on a terminal (script(1) gives it a
// pseudo-terminal): it moves while one large member is tested or
// extracted, and is wiped before the member's line; it never shows with -c
// or -q, nor on a pipe. PKUNZIP_PROGRESS_INTERVAL_MS=0 redraws it at every
// buffer decoded and the delay is set to nothing, so that what the test
// sees does not hang on the machine's speed.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

const char kSettings[] = "PKUNZIP_PROGRESS_DELAY_MS=0 PKUNZIP_PROGRESS_INTERVAL_MS=0 ";

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What the terminal showed of `pkunzip ARGS` run in `cwd`, with the
// environment entries `env` ("NAME=VALUE ...") besides kSettings.
std::string on_terminal(const std::string& args, const fs::path& cwd, const std::string& env = "") {
  RunResult r =
      run({"script", "-qec", kSettings + env + quoted(pkunzip_binary()) + " " + args, "/dev/null"},
          cwd);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return r.out;
}

std::set<unsigned> percentages(const std::string& terminal) {
  std::set<unsigned> shown;
  static const std::regex line("big\\.zip: ([0-9]+)%");
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), line);
       it != std::sregex_iterator(); ++it)
    shown.insert(std::stoul((*it)[1]));
  return shown;
}

class PkunzipProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    PKUNZIP_REQUIRE("script");
    PKUNZIP_REQUIRE("zip");
    // Text of 8 MB, deflated: a decoder's output comes a window at a time.
    std::string text;
    for (unsigned i = 0; text.size() < 8'000'000; ++i)
      text += "line " + std::to_string(i * 7919u % 100003u) + " of the big file\n";
    write_file(tmp_.path() / "big.txt", text);
    write_file(tmp_.path() / "small.txt", "small\n");
    RunResult z = run({"zip", "-q", "big.zip", "small.txt", "big.txt"}, tmp_.path());
    ASSERT_EQ(z.exit_code, 0) << z.err;
    fs::remove(tmp_.path() / "big.txt");
  }
  TempDir tmp_;
};

TEST_F(PkunzipProgress, MovesWhileAMemberIsTestedOrExtractedAndIsWipedBeforeItsLine) {
  // -t on one thread and on several (the members decoded at once).
  const struct {
    std::string env, args;
  } cases[] = {
      {"PKUNZIP_THREADS=1 ", "-t big.zip"},
      {"PKUNZIP_THREADS=4 ", "-t big.zip"},
      {"", "-d out big.zip"},
  };
  for (const auto& [env, args] : cases) {
    SCOPED_TRACE(env + args);
    const std::string shown = on_terminal(args, tmp_.path(), env);
    EXPECT_GE(percentages(shown).size(), 10u) << shown;
    const std::size_t line =
        shown.find(std::string(args[1] == 't' ? "testing" : "extracting") + ": big.txt");
    ASSERT_NE(line, std::string::npos) << shown;
    EXPECT_LT(shown.rfind('%', line), line);
    // The line is wiped (spaces, then the start of the line) before.
    EXPECT_EQ(shown.substr(shown.rfind('\r', line - 3) - 1, 1), " ") << shown;
  }
  EXPECT_TRUE(fs::exists(tmp_.path() / "out" / "big.txt"));
}

TEST_F(PkunzipProgress, NeverWithCOrQNorOnAPipe) {
  for (const char* args : {"-c big.zip > /dev/null", "-q -t big.zip", "-q -o -d out big.zip"}) {
    SCOPED_TRACE(args);
    const std::string shown = on_terminal(args, tmp_.path());
    EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
  }
  RunResult r = run({"sh", "-c", std::string(kSettings) + quoted(pkunzip_binary()) + " -t big.zip"},
                    tmp_.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('%'), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pkunzip_test
