/*
 * Drives the pass through FakePlatform and checks what it leaves behind: exit code, printed text,
 * command lines in order, and whether the listing survives. Six cases share a helper that plants
 * the listing, can make one run fail and copies the results out. The other two, with scripted
 * command ends or with no listing, set up the platform themselves.
 */
#include "veldor/driver/recompression_pass.h"

#include <gtest/gtest.h>

#include "veldor/driver/listing_scanner.h"
#include "veldor/services/runtime.h"
#include "veldor/tests/test_support.h"

namespace veldor {
namespace {

using testing::exit_code_of;
using testing::FakePlatform;

struct Pass {
  int code;
  std::string output;
  std::vector<std::string> lines;  // the command lines run
  bool listing_left;
};

Pass run_pass(const std::vector<std::string>& names, int fail_at_run = -1) {
  FakePlatform p;
  // The pass deletes this name at its end; without the entry the delete would end the run with
  // error 53.
  p.files["123.123"] = "";
  // The fake records a run before calling this, so size minus one is the current run's index, and
  // the default -1 never matches. A nonzero result means the interpreter itself did not start,
  // unlike a rezip that failed.
  p.on_run = [&](const std::string&, const std::string&) {
    return static_cast<int>(p.runs.size()) - 1 == fail_at_run ? 5 : 0;
  };
  Runtime rt(p);
  ScannerState state;
  state.candidates = names;
  Pass r;
  r.code = exit_code_of([&] { recompression_pass(rt, state); });
  r.output = p.output;
  for (auto& run : p.runs) r.lines.push_back(run.second);
  r.listing_left = p.files.count("123.123") == 1;
  return r;
}

TEST(RecompressionPass, TwoCandidatesInOrder) {
  Pass r = run_pass({"TEST", "OLD"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\r\n 2 Files need to be recompressed\r\nTEST\r\nOLD\r\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"rezip TEST*", "rezip OLD*"}));
  EXPECT_FALSE(r.listing_left);
}

TEST(RecompressionPass, NoCandidates) {
  Pass r = run_pass({});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\r\n 0 Files need to be recompressed\r\n");
  EXPECT_TRUE(r.lines.empty());
  EXPECT_FALSE(r.listing_left);
}

// The count still covers the skipped name: 3 is printed though two commands run.
TEST(RecompressionPass, EmptyNameIsSkippedAndTheRestGoesOn) {
  Pass r = run_pass({"A", "", "C"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\r\n 3 Files need to be recompressed\r\nA\r\nC\r\n");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"rezip A*", "rezip C*"}));
  EXPECT_FALSE(r.listing_left);
}

TEST(RecompressionPass, SameNameTwiceIsProcessedTwice) {
  Pass r = run_pass({"R", "R"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"rezip R*", "rezip R*"}));
}

TEST(RecompressionPass, NamesAreQuotedForTheInterpreter) {
  Pass r = run_pass({"A B", "IT'S", "OLD/ARCH"});
  // Single quotes in sh have no escape inside them, so the one in IT'S closes the stretch, adds \'
  // and opens another.
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{"rezip 'A B'*", "rezip 'IT'\\''S'*", "rezip OLD/ARCH*"}));
  EXPECT_NE(r.output.find("\r\nA B\r\nIT'S\r\n"), std::string::npos) << "printed unquoted";
}

// Index 1 is B: the error ends the run there with code 5, so C is not started and the delete after
// the loop is not reached.
TEST(RecompressionPass, InterpreterFailureMidListLeavesTheListing) {
  Pass r = run_pass({"A", "B", "C"}, 1);
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.lines.size(), 2u);
  EXPECT_TRUE(r.listing_left);
  EXPECT_NE(r.output.find("B\r\n\r\nIllegal function call in module VELDOR   at address 0003:"),
            std::string::npos)
      << r.output;
}

TEST(RecompressionPass, ExitCodeIsOneWhenAnyRezipFails) {
  struct Case {
    const char* what;
    std::vector<CommandEnd> ends;  // one per rezip, in order
    int code;
  } cases[] = {
      {"all succeed", {CommandEnd::succeeded, CommandEnd::succeeded}, 0},
      {"the first fails", {CommandEnd::failed, CommandEnd::succeeded}, 1},
      {"the last fails", {CommandEnd::succeeded, CommandEnd::failed}, 1},
      {"rezip cannot be started", {CommandEnd::not_started, CommandEnd::not_started}, 1},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    p.files["123.123"] = "";
    p.end_of = [&](const std::string&) { return c.ends.at(p.runs.size() - 1); };
    Runtime rt(p);
    ScannerState state;
    state.candidates = {"A", "B"};
    EXPECT_EQ(exit_code_of([&] { recompression_pass(rt, state); }), c.code) << c.what;
    EXPECT_EQ(p.runs.size(), 2u) << c.what << ": a failure does not stop the pass";
    EXPECT_EQ(p.output, "\r\n 2 Files need to be recompressed\r\nA\r\nB\r\n")
        << c.what << ": the screen is the same";
    EXPECT_EQ(p.files.count("123.123"), 0u) << c.what;
  }
}

// No listing is planted, so the delete after the empty loop fails and its error number becomes the
// exit code instead of 0.
TEST(RecompressionPass, ListingGoneBeforeTheDeleteIsError53) {
  FakePlatform p;
  Runtime rt(p);
  ScannerState state;
  EXPECT_EQ(exit_code_of([&] { recompression_pass(rt, state); }), 53);
  EXPECT_NE(p.output.find("File not found"), std::string::npos);
}

}  // namespace
}  // namespace veldor
