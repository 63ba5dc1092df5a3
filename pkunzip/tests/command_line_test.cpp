// pkunzip's command line as users meet it: picking members with -i and -x,
// extracting without folders (-j), quiet runs (-q), the summary over several
// archives, names that match nothing, and archives without an extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

const std::vector<CraftedMember> kDocs = {
    {"README.TXT", "read me"},    {"docs/", ""},
    {"docs/guide.txt", "guide"},  {"docs/img/logo.png", "png"},
    {"src\\MAIN.C", "int main;"},  // a DOS zipper's separator
    {"notes.txt", "notes"},
};

TEST(CommandLine, MinusIAndMinusXPickMembersInEveryMode) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "DOCS.ZIP", kDocs);
  struct Case {
    std::vector<std::string> picks;
    std::vector<std::string> members;  // in archive order
  } cases[] = {
      {{},
       {"README.TXT", "docs/", "docs/guide.txt", "docs/img/logo.png", "src\\MAIN.C", "notes.txt"}},
      {{"-i", "*.txt"}, {"README.TXT", "docs/guide.txt", "notes.txt"}},
      {{"-i", "docs/*"}, {"docs/", "docs/guide.txt", "docs/img/logo.png"}},
      {{"-i", "docs/*", "-x", "*.png"}, {"docs/", "docs/guide.txt"}},
      {{"-x", "docs/*", "-x", "*.TXT"}, {"src\\MAIN.C"}},
      {{"-i", "src/main.?"}, {"src\\MAIN.C"}},
      {{"-i", "readme.txt", "-i", "NOTES.TXT"}, {"README.TXT", "notes.txt"}},
      {{"-i", "guide.txt"}, {}},  // the full name must match, not its last part
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.picks) what += a + " ";
    SCOPED_TRACE(what);
    const bool nothing = c.members.empty();
    std::vector<std::string> args = {"-t"};
    args.insert(args.end(), c.picks.begin(), c.picks.end());
    args.push_back("DOCS");
    RunResult t = pkunzip(args, tmp.path());
    EXPECT_EQ(t.exit_code, nothing ? 11 : 0) << t.out << t.err;
    std::vector<std::string> shown;
    for (const std::string& m : c.members) shown.push_back(m);
    EXPECT_EQ(tested(t.out), shown) << t.out;
    EXPECT_EQ(contains(t.err, "no member matches -i guide.txt"), nothing) << t.err;

    args[0] = "-c";
    RunResult cat = pkunzip(args, tmp.path());
    std::string want;
    for (const CraftedMember& m : kDocs)
      if (std::find(c.members.begin(), c.members.end(), m.name) != c.members.end()) want += m.data;
    EXPECT_EQ(cat.out, want);
    EXPECT_EQ(cat.exit_code, nothing ? 11 : 0) << cat.err;

    fs::path out = tmp.path() / "out";
    fs::remove_all(out);
    args[0] = "-d";
    args.insert(args.begin() + 1, out.string());
    RunResult x = pkunzip(args, tmp.path());
    EXPECT_EQ(x.exit_code, nothing ? 11 : 0) << x.out << x.err;
    for (const CraftedMember& m : kDocs) {
      if (m.name.back() == '/') continue;
      std::string path = m.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      bool picked = std::find(c.members.begin(), c.members.end(), m.name) != c.members.end();
      EXPECT_EQ(fs::exists(out / path), picked) << path;
    }
  }
}

// -q keeps errors and summaries only; over several archives -t and
// extraction end with a summary on standard error, while -v's standard
// output stays exactly the listing.
TEST(CommandLine, QuietRunsAndTheSummaryOverSeveralArchives) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "A.ZIP", {{"a.txt", "a"}, {"a2.txt", "a2"}});
  write_crafted_zip(tmp.path() / "B.ZIP", {{"b.txt", "b"}});
  write_file(tmp.path() / "C.ZIP", "not an archive at all");

  RunResult loud = pkunzip({"-t", "A", "B"}, tmp.path());
  EXPECT_EQ(loud.exit_code, 0) << loud.err;
  EXPECT_TRUE(contains(loud.out, "  testing: a.txt   OK")) << loud.out;
  EXPECT_EQ(loud.err, "2 archives: 2 OK, 0 with errors\n");

  RunResult quiet = pkunzip({"-t", "-q", "*"}, tmp.path());
  EXPECT_EQ(quiet.exit_code, 9);  // C.ZIP is no archive
  EXPECT_EQ(quiet.out,
            "No errors detected in A.ZIP (2 members tested)\n"
            "No errors detected in B.ZIP (1 member tested)\n");
  EXPECT_TRUE(contains(quiet.err, "pkunzip: C.ZIP: ")) << quiet.err;
  EXPECT_TRUE(contains(quiet.err, "\n3 archives: 2 OK, 1 with errors\n")) << quiet.err;

  RunResult one = pkunzip({"-t", "B"}, tmp.path());
  EXPECT_EQ(one.err, "") << "no summary for a single archive";

  RunResult x = pkunzip({"-q", "-d", "out", "A", "B"}, tmp.path());
  EXPECT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(x.out, "");
  EXPECT_EQ(x.err, "2 archives: 2 OK, 0 with errors\n");
  EXPECT_EQ(read_file(tmp.path() / "out" / "a2.txt"), "a2");

  // The listing of two archives is the two listings, one after the other.
  RunResult both = pkunzip({"-v", "A", "B"}, tmp.path());
  RunResult a = pkunzip({"-v", "A"}, tmp.path());
  RunResult b = pkunzip({"-v", "B"}, tmp.path());
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_EQ(both.out, a.out + b.out);
  EXPECT_EQ(both.err, "");
  for (const char* option : {"-q", "-j", "-i", "-x"}) {
    std::vector<std::string> args = {"-v", option};
    if (option[1] == 'i' || option[1] == 'x') args.push_back("*");
    args.push_back("A");
    RunResult r = pkunzip(args, tmp.path());
    EXPECT_EQ(r.exit_code, 10) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_TRUE(contains(r.err, std::string(option) + " cannot be used with -v")) << r.err;
  }
}

// A name that matches no archive says so; after an archive it most likely
// names a member, and the message says how to pick one. A name without an
// extension is NAME.ZIP when that exists, else the file NAME itself.
TEST(CommandLine, NamesThatMatchNothingAndArchivesWithoutAnExtension) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "deflate.zip", {{"apache.txt", "text"}});
  write_crafted_zip(tmp.path() / "test_sfx", {{"inside", "sfx"}});
  write_crafted_zip(tmp.path() / "both", {{"plain", "wrong one"}});
  write_crafted_zip(tmp.path() / "both.zip", {{"zipped", "right one"}});
  fs::create_directories(tmp.path() / "folder");

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_part;
    std::string err;  // exactly, "" for nothing
  } cases[] = {
      {{"-c", "deflate", "apache.txt"},
       9,
       "text",
       "pkunzip: no archive matches apache.txt (use -i apache.txt to pick members of an "
       "archive)\n"},
      {{"-t", "deflate", "*.txt"},
       9,
       "OK",
       "pkunzip: no archive matches *.txt (use -i '*.txt' to pick members of an archive)\n"},
      {{"-t", "nothing.zip"}, 9, "", "pkunzip: no archive matches nothing.zip\n"},
      {{"-t", "apache.txt"}, 9, "", "pkunzip: no archive matches apache.txt\n"},
      {{"-t", "deflate", "missing.zip"}, 9, "OK", "pkunzip: no archive matches missing.zip\n"},
      {{"-t", "test_sfx"}, 0, "  testing: inside   OK", ""},
      {{"-c", "both"}, 0, "right one", ""},
      {{"-t", "folder"}, 9, "", "pkunzip: no archive matches folder.ZIP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    RunResult r = pkunzip(c.args, tmp.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.out_part)) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

// Options the getopt way: clusters, a value joined or separate, "--". Each
// form does what its long form does; a word that is no options is a
// usage error (10, two lines), unless it holds a wildcard or names an
// archive that is there.
TEST(CommandLine, OptionsClusterAndTakeTheirValuesEitherWay) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "A.ZIP", {{"a.txt", "a"}, {"b.txt", "b"}});
  write_crafted_zip(tmp.path() / "-T.ZIP", {{"dash.txt", "dash"}});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;   // exactly, or "*" for anything
    std::string file;  // a file the run must have made, or ""
  } cases[] = {
      {{"-tq", "A"}, 0, "No errors detected in A.ZIP (2 members tested)\n", ""},
      {{"-qt", "A"}, 0, "No errors detected in A.ZIP (2 members tested)\n", ""},
      {{"-qdx1", "A"}, 0, "", "x1/a.txt"},
      {{"-qd", "x2", "A"}, 0, "", "x2/b.txt"},
      {{"-q", "-d", "x3", "A"}, 0, "", "x3/a.txt"},
      {{"A", "-qdx4"}, 0, "", "x4/a.txt"},
      {{"-qod", "x1", "A"}, 0, "", "x1/a.txt"},
      {{"-ci", "b.txt", "A"}, 0, "b", ""},
      {{"-cib.txt", "A"}, 0, "b", ""},
      {{"-cxa.txt", "A"}, 0, "b", ""},
      // The value is the next word, whatever it is.
      {{"-qd", "-t", "A"}, 0, "", "-t/a.txt"},
      // -- ends the options: after it, "-T" names -T.ZIP.
      {{"-tq", "--", "-T"}, 0, "No errors detected in -T.ZIP (1 member tested)\n", ""},
      // A word that is no options but names an archive, or holds a wildcard.
      {{"-tq", "-T"}, 0, "No errors detected in -T.ZIP (1 member tested)\n", ""},
      {{"-tq", "-T*"}, 0, "No errors detected in -T.ZIP (1 member tested)\n", ""},
      {{"-tk", "A"}, 10, "", ""},
      {{"-t", "--quiet", "A"}, 10, "", ""},
      {{"-t", "-", "A"}, 9, "*", ""},
      {{"-tv", "A"}, 10, "", ""},
      {{"-onu", "A"}, 10, "", ""},
      {{"-tqo", "A"}, 0, "*", ""},
      {{"-t", "-s"}, 10, "", ""},
      {{"-zq", "A"}, 10, "", ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    RunResult r = pkunzip(c.args, tmp.path());
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    if (c.out != "*") {
      EXPECT_EQ(r.out, c.out);
    }
    if (!c.file.empty()) {
      EXPECT_TRUE(fs::exists(tmp.path() / c.file)) << c.file;
    }
    if (c.status == 10) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
      EXPECT_TRUE(r.err.ends_with("\nTry 'pkunzip -h' for help.\n")) << r.err;
      EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{
                                      "-T.ZIP", "-t", "-t/a.txt", "-t/b.txt", "A.ZIP", "x1",
                                      "x1/a.txt", "x1/b.txt", "x2", "x2/a.txt", "x2/b.txt", "x3",
                                      "x3/a.txt", "x3/b.txt", "x4", "x4/a.txt", "x4/b.txt"}));
    }
  }
  // A hostile word in a message stays one line.
  RunResult r = pkunzip({"-t\x1b[2J\n", "A"}, tmp.path());
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.err, "pkunzip: unknown option -? (in -t?[2J?)\nTry 'pkunzip -h' for help.\n");
}

}  // namespace
}  // namespace pkunzip_test
