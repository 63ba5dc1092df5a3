// pkunzip's command line as users meet it: picking members with -i and -x,
// extracting without folders (-j), quiet runs (-q), the summary over several
// archives, names that match nothing, and archives without an extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// Every path below `root`, relative to it, sorted; links are listed, not
// entered.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The members named on the "  testing: NAME   OK" lines, in order.
std::vector<std::string> tested(const std::string& out) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while ((pos = out.find("  testing: ", pos)) != std::string::npos) {
    pos += 11;
    names.push_back(out.substr(pos, out.find("   ", pos) - pos));
  }
  return names;
}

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
    EXPECT_EQ(t.exit_code, nothing ? 1 : 0) << t.out << t.err;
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
    EXPECT_EQ(cat.exit_code, nothing ? 1 : 0) << cat.err;

    fs::path out = tmp.path() / "out";
    fs::remove_all(out);
    args[0] = "-d";
    args.insert(args.begin() + 1, out.string());
    RunResult x = pkunzip(args, tmp.path());
    EXPECT_EQ(x.exit_code, nothing ? 1 : 0) << x.out << x.err;
    for (const CraftedMember& m : kDocs) {
      if (m.name.back() == '/') continue;
      std::string path = m.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      bool picked = std::find(c.members.begin(), c.members.end(), m.name) != c.members.end();
      EXPECT_EQ(fs::exists(out / path), picked) << path;
    }
  }
}

// -j: every file lands in the folder itself under the last part of its name.
// The whole name is checked first, links and FIFOs already there are never
// written through (nor opened, which would hang), a second member of the same
// name does not replace the first without -o, and nothing outside the
// folder changes.
TEST(CommandLine, MinusJExtractsWithoutFoldersAndStaysSafe) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "outside");
  write_file(tmp.path() / "outside" / "target", "precious");
  fs::create_directories(tmp.path() / "out");
  fs::create_symlink("../outside/target", tmp.path() / "out" / "planted");
  ASSERT_EQ(mkfifo((tmp.path() / "out" / "pipe").c_str(), 0644), 0);
  std::string absolute = (tmp.path() / "outside" / "abs").string();
  write_crafted_zip(tmp.path() / "FLAT.ZIP", {
                                                 {"deep/er/one.txt", "one"},
                                                 {"folder/", ""},
                                                 {"other/one.txt", "second one"},
                                                 {"a/../../escape", "evil"},
                                                 {"..\\escape2", "evil"},
                                                 {absolute, "evil"},
                                                 {"C:\\dos\\drive", "evil"},
                                                 {"x/planted", "through the link"},
                                                 {"y/pipe", "not into the FIFO"},
                                                 {"z/made-as-fifo", "plain", 010644},
                                                 {"link/member", "/etc/passwd", 0120777},
                                                 {"win\\style\\two.txt", "two"},
                                                 {"sub/..", "evil"},
                                             });
  RunResult r = pkunzip({"-j", "-d", "out", "FLAT.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::vector<std::string> expected = {"made-as-fifo", "one.txt", "pipe",
                                             "planted -> ../outside/target", "two.txt"};
  EXPECT_EQ(tree(tmp.path() / "out"), expected) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "out" / "one.txt"), "one");
  EXPECT_TRUE(fs::is_fifo(tmp.path() / "out" / "pipe"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out" / "made-as-fifo"));
  EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));
  EXPECT_FALSE(fs::exists(tmp.path() / "escape2"));
  for (const char* said :
       {"other/one.txt: skipped: another member was extracted as one.txt in this run",
        "'..' component", "absolute path", "drive letter", "planted: skipped: exists",
        "member: skipped: symbolic link", "pipe: skipped: exists"}) {
    EXPECT_TRUE(contains(r.err, said)) << said << " not in:\n" << r.err;
  }
  // With -o the later member replaces the earlier one, and the planted link
  // itself (never its target).
  r = pkunzip({"-j", "-o", "-d", "out", "FLAT.ZIP"}, tmp.path());
  EXPECT_EQ(read_file(tmp.path() / "out" / "one.txt"), "second one");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "out" / "planted"));
  EXPECT_EQ(read_file(tmp.path() / "out" / "planted"), "through the link");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out" / "pipe"));
  EXPECT_EQ(read_file(tmp.path() / "out" / "pipe"), "not into the FIFO");
  EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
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
  EXPECT_EQ(quiet.exit_code, 1);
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
    EXPECT_EQ(r.exit_code, 2) << option;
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
       1,
       "text",
       "pkunzip: no archive matches apache.txt (use -i apache.txt to pick members of an "
       "archive)\n"},
      {{"-t", "deflate", "*.txt"},
       1,
       "OK",
       "pkunzip: no archive matches *.txt (use -i '*.txt' to pick members of an archive)\n"},
      {{"-t", "nothing.zip"}, 1, "", "pkunzip: no archive matches nothing.zip\n"},
      {{"-t", "apache.txt"}, 1, "", "pkunzip: no archive matches apache.txt\n"},
      {{"-t", "deflate", "missing.zip"}, 1, "OK", "pkunzip: no archive matches missing.zip\n"},
      {{"-t", "test_sfx"}, 0, "  testing: inside   OK", ""},
      {{"-c", "both"}, 0, "right one", ""},
      {{"-t", "folder"}, 1, "", "pkunzip: no archive matches folder.ZIP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    RunResult r = pkunzip(c.args, tmp.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.out_part)) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace pkunzip_test
