// End-to-end runs of the real veldor.exe on Windows: the interpreter is the
// system's cmd.exe, the lister and rezip are batch files on PATH that log
// their arguments through print_arguments.exe (beside this test program) and
// call a hook batch file chosen by the test. The screen, the command lines,
// and the error reports with their exit codes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "veldor/tests/end_to_end_screen.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {
namespace {

std::string narrow(const wchar_t* text, std::size_t length) {
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string this_folder() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = narrow(self, n);
  return path.substr(0, path.find_last_of('\\'));
}

bool starts_with_name(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(entry[i])) != name[i]) return false;
  return true;
}

// The stand-ins. print_arguments.exe writes each argument as a line of hex
// to PRINT_ARGUMENTS_LOG.
const char* lister_batch =
    "@echo off\r\n"
    "setlocal\r\n"
    "set PRINT_ARGUMENTS_LOG=%VELDOR_TEST_DIR%\\pkunzip.log\r\n"
    "\"%VELDOR_TEST_DIR%\\bin\\print_arguments.exe\" %*\r\n"
    "if exist \"%VELDOR_TEST_DIR%\\listing.txt\" type \"%VELDOR_TEST_DIR%\\listing.txt\"\r\n"
    "if exist \"%VELDOR_TEST_DIR%\\in-lister.bat\" call \"%VELDOR_TEST_DIR%\\in-lister.bat\"\r\n";

const char* rezip_batch =
    "@echo off\r\n"
    "setlocal\r\n"
    "set PRINT_ARGUMENTS_LOG=%VELDOR_TEST_DIR%\\rezip.log\r\n"
    "\"%VELDOR_TEST_DIR%\\bin\\print_arguments.exe\" %*\r\n"
    "echo rezip ran\r\n"
    "if exist \"%VELDOR_TEST_DIR%\\in-rezip.bat\" call \"%VELDOR_TEST_DIR%\\in-rezip.bat\" %*\r\n";

class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(path("bin"));
    ASSERT_TRUE(std::filesystem::copy_file(this_folder() + "\\print_arguments.exe",
                                           path("bin\\print_arguments.exe"),
                                           std::filesystem::copy_options::overwrite_existing));
    write_file(path("bin\\pkunzip.bat"), lister_batch);
    write_file(path("bin\\rezip.bat"), rezip_batch);
  }

  // `name` in the test folder, in the system's spelling.
  std::string path(const std::string& name) const { return folder + "\\" + name; }

  // This process's environment with the stand-ins first on PATH; COMSPEC
  // left out when `comspec` is empty, else set to it.
  std::vector<std::string> env(const std::string& comspec) const {
    std::vector<std::string> entries;
    std::string search_path;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
        std::string entry = narrow(e, std::wcslen(e));
        if (starts_with_name(entry, "PATH"))
          search_path = entry.substr(5);
        else if (!starts_with_name(entry, "COMSPEC") && !starts_with_name(entry, "VELDOR_TEST_DIR"))
          entries.push_back(entry);
      }
      FreeEnvironmentStringsW(block);
    }
    entries.push_back("PATH=" + path("bin") + ";" + search_path);
    entries.push_back("VELDOR_TEST_DIR=" + folder);
    if (!comspec.empty()) entries.push_back("COMSPEC=" + comspec);
    return entries;
  }

  std::string cmd_exe() const {
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"COMSPEC", value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? narrow(value, n) : "C:\\windows\\system32\\cmd.exe";
  }

  ProcessResult veldor(const std::vector<std::string>& args) { return run(args, env(cmd_exe())); }

  ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& e) {
    std::vector<std::string> argv = {veldor_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.cwd = folder;
    o.env = e;
    return run_process(argv, o);
  }

  // The environment for a run in which `program` is print_arguments.exe
  // itself, logging to PROGRAM.log: the batch file would parse the words
  // again, the C runtime's way, before they reach the logger.
  std::vector<std::string> logging_directly(const std::string& program) {
    std::filesystem::remove(path("bin\\" + program + ".bat"));
    std::filesystem::copy_file(path("bin\\print_arguments.exe"), path("bin\\" + program + ".exe"));
    std::vector<std::string> e = env(cmd_exe());
    e.push_back("PRINT_ARGUMENTS_LOG=" + path(program + ".log"));
    return e;
  }

  void listing(const std::string& bytes) { write_file(path("listing.txt"), bytes); }
  void hook(const std::string& name, const std::string& batch) { write_file(path(name), batch); }

  // The words a stand-in logged, one per argument, in order.
  std::vector<std::string> logged(const std::string& name) const {
    std::vector<std::string> words;
    std::string hex;
    for (char c : read_file(path(name))) {
      if (c == '\r') continue;
      if (c != '\n') {
        hex += c;
        continue;
      }
      std::string word;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        word += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      words.push_back(word);
      hex.clear();
    }
    return words;
  }

  TempDir dir;
  const std::string folder = backslashes(dir.path());
};

TEST_F(WindowsEndToEnd, UsageWithoutATail) {
  ProcessResult r = veldor({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner + usage);
  EXPECT_FALSE(file_exists(path("123.123")));
  EXPECT_FALSE(file_exists(path("pkunzip.log"))) << "nothing is started";
}

TEST_F(WindowsEndToEnd, TypicalRunThroughCmd) {
  listing(section("A.ZIP", "Shrunk") + section("B.ZIP", "Implode") + section("C.ZIP", "Stored"));
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) + "B" + sp(13) + "C" + sp(13) +
                       "\r\n 2 Files need to be recompressed\r\nA\r\nrezip ran\r\nC\r\n"
                       "rezip ran\r\n");
  EXPECT_EQ(logged("pkunzip.log"), (std::vector<std::string>{"-v", "*"}));
  EXPECT_EQ(logged("rezip.log"), (std::vector<std::string>{"A*", "C*"}));
  EXPECT_FALSE(file_exists(path("123.123")));
}

// The run's private folder for the short-name index: under TMPDIR, named
// to the lister (which makes the index, as pkunzip does) and to rezip, and
// gone with the index after the run; without it the run is as before.
TEST_F(WindowsEndToEnd, ShortNameIndexFolderIsNamedToTheCommandsAndGoneAfterTheRun) {
  listing(section("A.ZIP", "Stored"));
  std::filesystem::create_directory(path("tmp"));
  hook("in-lister.bat",
       "echo [%VELDOR_SHORT_NAMES%]>> \"%VELDOR_TEST_DIR%\\seen.txt\"\r\n"
       "if defined VELDOR_SHORT_NAMES echo index> \"%VELDOR_SHORT_NAMES%\"\r\n");
  hook("in-rezip.bat", "echo [%VELDOR_SHORT_NAMES%]>> \"%VELDOR_TEST_DIR%\\seen.txt\"\r\n");
  std::vector<std::string> e = env(cmd_exe());
  e.push_back("TMPDIR=" + path("tmp"));
  ProcessResult r = run({"*"}, e);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) +
                       "\r\n 1 Files need to be recompressed\r\nA\r\nrezip ran\r\n");
  const std::string seen = read_file(path("seen.txt"));
  const std::string prefix = "[" + path("tmp") + "\\veldor-";
  ASSERT_EQ(seen.compare(0, prefix.size(), prefix), 0) << seen;
  const std::string line = seen.substr(0, seen.find('\n') + 1);
  EXPECT_NE(line.find("\\short-names]"), std::string::npos) << seen;
  EXPECT_EQ(seen, line + line) << "rezip gets the same";
  EXPECT_TRUE(std::filesystem::is_empty(path("tmp"))) << "the folder and the index are gone";

  std::filesystem::remove(path("seen.txt"));
  e.back() = "TMPDIR=" + path("missing");
  r = run({"*"}, e);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(path("seen.txt")), "[]\r\n[]\r\n");
}

TEST_F(WindowsEndToEnd, TailReachesTheListerInCapitals) {
  // Each word of the raw tail, cmd.exe's characters and all, reaches the
  // lister as one argument, and nothing else runs.
  ProcessResult r =
      run({"a*.zip", "b&c.zip", "%path%", "x|echo", "z", "(1)^!cd!"}, logging_directly("pkunzip"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(logged("pkunzip.log"), (std::vector<std::string>{"-v", "A*.ZIP", "B&C.ZIP", "%PATH%",
                                                             "X|ECHO", "Z", "(1)^!CD!"}));
  EXPECT_EQ(r.out, banner + working + reading + "\r\n 0 Files need to be recompressed\r\n");
}

TEST_F(WindowsEndToEnd, WithoutComspecCmdExeOfTheSystemRunsTheLines) {
  listing(section("A.ZIP", "Stored"));
  ProcessResult r = run({"*"}, env(""));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(logged("pkunzip.log"), (std::vector<std::string>{"-v", "*"}));
  EXPECT_EQ(logged("rezip.log"), (std::vector<std::string>{"A*"}));
}

TEST_F(WindowsEndToEnd, ExitCodeAfterANormalEndTellsWhetherACommandFailed) {
  const std::string listed = banner + working + reading + "A" + sp(13) + "C" + sp(13) +
                             "\r\n 2 Files need to be recompressed\r\n";
  const std::string not_listed =
      banner + working + reading + "\r\n 0 Files need to be recompressed\r\n";
  struct Case {
    const char* what;
    const char* missing;  // a stand-in taken away
    const char* in_lister;
    const char* in_rezip;
    int code;
    std::string out;
  } cases[] = {
      {"every rezip succeeds", "", "", "", 0, listed + "A\r\nrezip ran\r\nC\r\nrezip ran\r\n"},
      // cmd.exe's "not recognized" (exit code 9009).
      {"pkunzip is missing", "pkunzip.bat", "", "", 1, not_listed},
      {"rezip is missing", "rezip.bat", "", "", 1, listed + "A\r\nC\r\n"},
      {"the lister reports a damaged archive", "", "echo B.ZIP: damaged 1>&2\r\nexit /b 3\r\n", "",
       0, listed + "A\r\nrezip ran\r\nC\r\nrezip ran\r\n"},
      {"one rezip fails", "", "", "@if \"%1\"==\"A*\" exit /b 1\r\n", 1,
       listed + "A\r\nrezip ran\r\nC\r\nrezip ran\r\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    listing(section("A.ZIP", "Stored") + section("C.ZIP", "Stored"));
    hook("in-lister.bat", c.in_lister);
    hook("in-rezip.bat", c.in_rezip);
    if (*c.missing) std::filesystem::remove(path(std::string("bin\\") + c.missing));
    ProcessResult r = veldor({"*"});
    EXPECT_EQ(r.exit_code, c.code) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_FALSE(file_exists(path("123.123"))) << c.what;
  }
}

TEST_F(WindowsEndToEnd, OutputOrderWithAChildWritingInBetween) {
  // What veldor wrote before the lister started is out before the lister's
  // own output, which here goes to standard error.
  listing(section("A.ZIP", "Stored"));
  hook("in-lister.bat", "echo lister-says 1>&2\r\n");
  ProcessResult r = veldor({"*"});
  EXPECT_EQ(r.err, "lister-says \r\n");
  EXPECT_EQ(r.out.substr(0, banner.size() + working.size() + reading.size()),
            banner + working + reading);
}

TEST_F(WindowsEndToEnd, NamesReachRezipAsOneArgument) {
  // Names are what the listing's name window holds (8 characters).
  const char* names[] = {"A B",  "A&B", "A|B",      "A<B>C", "A^B",   "%PATH%", "%CD",
                         "!CD!", "(1)", "X&ECHO Z", "A\"B",  "A B\\", "A;B=C",  "-V"};
  std::string text;
  std::vector<std::string> expected;
  for (const char* name : names) {
    text += section(std::string(name) + ".ZIP", "Stored");
    expected.push_back(std::string(name) + "*");
  }
  listing(text);
  ProcessResult r = run({"*"}, logging_directly("rezip"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(logged("rezip.log"), expected);
  EXPECT_EQ(r.out.find("\nZ"), std::string::npos) << "a name ran a command";
  EXPECT_FALSE(file_exists(path("123.123")));
}

TEST_F(WindowsEndToEnd, CommandLineOf124RunsAnd125Fails) {
  // "pkunzip -v " + tail + " >123.123" is 20 characters plus the tail.
  ProcessResult ok = veldor({std::string(104, 'X')});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(logged("pkunzip.log"), (std::vector<std::string>{"-v", std::string(104, 'X')}));

  ProcessResult bad = veldor({std::string(105, 'X')});
  EXPECT_EQ(bad.exit_code, 5);
  ASSERT_EQ(bad.out.substr(0, banner.size() + working.size()), banner + working);
  EXPECT_TRUE(
      IsReport(bad.out.substr(banner.size() + working.size()), "Illegal function call", "0001"));
  EXPECT_EQ(logged("pkunzip.log").size(), 2u) << "the lister did not run again";
  EXPECT_FALSE(file_exists(path("123.123")));
}

TEST_F(WindowsEndToEnd, ErrorReports) {
  const std::string after_scan = banner + working + reading + "A" + sp(13) +
                                 "\r\n 1 Files need to be recompressed\r\nA\r\nrezip ran\r\n";
  enum class Listing { absent, read_only, with_data, folder };
  struct Case {
    const char* what;
    Listing at_start;           // what stands at 123.123 before the run
    const char* after_listing;  // bytes after the listing's last line end
    const char* comspec;        // "" for cmd.exe
    const char* in_rezip;
    int code;
    const char* message;
    std::string head;
    const char* module;
  } cases[] = {
      {"no interpreter at COMSPEC", Listing::absent, "", "none.exe", "", 5, "Illegal function call",
       banner + working, "0001"},
      {"the listing gone before its deletion", Listing::absent, "", "", "@del 123.123\r\n", 53,
       "File not found", after_scan, "0003"},
      // The name cannot be cleared for the redirection: the run ends before
      // the lister runs.
      {"a read-only empty file at the listing's name", Listing::read_only, "", "", "", 75,
       "Path/File access error", banner + working, "0001"},
      // A file that holds something is nobody's to destroy.
      {"a file with data at the listing's name", Listing::with_data, "", "", "", 58,
       "File already exists", banner + working, "0001"},
      // Left as it is: the redirection fails, and so does the open.
      {"a folder at the listing's name", Listing::folder, "", "", "", 75, "Path/File access error",
       banner + working + reading, "0002"},
      {"blanks after the listing's last line end", Listing::absent, "   ", "", "", 62,
       "Input past end of file", banner + working + reading + "A" + sp(13), "0002"},
  };
  for (const Case& c : cases) {
    std::error_code gone;
    std::filesystem::remove(path("pkunzip.log"), gone);
    listing(section("A.ZIP", "Stored") + c.after_listing);
    hook("in-rezip.bat", c.in_rezip);
    if (c.at_start == Listing::read_only) write_file(path("123.123"), "", 0444);
    if (c.at_start == Listing::with_data) write_file(path("123.123"), "kept\r\n");
    if (c.at_start == Listing::folder) std::filesystem::create_directory(path("123.123"));
    ProcessResult r = run({"*"}, env(*c.comspec ? path(c.comspec) : cmd_exe()));
    EXPECT_EQ(r.exit_code, c.code) << c.what;
    ASSERT_EQ(r.out.substr(0, c.head.size()), c.head) << c.what << ": " << r.out;
    EXPECT_TRUE(IsReport(r.out.substr(c.head.size()), c.message, c.module)) << c.what;
    if (c.at_start == Listing::read_only) {
      EXPECT_TRUE(file_exists(path("123.123"))) << c.what;
      SetFileAttributesW(std::filesystem::path(path("123.123")).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    if (c.at_start == Listing::with_data) {
      EXPECT_EQ(read_file(path("123.123")), "kept\r\n") << c.what;
      EXPECT_FALSE(file_exists(path("pkunzip.log"))) << c.what << ": the lister ran";
    }
    std::error_code ec;
    std::filesystem::remove(path("123.123"), ec);
  }
}

TEST_F(WindowsEndToEnd, ListingHeldByAnotherProgramIsPermissionDenied) {
  // Someone holds the name (an empty file) open, sharing nothing: it can be
  // neither removed nor written, and the run ends before the lister runs.
  write_file(path("123.123"), "");
  HANDLE held = CreateFileW(std::filesystem::path(path("123.123")).c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ProcessResult r = veldor({"*"});
  CloseHandle(held);
  EXPECT_EQ(r.exit_code, 70);
  ASSERT_EQ(r.out.substr(0, banner.size() + working.size()), banner + working);
  EXPECT_TRUE(IsReport(r.out.substr(banner.size() + working.size()), "Permission denied", "0001"));
  EXPECT_FALSE(file_exists(path("pkunzip.log")));
  EXPECT_TRUE(file_exists(path("123.123")));
}

}  // namespace
}  // namespace veldor::testing
