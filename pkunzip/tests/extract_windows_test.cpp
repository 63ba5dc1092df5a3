// pkunzip extracting on Windows: names that Windows reads more into than a
// name (devices, streams, wildcards, a final dot or space) and names that
// differ only in case from one the run wrote are refused before anything is
// created, and a junction or link in the target is never entered.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// The line of `err` that begins with "pkunzip: ARCHIVE: NAME: ", or "".
std::string line_about(const std::string& err, const std::string& archive,
                       const std::string& name) {
  const std::string head = "pkunzip: " + archive + ": " + name + ": ";
  for (std::size_t pos = 0; pos < err.size();) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(pos, end - pos);
    if (line.rfind(head, 0) == 0) return line;
    pos = end + 1;
  }
  return "";
}

TEST(ExtractOnWindows, NamesWindowsReadsMoreIntoAreRefusedBeforeAnythingIsCreated) {
  struct Case {
    std::string name;
    std::string reason;
    std::uint16_t flags = 0;  // 0x800: the name is UTF-8
  };
  const std::vector<Case> cases = {
      {"CON", "device name"},
      {"con.txt", "device name"},
      {"Lpt1.tar.gz", "device name"},
      {"PRN", "device name"},
      {"aux.h", "device name"},
      {"nul", "device name"},
      {"COM1", "device name"},
      {"com9.log", "device name"},
      {"LPT9", "device name"},
      {"COM\xC2\xB9", "device name", 0x800},  // COM¹
      {"CONIN$", "device name"},
      {"conout$.txt", "device name"},
      {"newdir/con/inner.txt", "device name"},  // a folder on the way: not even newdir is made
      {"notes.txt:hidden", "alternate data stream"},
      {"deep/ab:stream", "alternate data stream"},
      {"ends.", "ends with a dot"},
      {"dir./x", "ends with a dot"},
      {"ends ", "ends with a space"},
      {"a<b", "not allowed"},
      {"a>b", "not allowed"},
      {"a\"b", "not allowed"},
      {"a|b", "not allowed"},
      {"a?b", "not allowed"},
      {"a*b", "not allowed"},
  };
  TempDir tmp;
  std::vector<CraftedMember> members;
  for (const Case& c : cases) members.push_back({c.name, "must not be written", 0, c.flags});
  members.push_back({"good.txt", "good"});
  write_crafted_zip(tmp.path() / "WINNAMES.ZIP", members);

  for (const char* junk : {"", "-j"}) {
    RunResult r = *junk ? pkunzip({junk, "-d", "out", "WINNAMES.ZIP"}, tmp.path())
                        : pkunzip({"-d", "out", "WINNAMES.ZIP"}, tmp.path());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << junk << r.out << r.err;
    const std::vector<std::string> expected = {"WINNAMES.ZIP", "out", "out/good.txt"};
    EXPECT_EQ(tree(tmp.path()), expected) << junk << r.out << r.err;
    EXPECT_EQ(read_file(tmp.path() / "out" / "good.txt"), "good");
    for (const Case& c : cases) {
      std::string line = line_about(r.err, "WINNAMES.ZIP", c.name);
      EXPECT_TRUE(contains(line, ": refused: ") && contains(line, c.reason))
          << junk << " " << c.name << ": " << (line.empty() ? r.err : line);
    }
    fs::remove_all(tmp.path() / "out");
  }
}

// The file system takes README for readme: a later member in other
// capitals would replace an earlier one, or merge into its folder.
TEST(ExtractOnWindows, NamesThatDifferOnlyInCaseFromOneWrittenAreRefused) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "CASE.ZIP", {
                                                 {"readme", "first"},
                                                 {"README", "second"},
                                                 {"Docs/a.txt", "a"},
                                                 {"DOCS/b.txt", "b"},
                                                 {"Docs/A.TXT", "A"},
                                                 {"Docs/c.txt", "c"},
                                             });
  write_crafted_zip(tmp.path() / "LATER.ZIP", {{"ReadMe", "later"}, {"docs/d.txt", "d"}});
  write_crafted_zip(tmp.path() / "FLAT.ZIP", {{"x/Notes.txt", "x"}, {"y/NOTES.TXT", "y"}});
  const std::vector<std::string> written = {"Docs", "Docs/a.txt", "Docs/c.txt", "readme"};
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"CASE.ZIP: README", "readme"},         {"CASE.ZIP: DOCS/b.txt", "Docs"},
      {"CASE.ZIP: Docs/A.TXT", "Docs/a.txt"}, {"LATER.ZIP: ReadMe", "readme"},
      {"LATER.ZIP: docs/d.txt", "Docs"},
  };
  // Without -o and with it: over both archives of one run, the twins are
  // refused and the very same name again is replaced only with -o.
  for (const char* overwrite : {"-q", "-o"}) {
    RunResult r = pkunzip({overwrite, "-d", "out", "CASE.ZIP", "LATER.ZIP"}, tmp.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(tree(tmp.path() / "out"), written) << r.out << r.err;
    EXPECT_EQ(read_file(tmp.path() / "out" / "readme"), "first");
    EXPECT_EQ(read_file(tmp.path() / "out" / "Docs" / "a.txt"), "a");
    for (const auto& [member, twin] : refused) {
      EXPECT_TRUE(contains(r.err, "pkunzip: " + member + ": refused: differs only in case from " +
                                      twin + ", extracted earlier in this run"))
          << member << " in:\n"
          << r.err;
    }
  }
  RunResult again = pkunzip({"-o", "-d", "out", "CASE.ZIP"}, tmp.path());
  EXPECT_TRUE(contains(again.err, "README: refused")) << again.err;  // a new run, the same rule

  // Without folders (-j) the last parts meet in one folder.
  RunResult flat = pkunzip({"-j", "-d", "flat", "FLAT.ZIP"}, tmp.path());
  EXPECT_EQ(flat.exit_code, 1) << flat.out << flat.err;
  EXPECT_EQ(tree(tmp.path() / "flat"), std::vector<std::string>{"Notes.txt"});
  EXPECT_EQ(read_file(tmp.path() / "flat" / "Notes.txt"), "x");
  EXPECT_TRUE(contains(flat.err, "differs only in case from Notes.txt")) << flat.err;
}

// Makes `link` a junction to the folder `target` (which needs no privilege
// on NTFS), or else a symbolic link to it; false when neither can be made.
bool make_folder_link(const fs::path& link, const fs::path& target) {
  fs::create_directory(link);
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    // A mount point's reparse data: the target as an NT path, then an
    // empty name to print.
    std::wstring nt = L"\\??\\" + fs::absolute(target).wstring();
    const auto bytes = static_cast<WORD>(nt.size() * sizeof(wchar_t));
    std::vector<unsigned char> data(16 + bytes + 2 * sizeof(wchar_t), 0);
    auto put16 = [&](std::size_t at, WORD v) { std::memcpy(&data[at], &v, 2); };
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&data[0], &tag, 4);
    put16(4, static_cast<WORD>(data.size() - 8));           // the data after the header
    put16(8, 0);                                            // the target's offset
    put16(10, bytes);                                       // and length
    put16(12, static_cast<WORD>(bytes + sizeof(wchar_t)));  // the printed name's offset
    put16(14, 0);
    std::memcpy(&data[16], nt.data(), bytes);
    DWORD returned = 0;
    DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                    nullptr, 0, &returned, nullptr);
    CloseHandle(h);
  }
  DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  RemoveDirectoryW(link.wstring().c_str());
  CreateSymbolicLinkW(link.wstring().c_str(), fs::absolute(target).wstring().c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY);
  attributes = GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(ExtractOnWindows, AJunctionInTheTargetIsNeverEntered) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "out");
  fs::create_directories(tmp.path() / "outside");
  if (!make_folder_link(tmp.path() / "out" / "j", tmp.path() / "outside"))
    GTEST_SKIP() << "neither a junction nor a symbolic link can be made here (wine makes "
                    "neither; scripts/test-windows.sh plants host links instead)";
  write_crafted_zip(tmp.path() / "J.ZIP", {{"j/evil", "evil"}, {"J/EVIL2", "evil"}});
  for (const char* overwrite : {"-q", "-o"}) {
    RunResult r = pkunzip({overwrite, "-d", "out", "J.ZIP"}, tmp.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "j is a symbolic link, not followed")) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
  }
}

// The short name a long name has in its folder, or "" when the folder gives
// none (short names turned off).
std::string short_name_of(const fs::path& p) {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetShortPathNameW(p.wstring().c_str(), buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  std::string name = fs::path(std::wstring(buffer, n)).filename().string();
  return name == p.filename().string() ? "" : name;
}

TEST(ExtractOnWindows, AShortNameNeverReachesTheLongNamedFileOrFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "out" / "longfoldername");
  {
    std::FILE* f = _wfopen((tmp.path() / "out" / "longfilename.txt").wstring().c_str(), L"wb");
    std::fputs("original", f);
    std::fclose(f);
  }
  const std::string file_alias = short_name_of(tmp.path() / "out" / "longfilename.txt");
  const std::string folder_alias = short_name_of(tmp.path() / "out" / "longfoldername");
  if (file_alias.empty() || folder_alias.empty())
    GTEST_SKIP() << "this file system gives no short names";
  write_crafted_zip(tmp.path() / "S.ZIP", {{file_alias, "evil"}, {folder_alias + "/x.txt", "x"}});
  for (const char* overwrite : {"-q", "-o"}) {
    RunResult r = pkunzip({overwrite, "-d", "out", "S.ZIP"}, tmp.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(tree(tmp.path() / "out"),
              (std::vector<std::string>{"longfilename.txt", "longfoldername"}))
        << r.out << r.err;
    EXPECT_EQ(read_file(tmp.path() / "out" / "longfilename.txt"), "original");
  }
  RunResult r = pkunzip({"-o", "-d", "out", "S.ZIP"}, tmp.path());
  EXPECT_TRUE(contains(r.err, file_alias + " is another name of longfilename.txt, not replaced"))
      << r.err;
  EXPECT_TRUE(contains(r.err, folder_alias + " is another name of the folder longfoldername"))
      << r.err;
}

}  // namespace
}  // namespace pkunzip_test
