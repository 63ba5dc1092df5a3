// End-to-end runs of the real veldor binary over stand-in programs (see
// end_to_end_fixture.h): output, command lines, errors and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "veldor/tests/end_to_end_fixture.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {
namespace {

// A tail made of blanks alone counts as no tail, whether it comes as no argument, one blank
// argument or an empty one and a blank one.
TEST_F(EndToEnd, UsageWithoutATail) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"   "},
                           std::vector<std::string>{"", " "}}) {
    ProcessResult r = veldor(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner + usage);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(dir / "123.123")) << "no file is created";
    EXPECT_FALSE(file_exists(dir / "comspec.log")) << "nothing is started";
  }
  // The listing's name is fixed, so a file of that name may already be in the folder. A usage run
  // ends before the steps that would replace or delete it.
  write_file(dir / "123.123", "kept\r\n");
  EXPECT_EQ(veldor({}).exit_code, 0);
  EXPECT_EQ(read_file(dir / "123.123"), "kept\r\n") << "an existing listing file is not touched";
}

TEST_F(EndToEnd, TypicalRun) {
  listing(section("A.ZIP", "Shrunk") + section("B.ZIP", "Implode") + section("C.ZIP", "Stored"));
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) + "B" + sp(13) + "C" + sp(13) +
                       "\r\n 2 Files need to be recompressed\r\nA\r\nrezip ran\nC\r\nrezip ran\n");
  // The wrapper logs its arguments in angle brackets. -C makes the shell refuse to overwrite an
  // existing file with >, and -o noglob keeps it from expanding wildcards, so the * after each
  // archive's base name is still there when rezip gets it.
  EXPECT_EQ(log("comspec.log"),
            "<-C><-o><noglob><-c><pkunzip -v * >123.123>\n"
            "<-C><-o><noglob><-c><rezip A*>\n"
            "<-C><-o><noglob><-c><rezip C*>\n");
  EXPECT_EQ(log("pkunzip.log"), "<-v><*>\n") << "the wildcard reaches the lister as typed";
  EXPECT_EQ(log("rezip.log"), "1:<A*>\n1:<C*>\n");
  EXPECT_FALSE(file_exists(dir / "123.123"));
}

// The arguments are joined with single spaces and put in capitals. The tab stays in the command
// line but separates words there, so the lister gets a plain C. No listing is set up, so the
// redirection leaves an empty 123.123: the scan finds nothing, and the file is still deleted at
// the end.
TEST_F(EndToEnd, TailReachesTheListerInCapitals) {
  ProcessResult r = veldor({"a*.zip", "b.zip", "\tc"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log("comspec.log"), "<-C><-o><noglob><-c><pkunzip -v A*.ZIP B.ZIP \tC >123.123>\n");
  EXPECT_EQ(log("pkunzip.log"), "<-v><A*.ZIP><B.ZIP><C>\n");
  EXPECT_EQ(r.out, banner + working + reading + "\r\n 0 Files need to be recompressed\r\n");
  EXPECT_FALSE(file_exists(dir / "123.123")) << "the listing is deleted";
}

TEST_F(EndToEnd, CommandLineOf124RunsAnd125Fails) {
  // "pkunzip -v " + tail + " >123.123" is 20 characters plus the tail.
  ProcessResult ok = veldor({std::string(104, 'X')});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(log("pkunzip.log"), "<-v><" + std::string(104, 'X') + ">\n");

  // 105 characters make a line of 125, and error 5 comes before the interpreter is started. Both
  // runs share one folder, so comspec.log still holds the first run's line; searching for 105 X's
  // cannot match its 104.
  ProcessResult bad = veldor({std::string(105, 'X')});
  EXPECT_EQ(bad.exit_code, 5);
  ASSERT_EQ(bad.out.substr(0, banner.size() + working.size()), banner + working);
  EXPECT_TRUE(
      IsReport(bad.out.substr(banner.size() + working.size()), "Illegal function call", "0001"));
  EXPECT_EQ(log("comspec.log").find(std::string(105, 'X')), std::string::npos);
  EXPECT_FALSE(file_exists(dir / "123.123"));
}

// env(false) leaves out the fixture's own COMSPEC. The first such entry is the one that counts, so
// adding a second behind the wrapper's would have no effect. A COMSPEC that names a missing
// program is an error; /bin/sh does not step in for it.
TEST_F(EndToEnd, MissingInterpreterIsError5) {
  std::vector<std::string> e = env(false);
  e.push_back("COMSPEC=" + (dir / "no-such-shell"));
  ProcessResult r = run({"*"}, e);
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_TRUE(
      IsReport(r.out.substr(banner.size() + working.size()), "Illegal function call", "0001"));
}

// The programs get the same arguments as through the wrapper, and the absence of comspec.log shows
// that the wrapper took no part.
TEST_F(EndToEnd, WithoutComspecBinShRunsTheLines) {
  listing(section("A.ZIP", "Stored"));
  ProcessResult r = run({"*"}, env(false));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log("pkunzip.log"), "<-v><*>\n");
  EXPECT_EQ(log("rezip.log"), "1:<A*>\n");
  EXPECT_FALSE(file_exists(dir / "comspec.log"));
}

TEST_F(EndToEnd, ExitCodeAfterANormalEndTellsWhetherACommandFailed) {
  // The screen is the same as ever in every case; the exit code tells a
  // script whether the interpreter could not start a command (126, 127) or
  // a rezip failed. The lister's own failures are its business: they show
  // on the console only.
  const std::string listed = banner + working + reading + "A" + sp(13) + "C" + sp(13) +
                             "\r\n 2 Files need to be recompressed\r\n";
  const std::string not_listed =
      banner + working + reading + "\r\n 0 Files need to be recompressed\r\n";
  // A missing or unrunnable pkunzip still leaves an empty 123.123, because the shell makes the
  // redirection first; the scan then counts 0 files and the run ends with 1. The lister's own
  // status 3 leaves the exit code at 0. A failing rezip does not stop the queue: C is still
  // processed after A fails.
  struct Case {
    const char* what;
    const char* setup;  // run in the test folder before veldor
    int code;
    std::string out;
    const char* err;  // standard error, without sh's "sh: LINE: " in front
  } cases[] = {
      {"every rezip succeeds", "", 0, listed + "A\r\nrezip ran\nC\r\nrezip ran\n", ""},
      {"pkunzip is missing", "rm bin/pkunzip", 1, not_listed, "pkunzip: not found\n"},
      {"pkunzip cannot be run", "chmod 644 bin/pkunzip", 1, not_listed,
       "pkunzip: Permission denied\n"},
      {"the lister reports a damaged archive",
       "echo 'echo \"B.ZIP: damaged\" >&2; exit 3' > in-lister.sh", 0,
       listed + "A\r\nrezip ran\nC\r\nrezip ran\n", "B.ZIP: damaged\n"},
      {"rezip is missing", "rm bin/rezip", 1, listed + "A\r\nC\r\n",
       "rezip: not found\nrezip: not found\n"},
      {"one rezip fails",
       "echo 'case \"$1\" in A*) echo \"A.ZIP: damaged\" >&2; exit 1 ;; esac' > in-rezip.sh", 1,
       listed + "A\r\nrezip ran\nC\r\nrezip ran\n", "A.ZIP: damaged\n"},
  };
  // Through the logging wrapper and through /bin/sh itself.
  for (bool with_comspec : {true, false}) {
    for (const Case& c : cases) {
      SetUp();  // the stand-ins afresh
      for (const char* name : {"in-lister.sh", "in-rezip.sh"}) unlink((dir / name).c_str());
      listing(section("A.ZIP", "Stored") + section("C.ZIP", "Stored"));
      ProcessOptions o;
      o.cwd = dir.path();
      o.env = {"PATH=/usr/bin:/bin"};
      ASSERT_EQ(run_process({"/bin/sh", "-c", c.setup}, o).exit_code, 0) << c.what;
      ProcessResult r = run({"*"}, env(with_comspec));
      EXPECT_EQ(r.exit_code, c.code) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      // The shell puts its name and a line number before its own messages, and these differ
      // between the wrapper and a direct /bin/sh. The multiline flag lets ^ match at every line,
      // which the missing rezip needs because it reports twice.
      EXPECT_EQ(std::regex_replace(r.err, std::regex("^.*sh: [0-9]+: ", std::regex::multiline), ""),
                c.err)
          << c.what;
      EXPECT_FALSE(file_exists(dir / "123.123")) << c.what;
    }
  }
}

// The hook runs inside the wrapper after the lister has ended and before veldor opens the listing,
// which is the moment when the file can be swapped. The failures are told apart by what stands at
// the name: nothing, or a link to nothing, gives 53, a link loop gives 76, and anything else that
// is not a regular file gives 75.
TEST_F(EndToEnd, ErrorsOpeningTheListing) {
  struct Case {
    const char* what;
    const char* hook;
    int code;
    const char* message;
  } cases[] = {
      {"the listing vanished", "rm -f 123.123\n", 53, "File not found"},
      {"the listing is a directory", "rm -f 123.123; mkdir 123.123\n", 75,
       "Path/File access error"},
      {"the listing is a link loop", "rm -f 123.123; ln -s 123.123 123.123\n", 76,
       "Path not found"},
      // Put there after the lister by someone else: never followed, never
      // waited on.
      {"the listing is a link to a file", "rm -f 123.123; ln -s bin/pkunzip 123.123\n", 75,
       "Path/File access error"},
      {"the listing is a link to a device", "rm -f 123.123; ln -s /dev/zero 123.123\n", 75,
       "Path/File access error"},
      {"the listing is a dangling link", "rm -f 123.123; ln -s nowhere 123.123\n", 53,
       "File not found"},
      {"the listing is a FIFO", "rm -f 123.123; mkfifo 123.123\n", 75, "Path/File access error"},
      {"the listing is a socket",
       "rm -f 123.123; python3 -c 'import socket; "
       "socket.socket(socket.AF_UNIX).bind(\"123.123\")'\n",
       75, "Path/File access error"},
  };
  for (const Case& c : cases) {
    hook("after-pkunzip.sh", c.hook);
    ProcessResult r = veldor({"*"});
    EXPECT_EQ(r.exit_code, c.code) << c.what;
    std::string head = banner + working + reading;
    // The output is checked in two parts: the fixed lines first, then the rest as a report and
    // nothing more, since IsReport matches its whole argument. The substr after it relies on the
    // ASSERT to know that the head is there.
    ASSERT_EQ(r.out.substr(0, head.size()), head) << c.what;
    EXPECT_TRUE(IsReport(r.out.substr(head.size()), c.message, "0002")) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    // One of these two calls fails and that is expected: unlink does not remove a folder, and
    // rmdir removes nothing else. The folder matters most, because neither the hooks' rm -f nor
    // veldor's clearing before the redirection takes a folder away, so it would spoil the next
    // case.
    unlink((dir / "123.123").c_str());
    rmdir((dir / "123.123").c_str());
  }
}

// The end-of-file test sees a space and says that there is more; the read then skips all three
// spaces and meets the end. By then A is shown, but rezips start after the whole scan, so none has
// run, and the delete at the end is not reached.
TEST_F(EndToEnd, TrailingBlanksInTheListingEndWithError62) {
  listing(section("A.ZIP", "Stored") + "   ");
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 62);
  std::string head = banner + working + reading + "A" + sp(13);
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(IsReport(r.out.substr(head.size()), "Input past end of file", "0002"));
  EXPECT_TRUE(file_exists(dir / "123.123")) << "the listing stays after a failed scan";
  EXPECT_FALSE(file_exists(dir / "rezip.log"));
}

// The hook takes the listing away once rezip has ended, so the failure shows that deleting it is
// the last step, after the whole queue. The report's address starts with 0003 here, where the
// failures to open or read the listing have 0002.
TEST_F(EndToEnd, ListingGoneBeforeTheDeleteIsError53) {
  listing(section("A.ZIP", "Stored"));
  hook("after-rezip.sh", "rm -f 123.123\n");
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 53);
  std::string head = banner + working + reading + "A" + sp(13) +
                     "\r\n 1 Files need to be recompressed\r\nA\r\nrezip ran\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(IsReport(r.out.substr(head.size()), "File not found", "0003"));
}

// "Searc" is taken as an archive header although it ends before a name could begin. With two dash
// items after it and no member line between them it is queued with an empty name: it fills a field
// of 14 spaces and is counted, giving 3, but no name is printed for it and no rezip is started.
TEST_F(EndToEnd, EmptyNameIsSkipped) {
  listing(section("A.ZIP", "Stored") + "Searc\r\n-\r\n-\r\n" + section("C.ZIP", "Stored"));
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) + sp(14) + "C" + sp(13) +
                       "\r\n 3 Files need to be recompressed\r\nA\r\nrezip ran\nC\r\nrezip ran\n");
  EXPECT_EQ(log("rezip.log"), "1:<A*>\n1:<C*>\n");
  EXPECT_FALSE(file_exists(dir / "123.123"));
}

// Each archive adds one log line and one pair of output lines; for i = 0 these are "1:<N0*>" and
// "N0" followed by "rezip ran".
TEST_F(EndToEnd, EveryCandidatePast251IsProcessedInOrder) {
  std::string text, expected_log, expected_names;
  for (int i = 0; i < 260; ++i) {
    std::string name = "N" + std::to_string(i);
    text += section(name + ".ZIP", "Stored");
    expected_log += "1:<" + name + "*>\n";
    expected_names += name + "\r\nrezip ran\n";
  }
  listing(text);
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log("rezip.log"), expected_log);
  std::string summary = " 260 Files need to be recompressed\r\n";
  ASSERT_NE(r.out.find(summary), std::string::npos);
  // Everything after the summary line is compared as a whole, so a lost, repeated or reordered
  // name fails. The names shown during the scan are left out of the comparison.
  EXPECT_EQ(r.out.substr(r.out.find(summary) + summary.size()), expected_names);
  EXPECT_FALSE(file_exists(dir / "123.123"));
}

// These names hold blanks, quotes, and characters that mean something to the shell. The log's
// leading 1 is the argument count, so it shows that a name was not split, and the text between the
// brackets shows that nothing in it was expanded. The * at the end is added by veldor, which is
// why "*.ZIP" arrives as "**".
TEST_F(EndToEnd, NamesReachRezipAsOneArgument) {
  struct Case {
    std::string header_name;  // as the listing shows it
    std::string argument;     // what rezip must receive
  } cases[] = {
      {"A B.ZIP", "A B*"},
      {"IT'S.ZIP", "IT'S*"},
      {"X;TOUCH.ZIP", "X;TOUCH*"},
      {"$(TOUCH.ZIP", "$(TOUCH*"},
      {"`TOUCH`.ZIP", "`TOUCH`*"},
      {"$HOME.ZIP", "$HOME*"},
      {"*.ZIP", "**"},
      {"A\"B.ZIP", "A\"B*"},
      {"&|<>.ZIP", "&|<>*"},
      {"-RF.ZIP", "-RF*"},
  };
  std::string text, expected;
  for (const Case& c : cases) {
    text += section(c.header_name, "Stored");
    expected += "1:<" + c.argument + ">\n";
  }
  // A quoted header item keeps its line end: the name holds a newline.
  text += "\"Searching ZIP: N\nL.ZIP\"\r\n-\r\n-\r\n";
  // The log line for this name is itself broken in two by the newline, so the file is compared as
  // one string and not line by line. Without the quotes the reader would drop the LF and the name
  // would be NL.
  expected += "1:<N\nL*>\n";
  listing(text);
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log("rezip.log"), expected);
  EXPECT_FALSE(file_exists(dir / "TOUCH")) << "a name ran a command";
  EXPECT_FALSE(file_exists(dir / "123.123"));
}

TEST_F(EndToEnd, BreakIsIgnoredByVeldorAndDefaultInTheChild) {
  listing(section("A.ZIP", "Stored"));
  // The lister records its signal state and sends SIGINT to the whole
  // process group: veldor, the interpreter and itself.
  hook("in-lister.sh",
       "grep -E '^Sig(Ign|Blk)' /proc/self/status > \"$VELDOR_TEST_DIR/signals.txt\"\n"
       "kill -INT 0\n"
       "echo survived > \"$VELDOR_TEST_DIR/survived.txt\"\n");
  for (bool ignored_at_start : {false, true}) {
    // Cleared before each round, so that the check at the end sees what this round's lister did.
    unlink((dir / "survived.txt").c_str());
    ProcessResult r = run({"*"}, env(), ignored_at_start);
    EXPECT_EQ(r.signal, 0) << "veldor itself ignores SIGINT";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(" 1 Files need to be recompressed\r\nA\r\nrezip ran\n"),
              std::string::npos);
    std::string signals = log("signals.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(signals, m, std::regex("SigIgn:\\s*([0-9a-f]+)"))) << signals;
    unsigned long ignored = std::stoul(m[1], nullptr, 16);
    // The mask has bit n-1 set for signal n; SIGINT is signal 2, so its bit has the value 2.
    // Veldor ignores SIGINT itself, and ignored signals are inherited by a started program, so it
    // must put back the state it found. Otherwise the bit would be set in both rounds.
    EXPECT_EQ((ignored & 2) != 0, ignored_at_start) << "SIGINT in the child as found at start";
    ASSERT_TRUE(std::regex_search(signals, m, std::regex("SigBlk:\\s*([0-9a-f]+)"))) << signals;
    EXPECT_EQ(std::stoul(m[1], nullptr, 16), 0u) << "the signal mask found at start";
    // With the default action the signal ends the lister's shell at the kill, before the echo; if
    // SIGINT was ignored from the start, the shell carries on and writes the file.
    EXPECT_EQ(file_exists(dir / "survived.txt"), ignored_at_start);
  }
}

TEST_F(EndToEnd, OutputOrderWithAChildWritingInBetween) {
  // The lister writes to standard error too: it lands between the lines of
  // "Working" and "Reading" in the combined output, after everything veldor
  // wrote before the child started.
  listing(section("A.ZIP", "Stored"));
  hook("in-lister.sh", "echo lister-says >&2\n");
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.err, "lister-says\n");
  EXPECT_EQ(r.out.substr(0, banner.size() + working.size() + reading.size()),
            banner + working + reading);
}

TEST_F(EndToEnd, WithTheRealListerOverRealArchives) {
  // Our own pkunzip, built beside veldor, lists real archives: PKZIP's
  // Shrink, an Implode one, and Deflate from Info-ZIP zip. Only rezip is a
  // stand-in here.
  std::string bin_dir = tools_testing::program_folder();
  std::string lister = bin_dir + "/pkunzip";
  if (access(lister.c_str(), X_OK) != 0) GTEST_SKIP() << "pkunzip is not built beside veldor";
  std::string fixtures = TOOLS_FIXTURES_DIR "/commons-compress";
  if (access((fixtures + "/SHRUNK.ZIP").c_str(), R_OK) != 0)
    GTEST_SKIP() << "the fixtures folder is absent: " << fixtures;
  if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
  for (const char* name : {"SHRUNK.ZIP", "lorem-ipsum-implode.zip"})
    write_file(dir / name, read_file(fixtures + "/" + name));
  // A long run of one letter shrinks well, so zip deflates the member and does not store it.
  write_file(dir / "text.txt", std::string(5000, 'z'));
  ProcessOptions zip_options;
  zip_options.cwd = dir.path();
  zip_options.env = {"PATH=/usr/bin:/bin"};
  ASSERT_EQ(run_process({"/usr/bin/zip", "-q", "MADE.ZIP", "text.txt"}, zip_options).exit_code, 0);
  unlink((dir / "bin/pkunzip").c_str());
  std::vector<std::string> e = env();
  // Replaces the PATH entry in place and so relies on env() putting PATH first.
  e[0] = "PATH=" + (dir / "bin") + ":" + bin_dir + ":/usr/bin:/bin";

  ProcessResult r = run({"*"}, e);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" 2 Files need to be recompressed\r\n"), std::string::npos) << r.out;
  std::string rezipped = log("rezip.log");
  EXPECT_NE(rezipped.find("1:<SHRUNK*>\n"), std::string::npos) << rezipped;
  EXPECT_NE(rezipped.find("1:<MADE*>\n"), std::string::npos) << rezipped;
  // Both spellings are searched for because the log could show the name as it stands on disk or in
  // capitals.
  EXPECT_EQ(rezipped.find("lorem"), std::string::npos) << "the imploded archive is left alone";
  EXPECT_EQ(rezipped.find("LOREM"), std::string::npos) << "nor is it reached by its short name";
  EXPECT_FALSE(file_exists(dir / "123.123"));
}

// WinZip AES archives through the real lister: one whose member is
// imploded under the encryption (PKZIP's data, encrypted as AE-1 by
// Python's cryptography) is not queued; one whose member is deflated under
// it (7-Zip's) is.
TEST_F(EndToEnd, ImplodedAesMembersAreSeenThroughTheirEncryption) {
  std::string bin_dir = tools_testing::program_folder();
  if (access((bin_dir + "/pkunzip").c_str(), X_OK) != 0)
    GTEST_SKIP() << "pkunzip is not built beside veldor";
  std::string implode = TOOLS_FIXTURES_DIR "/commons-compress/lorem-ipsum-implode.zip";
  if (access(implode.c_str(), R_OK) != 0) GTEST_SKIP() << "the fixture is absent: " << implode;
  if (access("/usr/bin/7zz", X_OK) != 0) GTEST_SKIP() << "7zz is not installed";
  ProcessOptions quiet;
  quiet.cwd = dir.path();
  quiet.env = {"PATH=/usr/bin:/bin"};
  // Importing the package is the whole probe: the script that builds LOCKED.ZIP would fail without
  // it, and that should skip the test, not fail it.
  if (run_process({"/usr/bin/python3", "-c", "import cryptography"}, quiet).exit_code != 0)
    GTEST_SKIP() << "/usr/bin/python3 with the cryptography package is needed";
  ASSERT_EQ(run_process({"/usr/bin/python3", ZIPLIB_TEST_SUPPORT_DIR "/winzip_aes_zip.py", implode,
                         dir / "LOCKED.ZIP"},
                        quiet)
                .exit_code,
            0);
  write_file(dir / "text.txt", std::string(5000, 'z'));
  // The method is forced to Deflate so that the two archives differ in what lies under the
  // encryption, which is what decides about the queue.
  ASSERT_EQ(run_process({"/usr/bin/7zz", "a", "-tzip", "-psecret", "-mem=AES256", "-mm=Deflate",
                         "DEFLATED.ZIP", "text.txt"},
                        quiet)
                .exit_code,
            0);
  unlink((dir / "bin/pkunzip").c_str());
  std::vector<std::string> e = env();
  e[0] = "PATH=" + (dir / "bin") + ":" + bin_dir + ":/usr/bin:/bin";

  ProcessResult r = run({"*"}, e);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // A count of 2 would mean that LOCKED had been queued as well.
  EXPECT_NE(r.out.find(" 1 Files need to be recompressed\r\n"), std::string::npos) << r.out;
  std::string rezipped = log("rezip.log");
  EXPECT_NE(rezipped.find("1:<DEFLATED*>\n"), std::string::npos) << rezipped;
  EXPECT_EQ(rezipped.find("LOCKED"), std::string::npos) << "the imploded AES archive is left alone";
}

TEST_F(EndToEnd, RefusedOpenAndDeleteAsAnUnprivilegedUser) {
  // Without arguments veldor prints its usage, exits with 0 and touches no file, so this one probe
  // shows both that setpriv may change the user and that this user can run the binary.
  std::vector<std::string> probe = as_nobody;
  probe.push_back(veldor_binary());
  if (!can_run(probe))
    GTEST_SKIP() << "setpriv cannot drop to uid 65534 here (or it cannot run veldor)";
  if (chown(dir.path().c_str(), 65534, 65534) != 0 || chmod(dir.path().c_str(), 0755) != 0)
    GTEST_SKIP() << "cannot hand the test folder to uid 65534";
  // An Implode archive is not queued, so the run goes from the scan straight to the delete without
  // a rezip in between.
  listing(section("A.ZIP", "Implode"));
  // Mode 000 refuses the open even to the file's owner. Removing a file needs write permission on
  // its folder and not on the file, so mode 555 on the folder lets the scan succeed and makes the
  // delete fail.
  struct Case {
    const char* what;
    const char* hook;
    int code;
    std::string head;
    const char* module;
  } cases[] = {
      {"the listing cannot be read", "chmod 000 123.123\n", 75, banner + working + reading, "0002"},
      {"the folder is not writable: the delete is refused", "chmod 555 .\n", 75,
       banner + working + reading + "A" + sp(13) + "\r\n 0 Files need to be recompressed\r\n",
       "0003"},
  };
  for (const Case& c : cases) {
    // Undoes the case before: the folder may still be at 555, and the old listing has to go before
    // the next run creates its own.
    chmod(dir.path().c_str(), 0755);
    unlink((dir / "123.123").c_str());
    hook("after-pkunzip.sh", c.hook);
    ProcessResult r = run({"*"}, env(), false, as_nobody);
    EXPECT_EQ(r.exit_code, c.code) << c.what << ": " << r.out << r.err;
    ASSERT_EQ(r.out.substr(0, c.head.size()), c.head) << c.what;
    EXPECT_TRUE(IsReport(r.out.substr(c.head.size()), "Path/File access error", c.module))
        << c.what;
  }
  chmod(dir.path().c_str(), 0755);
  EXPECT_TRUE(file_exists(dir / "123.123")) << "a refused delete leaves the file";
}

TEST_F(EndToEnd, DeleteOnAReadOnlyFileSystemIsPermissionDenied) {
  std::string ro = dir / "ro";
  mkdir(ro.c_str(), 0755);
  // Tries the same private mount first. It belongs to the new mount namespace and goes away with
  // it, so the real run below has to mount again.
  if (!can_run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs \"$0\"", ro}))
    GTEST_SKIP() << "unshare -m with a tmpfs mount is refused here";
  listing(section("A.ZIP", "Implode"));
  // The remount comes after the lister has written the listing. Reading it still works, so the run
  // gets as far as the delete, which fails with 70, not with the 75 of a folder that lacks write
  // permission. The logs and hooks lie outside the mount and stay writable.
  hook("after-pkunzip.sh", "mount -o remount,ro \"$VELDOR_TEST_DIR/ro\"\n");
  // After the script text, sh takes the next word as $0, here the mount point, and the rest as
  // "$@", here veldor and its tail. The cd has to follow the mount, or the working folder would be
  // the one hidden beneath it. With exec the exit code is veldor's own.
  std::vector<std::string> argv = {"/usr/bin/unshare",
                                   "-m",
                                   "/bin/sh",
                                   "-c",
                                   "mount -t tmpfs tmpfs \"$0\" && cd \"$0\" && exec \"$@\"",
                                   ro,
                                   veldor_binary(),
                                   "*"};
  ProcessOptions o;
  o.env = env();
  ProcessResult r = run_process(argv, o);
  std::string head =
      banner + working + reading + "A" + sp(13) + "\r\n 0 Files need to be recompressed\r\n";
  EXPECT_EQ(r.exit_code, 70) << r.out << r.err;
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(IsReport(r.out.substr(head.size()), "Permission denied", "0003"));
}

// Runs under a pseudo-terminal through the Python helper.
class OnATerminal : public EndToEnd {
 protected:
  ProcessResult on_pty(int cols, const std::vector<std::string>& flags,
                       const std::vector<std::string>& args, const std::vector<std::string>& e) {
    std::vector<std::string> argv = {"/usr/bin/python3", VELDOR_TEST_SCRIPTS "/pty_run.py",
                                     std::to_string(cols), "15"};
    // The flags for the helper go before the "--"; what follows it is the command to run with its
    // arguments.
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("--");
    argv.push_back(veldor_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.cwd = dir.path();
    o.env = e;
    return run_process(argv, o);
  }
  void SetUp() override {
    EndToEnd::SetUp();
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is needed for pty runs";
  }
};

// The third 14-column field would end at column 42. On a 40-column terminal a line end therefore
// takes the place of the 13 spaces after B, and C starts a new line; at 132 columns all three
// names stay on one line.
TEST_F(OnATerminal, WidthComesFromTheTerminal) {
  listing(section("A.ZIP", "Implode") + section("B.ZIP", "Implode") + section("C.ZIP", "Implode"));
  ProcessResult r = on_pty(40, {}, {"*"}, env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) + "B\r\nC" + sp(13) +
                       "\r\n 0 Files need to be recompressed\r\n");

  ProcessResult wide = on_pty(132, {}, {"*"}, env());
  // Reuses the narrow run's output up to the B, so the two runs must agree on everything before
  // the point where the line was broken.
  EXPECT_EQ(wide.out, r.out.substr(0, r.out.find("B\r\n")) + "B" + sp(13) + "C" + sp(13) +
                          "\r\n 0 Files need to be recompressed\r\n");
}

TEST_F(OnATerminal, ColumnIsZeroAfterAChildOnTheConsole) {
  // On the console the column after a child is 0 (rezip ended its output
  // with a line end), so the next name follows at once, with no line end
  // of veldor's own in between.
  listing(section("A.ZIP", "Stored") + section("B.ZIP", "Stored"));
  ProcessResult r = on_pty(80, {}, {"*"}, env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("A\r\nrezip ran\nB\r\nrezip ran\n"), std::string::npos) << r.out;
}

TEST_F(OnATerminal, KeyPromptAfterAnErrorReport) {
  std::vector<std::string> e = env(false);
  e.push_back("COMSPEC=/no/such/shell");
  ProcessResult r = on_pty(80, {"--key"}, {"*"}, e);
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  std::string head = banner + working;
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  std::string rest = r.out.substr(head.size());
  const std::string prompt = "\r\nHit any key to return to system\r\n";
  // Stops the test when the rest is shorter than the prompt; the unsigned subtraction below would
  // otherwise wrap round to a huge offset and substr would throw.
  ASSERT_GE(rest.size(), prompt.size());
  EXPECT_EQ(rest.substr(rest.size() - prompt.size()), prompt) << "no echo of the key";
  EXPECT_TRUE(
      IsReport(rest.substr(0, rest.size() - prompt.size()), "Illegal function call", "0001"));
  EXPECT_EQ(r.err, "echo-restored\n");
}

// The same failure as in the test before, but with input that is not the terminal. The prompt
// needs both input and output there, and this test and the next take away one each.
TEST_F(OnATerminal, NoKeyPromptWhenInputIsRedirected) {
  std::vector<std::string> e = env(false);
  e.push_back("COMSPEC=/no/such/shell");
  ProcessResult r = on_pty(80, {"--stdin-null"}, {"*"}, e);
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out.find("Hit any key"), std::string::npos);
}

TEST_F(OnATerminal, ReportGoesIntoTheFileAndNoKeyPromptWhenOutputIsRedirected) {
  std::vector<std::string> e = env(false);
  e.push_back("COMSPEC=/no/such/shell");
  // Input stays the terminal; a wait for a key would run into the timeout.
  ProcessResult r = on_pty(80, {"--stdout=" + (dir / "out.txt")}, {"*"}, e);
  EXPECT_EQ(r.exit_code, 5);
  std::string out = read_file(dir / "out.txt");
  std::string head = banner + working;
  ASSERT_EQ(out.substr(0, head.size()), head);
  // Everything after the fixed lines must be the report alone, so a prompt written into the file
  // would fail this match.
  EXPECT_TRUE(IsReport(out.substr(head.size()), "Illegal function call", "0001"));
}

}  // namespace
}  // namespace veldor::testing
