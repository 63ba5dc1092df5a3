#include "ziplib/extract/extractor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_folder.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;

class ExtractorTest : public ::testing::Test {
 protected:
  // The two folders are siblings, so a name that climbs one level out of the root lands below
  // base_, where all_files lists it.
  void SetUp() override {
    base_ = folder_.location();
    fs::create_directory(base_ / "out");
    fs::create_directory(base_ / "outside");
    ASSERT_TRUE(OutputDirectory::open_root((base_ / "out").string(), root_).ok);
  }
  // Removal is part of the test: a tree that cannot be deleted by path fails here, which bounds
  // how deep a test may nest folders.
  void TearDown() override { ASSERT_TRUE(folder_.remove()); }

  static ExtractEntry entry(const std::string& name, const std::string& data) {
    ExtractEntry e;
    e.raw_name = name;
    e.uncompressed_size = data.size();
    e.dos_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
    e.dos_time = (4 << 11) | (5 << 5) | 3;
    return e;
  }
  // A decoder that delivers `data` in pieces, then reports `result`.
  static MemberDecoder giving(std::string data, CodecResult result = CodecResult::success()) {
    return [data, result](Sink& sink) {
      for (std::size_t i = 0; i < data.size(); i += 3) {
        std::size_t n = std::min<std::size_t>(3, data.size() - i);
        if (!sink.write(reinterpret_cast<const std::uint8_t*>(data.data() + i), n)) {
          return CodecResult::failure(CodecStatus::sink_failed, "write failed");
        }
      }
      return result;
    };
  }
  // Replacing existing files (-o), or reporting them.
  static ExtractOptions options_replacing(bool replace) {
    ExtractOptions o;
    o.existing = replace ? ExistingFile::replace : ExistingFile::report;
    return o;
  }
  ExtractOutcome extract(const ExtractEntry& e, const std::string& data, bool overwrite = false) {
    return extract_entry(root_, e, giving(data), options_replacing(overwrite), names_, later_);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every file below base_, relative to it.
  std::vector<std::string> all_files() const {
    std::vector<std::string> out;
    for (auto& de : fs::recursive_directory_iterator(base_)) {
      out.push_back(fs::relative(de.path(), base_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  tools_testing::TempFolder folder_{"extractor_test"};
  fs::path base_;
  OutputDirectory root_;
  ExtractedNames names_;
  LinksAndFolders later_;
};

TEST_F(ExtractorTest, WritesFilesAndTheirFoldersWithTheirDate) {
  // The two members below unix/sub check that the second one enters the folders made for the first
  // instead of failing on them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TOP.TXT", "top"},
      {"DOS\\SUB\\FILE.TXT", "dos separators"},
      {"unix/sub/file.txt", "unix separators"},
      {"unix/sub/other.txt", "same folders again"},
      {"EMPTY.DAT", ""},
  };
  for (const auto& [name, data] : cases) {
    ExtractOutcome o = extract(entry(name, data), data);
    ASSERT_EQ(o.status, ExtractStatus::file_written) << name << ": " << o.message;
  }
  EXPECT_EQ(slurp(base_ / "out/TOP.TXT"), "top");
  EXPECT_EQ(slurp(base_ / "out/DOS/SUB/FILE.TXT"), "dos separators");
  EXPECT_EQ(slurp(base_ / "out/unix/sub/other.txt"), "same folders again");
  EXPECT_TRUE(fs::is_regular_file(base_ / "out/EMPTY.DAT"));
  // Folder entries, with either separator at the end, and one marked only
  // by its DOS attribute.
  for (const char* name : {"DOSDIR\\", "unixdir/", "ATTRDIR"}) {
    ExtractEntry e = entry(name, "");
    if (std::string(name) == "ATTRDIR") e.external_attributes = 0x10;
    ExtractOutcome o = extract(e, "");
    EXPECT_EQ(o.status, ExtractStatus::folder_created) << name << ": " << o.message;
  }
  EXPECT_TRUE(fs::is_directory(base_ / "out/DOSDIR"));
  EXPECT_TRUE(fs::is_directory(base_ / "out/unixdir"));
  EXPECT_TRUE(fs::is_directory(base_ / "out/ATTRDIR"));
  struct stat st;
  ASSERT_EQ(::stat((base_ / "out/TOP.TXT").c_str(), &st), 0);
  // The expected value comes from the same conversion function, so this holds in any time zone.
  // The DosTime test compares that function itself with mktime.
  EXPECT_EQ(st.st_mtime, dos_to_unix_time(entry("", "").dos_date, entry("", "").dos_time));
}

TEST_F(ExtractorTest, ADeepNameNeedsNoMoreThanTwoOpenFolders) {
  // 300 levels against a limit of 64 descriptors (and short enough that
  // the clean-up can still remove the tree by path).
  std::string name;
  // A walk that kept a descriptor open for each level would run out long before the leaf.
  for (int i = 0; i < 300; ++i) name += "d/";
  name += "leaf";
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  // Only the soft limit is lowered. The hard limit keeps its value, so the old soft limit can be
  // restored without special rights.
  struct rlimit low = {64, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ExtractOutcome o = extract(entry(name, "deep"), "deep");
  // Restored before the outcome is judged, so the clean-up and the later tests have their
  // descriptors back even when the extraction failed.
  setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_EQ(o.status, ExtractStatus::file_written) << o.message;
}

TEST_F(ExtractorTest, RefusesUnsafeNamesAndWritesNothingForThem) {
  // The names cover several refusal rules of make_safe_path: a ".." part with either separator, a
  // leading separator, a drive letter, an empty component and a control character.
  for (const char* name :
       {"../x", "/etc/x", "C:\\x", "a/../../x", "a\\..\\..\\x", "..\\x", "\\x", "a//x", "x\n"}) {
    ExtractOutcome o = extract(entry(name, "bad"), "bad");
    EXPECT_EQ(o.status, ExtractStatus::refused) << name;
    EXPECT_FALSE(o.message.empty()) << name;
  }
  // No folder "a" may appear either. A name such as "a/../../x" has to be refused as a whole
  // before its first component is created.
  EXPECT_EQ(all_files(), (std::vector<std::string>{"out", "outside"}));
}

TEST_F(ExtractorTest, DoesNotFollowALinkAlreadyInTheTarget) {
  fs::create_directory_symlink(base_ / "outside", base_ / "out" / "a");
  // The target of this link does not exist, so a create that followed the link would make
  // outside/f, and the final emptiness check would notice it.
  fs::create_symlink(base_ / "outside" / "f", base_ / "out" / "f");
  ExtractOutcome through_folder = extract(entry("a/x", "bad"), "bad");
  // A link on the way to the file is a failure, while a link in the file's own place counts as an
  // existing entry and is skipped.
  EXPECT_EQ(through_folder.status, ExtractStatus::failed);
  EXPECT_NE(through_folder.message.find("symbolic link"), std::string::npos)
      << through_folder.message;
  ExtractOutcome onto_link = extract(entry("f", "bad"), "bad");
  EXPECT_EQ(onto_link.status, ExtractStatus::skipped);
  // Even with overwrite, the link is replaced, never written through.
  ExtractOutcome replaced = extract(entry("f", "new"), "new", true);
  EXPECT_EQ(replaced.status, ExtractStatus::file_written) << replaced.message;
  EXPECT_FALSE(fs::is_symlink(base_ / "out" / "f"));
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
}

// Case twins and the names Windows refuses are files of their own here, and
// the same name written again follows the -o rule as before.
TEST_F(ExtractorTest, NamesThatDifferOnlyInCaseAreSeparateFilesHere) {
  // On Windows con.txt is a device name, the colon in ab:c starts a stream name and the final dot
  // of "end." is dropped. The drive letter rule leaves ab:c alone because it looks for a colon in
  // second place only.
  for (const char* name : {"readme", "README", "Docs/a", "DOCS/a", "con.txt", "ab:c", "end."}) {
    ExtractOutcome o = extract(entry(name, name), name, true);
    EXPECT_EQ(o.status, ExtractStatus::file_written) << name << ": " << o.message;
    EXPECT_EQ(slurp(base_ / "out" / name), name);
  }
  EXPECT_EQ(extract(entry("readme", "again"), "again").status, ExtractStatus::skipped);
  EXPECT_EQ(extract(entry("readme", "again"), "again", true).status, ExtractStatus::file_written);
  EXPECT_EQ(slurp(base_ / "out/readme"), "again");
}

TEST_F(ExtractorTest, KeepsExistingFilesUnlessOverwriting) {
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the extraction starts.
  std::ofstream(base_ / "out" / "keep.txt") << "mine";
  ExtractOutcome o = extract(entry("keep.txt", "theirs"), "theirs");
  EXPECT_EQ(o.status, ExtractStatus::skipped);
  // The message has to name the option that would allow the replacement.
  EXPECT_NE(o.message.find("-o"), std::string::npos) << o.message;
  EXPECT_EQ(slurp(base_ / "out/keep.txt"), "mine");
  o = extract(entry("keep.txt", "theirs"), "theirs", true);
  EXPECT_EQ(o.status, ExtractStatus::file_written);
  EXPECT_EQ(slurp(base_ / "out/keep.txt"), "theirs");
}

TEST_F(ExtractorTest, AFailedOrOverlongMemberLeavesNothing) {
  struct Case {
    std::string name;
    std::string delivered;
    std::uint64_t declared;
    CodecResult result;
    std::string message_contains;
  };
  const std::vector<Case> cases = {
      {"crc.txt", "abcdef", 6, CodecResult::failure(CodecStatus::corrupt, "CRC-32 mismatch"),
       "CRC-32 mismatch"},
      {"long.txt", "abcdefgh", 5, CodecResult::success(), "longer than the declared size"},
      {"short.txt", "abc", 5, CodecResult::success(), "shorter than the declared size"},
      {"cut.txt", "ab", 9, CodecResult::failure(CodecStatus::truncated, ""),
       "unexpected end of data"},
  };
  for (const Case& c : cases) {
    ExtractEntry e = entry(c.name, c.delivered);
    e.uncompressed_size = c.declared;
    ExtractOutcome o = extract_entry(root_, e, giving(c.delivered, c.result), {}, names_, later_);
    EXPECT_EQ(o.status, ExtractStatus::failed) << c.name;
    EXPECT_NE(o.message.find(c.message_contains), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("removed"), std::string::npos) << o.message;
    EXPECT_FALSE(fs::exists(base_ / "out" / c.name)) << c.name;
  }
  // A member refused before its first byte (a wrong password) leaves no
  // file either, and the message does not speak of a partial one.
  ExtractOutcome o = extract_entry(
      root_, entry("locked.txt", "abc"),
      [](Sink&) { return CodecResult::failure(CodecStatus::corrupt, "wrong password"); }, {},
      names_, later_);
  EXPECT_EQ(o.status, ExtractStatus::failed);
  EXPECT_EQ(o.message, "wrong password");
  EXPECT_FALSE(fs::exists(base_ / "out" / "locked.txt"));
}

// With overwrite, a member that fails does not cost the file it was to
// replace: the old file keeps its bytes, mode, time and inode, and no
// temporary file is left beside it.
TEST_F(ExtractorTest, AFailedMemberOverAnExistingFileLeavesItAsItWas) {
  struct Case {
    std::string delivered;
    std::uint64_t declared;
    CodecResult result;
    std::string message_contains;
  };
  const std::vector<Case> cases = {
      {"abcdef", 6, CodecResult::failure(CodecStatus::corrupt, "CRC-32 mismatch"),
       "CRC-32 mismatch"},
      {"abcdefgh", 5, CodecResult::success(), "longer than the declared size"},
      {"abc", 5, CodecResult::success(), "shorter than the declared size"},
      {"ab", 9, CodecResult::failure(CodecStatus::truncated, ""), "unexpected end of data"},
      {"", 3, CodecResult::failure(CodecStatus::corrupt, "wrong password"), "wrong password"},
  };
  const fs::path old_file = base_ / "out" / "f.txt";
  const std::string old_bytes("old\0bytes\r\n\xff", 12);
  std::ofstream(old_file, std::ios::binary) << old_bytes;
  ASSERT_EQ(::chmod(old_file.c_str(), 0600), 0);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), times, 0), 0);
  struct stat before;
  ASSERT_EQ(::stat(old_file.c_str(), &before), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message_contains);
    ExtractEntry e = entry("f.txt", c.delivered);
    e.uncompressed_size = c.declared;
    ExtractOutcome o = extract_entry(root_, e, giving(c.delivered, c.result),
                                     options_replacing(true), names_, later_);
    EXPECT_EQ(o.status, ExtractStatus::failed);
    EXPECT_NE(o.message.find(c.message_contains), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("the existing file is kept"), std::string::npos) << o.message;
    EXPECT_EQ(slurp(old_file), old_bytes);
    struct stat after;
    ASSERT_EQ(::stat(old_file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(all_files(), (std::vector<std::string>{"out", "out/f.txt", "outside"}));
  }
  // And one that checks out replaces it.
  ExtractOutcome o = extract(entry("f.txt", "new"), "new", true);
  EXPECT_EQ(o.status, ExtractStatus::file_written) << o.message;
  EXPECT_EQ(slurp(old_file), "new");
  EXPECT_EQ(all_files(), (std::vector<std::string>{"out", "out/f.txt", "outside"}));
}

TEST_F(ExtractorTest, ModesLoseSpecialBitsAndLinksAreNotCreated) {
  struct Case {
    std::string name;
    std::uint32_t unix_mode;
    std::uint16_t made_by;
    ExtractStatus status;
    unsigned expected_mode;  // 0: not checked
  };
  const std::vector<Case> cases = {
      {"suid", 0104755, 3 << 8, ExtractStatus::file_written, 0755},
      {"sgid", 0102750, 3 << 8, ExtractStatus::file_written, 0750},
      {"sticky", 0101777, 3 << 8, ExtractStatus::file_written, 0777},
      {"private", 0100600, 3 << 8, ExtractStatus::file_written, 0600},
      {"darwin", 0100700, 19 << 8, ExtractStatus::file_written, 0700},
      {"link", 0120777, 3 << 8, ExtractStatus::skipped, 0},
      {"linkdir/", 0040755, 3 << 8, ExtractStatus::folder_created, 0},
      {"unixdir", 0040755, 3 << 8, ExtractStatus::folder_created, 0},
      // A DOS archive's high bits are not a mode, whatever they hold.
      {"dosfile", 0120777, 0, ExtractStatus::file_written, 0},
  };
  for (const Case& c : cases) {
    ExtractEntry e = entry(c.name, "/etc/passwd");
    e.version_made_by = c.made_by;
    e.external_attributes = c.unix_mode << 16;
    if (c.status == ExtractStatus::folder_created) e.uncompressed_size = 0;
    ExtractOutcome o = extract_entry(
        root_, e, giving(c.status == ExtractStatus::folder_created ? "" : "/etc/passwd"), {},
        names_, later_);
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.message;
    struct stat st;
    if (c.expected_mode) {
      ASSERT_EQ(::lstat((base_ / "out" / c.name).c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_mode & 07777, c.expected_mode) << c.name;
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / "out" / "link")));
  EXPECT_TRUE(fs::is_directory(base_ / "out" / "linkdir"));
  EXPECT_TRUE(fs::is_directory(base_ / "out" / "unixdir"));
  EXPECT_TRUE(fs::is_regular_file(base_ / "out" / "dosfile"));
}

TEST_F(ExtractorTest, DosNamesAreConvertedAndBrokenUtf8IsRefused) {
  // Without the UTF-8 flag the name is read in a DOS code page, where 0x8E is Ä. In UTF-8 that
  // letter takes the two bytes C3 84.
  ExtractOutcome o = extract(entry("\x8E"
                                   "RGER.TXT",
                                   "x"),
                             "x");  // ÄRGER
  ASSERT_EQ(o.status, ExtractStatus::file_written) << o.message;
  EXPECT_EQ(o.path, "\xC3\x84RGER.TXT");
  EXPECT_TRUE(fs::exists(base_ / "out" / "\xC3\x84RGER.TXT"));
  ExtractEntry flagged = entry("caf\xC3\xA9", "y");
  flagged.utf8_name = true;
  EXPECT_EQ(extract(flagged, "y").status, ExtractStatus::file_written);
  EXPECT_TRUE(fs::exists(base_ / "out" / "caf\xC3\xA9"));
  // The byte 0xFF cannot occur in UTF-8. With the flag set there is no falling back to the DOS
  // code page, so the member is refused.
  ExtractEntry broken = entry("bad\xFF", "z");
  broken.utf8_name = true;
  EXPECT_EQ(extract(broken, "z").status, ExtractStatus::refused);
}

// A 0x7075 block for `name`, tied to the header name `raw` (or to `crc_of`).
std::string unicode_path_block(const std::string& raw, const std::string& name) {
  // The checksum covers the raw header name, not the Unicode name. If a tool renames the member
  // and leaves the block alone, the two no longer agree and the block counts as stale.
  std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
  std::string b = "\x75\x70";
  // The 5 covers one version byte and four checksum bytes. For "café.txt", 9 bytes in UTF-8, the
  // size is 14 and is stored low byte first as 0E 00.
  std::size_t size = 5 + name.size();
  b += static_cast<char>(size & 0xFF);
  b += static_cast<char>(size >> 8);
  b += '\x01';
  for (int i = 0; i < 4; ++i) b += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return b + name;
}

TEST_F(ExtractorTest, TheUnicodePathBlockNamesTheFileWhenItStillMatches) {
  struct Case {
    std::string raw;
    std::string extra;
    ExtractStatus status;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"CAFE.TXT", unicode_path_block("CAFE.TXT", "caf\xC3\xA9.txt"), ExtractStatus::file_written,
       "caf\xC3\xA9.txt"},
      // Stale: made for another header name, so the header name is used.
      {"OTHER.TXT", unicode_path_block("RENAMED.TXT", "wrong.txt"), ExtractStatus::file_written,
       "OTHER.TXT"},
      // Not UTF-8: ignored.
      {"BAD.TXT", unicode_path_block("BAD.TXT", "bad\xFF"), ExtractStatus::file_written, "BAD.TXT"},
      // The Unicode name is checked like any other.
      {"DOTS.TXT", unicode_path_block("DOTS.TXT", "../escape.txt"), ExtractStatus::refused,
       "../escape.txt"},
  };
  for (const Case& c : cases) {
    ExtractEntry e = entry(c.raw, "u");
    e.extra = c.extra;
    ExtractOutcome o = extract(e, "u");
    EXPECT_EQ(o.status, c.status) << c.raw << ": " << o.message;
    // The reported path shows which of the two names was chosen, also for the refused member.
    EXPECT_EQ(o.path, c.path) << c.raw;
  }
  EXPECT_TRUE(fs::exists(base_ / "out" / "caf\xC3\xA9.txt"));
  EXPECT_FALSE(fs::exists(base_ / "escape.txt"));
}

TEST_F(ExtractorTest, TheExtendedTimestampWinsOverTheDosTime) {
  ExtractEntry e = entry("stamped", "s");
  // id 0x5455, 5 bytes: flags (mtime present), mtime 1234567890 little-endian.
  e.extra = std::string("\x55\x54\x05\x00\x01\xD2\x02\x96\x49", 9);
  ASSERT_EQ(extract(e, "s").status, ExtractStatus::file_written);
  struct stat st;
  ASSERT_EQ(::stat((base_ / "out/stamped").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
}

// A terminating signal in the middle of a member: the member's source stalls
// (a pipe nobody writes to) after half its bytes are on disk, and only then
// the signal comes, so the file is sure to be partial when it arrives. The
// process dies of the signal and the partial file is gone.
TEST_F(ExtractorTest, WithoutFoldersEveryFileLandsInTheRootAfterTheWholeNameIsChecked) {
  ExtractOptions flat;
  flat.junk_folders = true;
  struct Case {
    const char* name;
    ExtractStatus status;
    const char* path;
  } cases[] = {
      {"a/b/c.txt", ExtractStatus::file_written, "c.txt"},
      {"x\\y\\d.txt", ExtractStatus::file_written, "d.txt"},
      {"./e.txt", ExtractStatus::file_written, "e.txt"},
      {"folder/", ExtractStatus::folder_dropped, "folder"},
      {"q/c.txt", ExtractStatus::skipped, "c.txt"},
      {"a/../../x", ExtractStatus::refused, "a/../../x"},
      {"/etc/passwd", ExtractStatus::refused, "/etc/passwd"},
      {"C:\\x\\y", ExtractStatus::refused, "C:\\x\\y"},
      {"a/..", ExtractStatus::refused, "a/.."},
  };
  for (const Case& c : cases) {
    ExtractOutcome o = extract_entry(root_, entry(c.name, "z"), giving("z"), flat, names_, later_);
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.message;
    EXPECT_EQ(o.path, c.path) << c.name;
  }
  const std::vector<std::string> files = {"out", "out/c.txt", "out/d.txt", "out/e.txt", "outside"};
  EXPECT_EQ(all_files(), files);
}

// A signal in the middle of a member, while the source stalls after some
// bytes: the partial file goes, and so does the temporary file of a
// replacement, whose old file stays as it was.
TEST_F(ExtractorTest, ASignalWhileTheSourceStallsRemovesThePartialFile) {
  for (bool replacing : {false, true}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::to_string(sig) + (replacing ? ", replacing" : ""));
      int ready[2], stall[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(stall), 0);
      const std::string name = "stalled" + std::to_string(sig) + (replacing ? "-old" : "");
      if (replacing) std::ofstream(base_ / "out" / name) << "the old file";
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const struct rlimit no_core = {0, 0};  // SIGQUIT would dump core
        setrlimit(RLIMIT_CORE, &no_core);
        close(ready[0]);
        close(stall[1]);
        remove_partial_output_on_signals();
        MemberDecoder stalling = [&](Sink& sink) {
          sink.write(reinterpret_cast<const std::uint8_t*>("half"), 4);
          char c = 'r';
          if (write(ready[1], &c, 1) != 1) _exit(20);
          while (read(stall[0], &c, 1) != 0) {
          }
          return CodecResult::success();
        };
        ExtractEntry e = entry(name, "half and the rest");
        extract_entry(root_, e, stalling, options_replacing(replacing), names_, later_);
        _exit(21);  // the source never ends: only the signal stops this
      }
      close(ready[1]);
      close(stall[0]);
      char c = 0;
      ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child never reached the stalled source";
      std::vector<std::string> during;
      for (auto& de : fs::directory_iterator(base_ / "out"))
        during.push_back(de.path().filename().string());
      if (replacing) {
        // The old file as it was, and the new data beside it.
        EXPECT_EQ(slurp(base_ / "out" / name), "the old file");
        ASSERT_EQ(during.size(), 2u);
        const std::string temp = during[0] == name ? during[1] : during[0];
        EXPECT_EQ(temp.rfind("." + name + ".", 0), 0u) << temp;
        EXPECT_EQ(slurp(base_ / "out" / temp), "half") << "the new file is partial now";
      } else {
        EXPECT_EQ(during, std::vector<std::string>{name});
        EXPECT_EQ(slurp(base_ / "out" / name), "half") << "the file is partial now";
      }
      kill(pid, sig);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      close(ready[0]);
      close(stall[1]);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      if (replacing) {
        EXPECT_EQ(slurp(base_ / "out" / name), "the old file");
        EXPECT_EQ(all_files(), (std::vector<std::string>{"out", "out/" + name, "outside"}))
            << "a temporary file left by signal " << sig;
        fs::remove(base_ / "out" / name);
      } else {
        EXPECT_FALSE(fs::exists(base_ / "out" / name)) << "partial file left by signal " << sig;
      }
    }
  }
}

// Members written on several threads at once (begin_entry in order, then
// write_entry on a thread each), every one stalled half-way: SIGTERM removes
// the partial file of each, and the temporary file of each that replaces
// one, and leaves every old file as it was.
TEST_F(ExtractorTest, ASignalRemovesThePartialFilesOfEveryThread) {
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; i += 2)
    std::ofstream(base_ / "out" / ("m" + std::to_string(i))) << "old";
  int ready[2], stall[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stall), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(stall[1]);
    remove_partial_output_on_signals(80);
    MemberDecoder stalling = [&](Sink& sink) {
      sink.write(reinterpret_cast<const std::uint8_t*>("half"), 4);
      char c = 'r';
      if (write(ready[1], &c, 1) != 1) _exit(20);
      while (read(stall[0], &c, 1) != 0) {
      }
      return CodecResult::success();
    };
    std::vector<PendingFile> files(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      ExtractEntry e = entry("m" + std::to_string(i), "half and the rest");
      begin_entry(root_, e, stalling, options_replacing(true), names_, later_, files[i]);
      if (!files[i].pending()) _exit(22);
    }
    std::vector<std::thread> threads;
    for (PendingFile& f : files) threads.emplace_back([&] { write_entry(f, stalling, names_); });
    for (std::thread& t : threads) t.join();
    _exit(21);  // the sources never end: only the signal stops this
  }
  close(ready[1]);
  close(stall[0]);
  for (int i = 0; i < kFiles; ++i) {
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "a thread never reached its stalled source";
  }
  std::vector<std::string> during;
  for (auto& de : fs::directory_iterator(base_ / "out")) {
    during.push_back(de.path().filename().string());
    const std::string& name = during.back();
    const bool partial = name[0] == '.' || name == "m1" || name == "m3" || name == "m5";
    EXPECT_EQ(slurp(de.path()), partial ? "half" : "old") << name;
  }
  EXPECT_EQ(during.size(), kFiles + kFiles / 2u) << "a file each, and the old ones beside";
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(ready[0]);
  close(stall[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 80);
  EXPECT_EQ(all_files(),
            (std::vector<std::string>{"out", "out/m0", "out/m2", "out/m4", "outside"}));
  for (int i = 0; i < kFiles; i += 2)
    EXPECT_EQ(slurp(base_ / "out" / ("m" + std::to_string(i))), "old");
}

// The paths two members may both land on meet in their keys: the same
// name in another case, the same last name with -j, a folder through a
// file; a name that is refused has none.
TEST(OutputPathKeys, NamesThatMayLandOnOneFileMeet) {
  auto keys = [](const std::string& name, bool junk = false) {
    ExtractEntry e;
    e.raw_name = name;
    return output_path_keys(e, junk);
  };
  EXPECT_EQ(keys("docs/Read.Me"), (std::vector<std::string>{"DOCS", "DOCS/READ.ME"}));
  EXPECT_EQ(keys("DOCS/read.me"), keys("docs/Read.Me"));
  EXPECT_EQ(keys("a/b/read.me", true), (std::vector<std::string>{"READ.ME"}));
  EXPECT_EQ(keys("x/y").front(), keys("x").back());
  EXPECT_NE(keys("docs/read.me").back(), keys("docs/read.me2").back());
  EXPECT_TRUE(keys("../evil").empty());
  EXPECT_TRUE(keys("/etc/passwd").empty());
}

struct ExtraCase {
  std::string extra;
  // An absent value means no usable time was found. Zero is a real time, the start of 1970, and
  // must not be mistaken for absence.
  std::optional<std::time_t> mtime;
};

TEST(ExtendedTimestamp, ReadsOnlyWellFormedBlocks) {
  // A block is a two-byte id, a two-byte size, then a flag byte and the times, all low byte first.
  // In the second block example the flags announce more than one time but the 5 bytes hold just
  // one; the modification time comes first, so 16 is still read.
  const std::vector<ExtraCase> cases = {
      {"", std::nullopt},
      {std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9), 0},
      // After another block (a Unix extra 0x7875 of 3 bytes).
      {std::string("\x75\x78\x03\x00\x01\x02\x03\x55\x54\x05\x00\x03\x10\x00\x00\x00", 16), 16},
      // Negative: before 1970.
      {std::string("\x55\x54\x05\x00\x01\xFF\xFF\xFF\xFF", 9), -1},
      // Flag says no mtime (access time only).
      {std::string("\x55\x54\x05\x00\x02\x10\x00\x00\x00", 9), std::nullopt},
      // Block claims more than there is.
      {std::string("\x55\x54\x09\x00\x01\x10\x00\x00\x00", 9), std::nullopt},
      // Too short for the time.
      {std::string("\x55\x54\x03\x00\x01\x10\x00", 7), std::nullopt},
      // A stray byte after the blocks.
      {std::string("\x55\x54\x05\x00\x01\x07\x00\x00\x00\x99", 10), 7},
  };
  for (const ExtraCase& c : cases) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.extra.data()), c.extra.size());
    EXPECT_EQ(extended_timestamp_mtime(bytes), c.mtime) << c.extra.size();
  }
}

// The time a file gets: 0x5455 first, then 0x5855, then 0x000d, each only
// when well formed; otherwise the DOS fields.
TEST(MemberTime, TheExtendedTimestampThenTheUnixBlocksThenTheDosTime) {
  const std::string ut("\x55\x54\x05\x00\x01\xD2\x02\x96\x49", 9);  // 1234567890
  // Access time 1, modification time 0xFEDCBA98 (after 2038: unsigned).
  const std::string ux_central("\x55\x58\x08\x00\x01\x00\x00\x00\x98\xBA\xDC\xFE", 12);
  // The longer form has 12 bytes of content: the same two times, then a user and a group id of two
  // bytes each. The second time, 0x10, gives the expected 16.
  const std::string ux_local("\x55\x58\x0C\x00\x01\x00\x00\x00\x10\x00\x00\x00\xE8\x03\xE8\x03",
                             16);
  // Access time, modification time 1000000000, uid, gid, a link target.
  const std::string pk("\x0D\x00\x10\x00\x05\x00\x00\x00\x00\xCA\x9A\x3B\xE8\x03\xE8\x03link", 20);
  // Six bytes of content end in the middle of the modification time, so the block is useless and
  // the DOS time has to be taken.
  const std::string pk_short("\x0D\x00\x06\x00\x05\x00\x00\x00\x00\xCA", 10);
  ExtractEntry dos;
  dos.dos_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
  dos.dos_time = (4 << 11) | (5 << 5) | 3;
  const std::time_t dos_time = dos_to_unix_time(dos.dos_date, dos.dos_time);
  // Where two blocks are joined, the weaker one stands first, so a reader that took the first
  // block it met would fail.
  const std::pair<std::string, std::time_t> cases[] = {
      {"", dos_time},
      {ux_central, 0xFEDCBA98},
      {ux_local, 16},
      {pk, 1000000000},
      {pk_short, dos_time},
      {pk + ux_central, 0xFEDCBA98},
      {ux_local + ut, 1234567890},
      {pk + ut, 1234567890},
      {std::string("\x55\x58\x09\x00", 4) + ux_central.substr(4), dos_time},  // runs past the end
  };
  for (const auto& [extra, want] : cases) {
    ExtractEntry e = dos;
    e.extra = extra;
    EXPECT_EQ(member_mtime(e), want) << extra.size();
  }
}

TEST(DosTime, MatchesTheCLibraryForTheSameLocalTime) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so 101 and 1 mean February 2001.
  t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 6;
  // A value of -1 lets the library decide whether daylight saving time applies, since DOS fields
  // do not record it.
  t.tm_isdst = -1;
  std::uint16_t date = ((2001 - 1980) << 9) | (2 << 5) | 3;
  std::uint16_t time = (4 << 11) | (5 << 5) | 3;
  EXPECT_EQ(dos_to_unix_time(date, time), std::mktime(&t));
  // The last representable moment: 2107-12-31 23:59:58.
  struct tm last = {};
  last.tm_year = 207, last.tm_mon = 11, last.tm_mday = 31, last.tm_hour = 23, last.tm_min = 59;
  last.tm_sec = 58, last.tm_isdst = -1;
  // 0xFF9F splits into year 127, month 12 and day 31; 0xBF7D splits into hour 23, minute 59 and 29
  // double seconds.
  EXPECT_EQ(dos_to_unix_time(0xFF9F, 0xBF7D), std::mktime(&last));
}

}  // namespace
}  // namespace ziplib

namespace ziplib {
namespace {

// -u and -f replace a file only when the member is newer: to the second
// against a Unix time, and against a DOS time (two-second steps) after the
// file's odd second is rounded up, as zip rounds it when it stores one.
TEST(MemberIsNewer, ComparesAsUnzipDoes) {
  ExtractEntry dos;
  dos.dos_date = ((2015 - 1980) << 9) | (6 << 5) | 7;
  dos.dos_time = (8 << 11) | (9 << 5) | (10 / 2);
  const std::time_t d = dos_to_unix_time(dos.dos_date, dos.dos_time);
  const std::time_t u = 1500000000;
  ExtractEntry ut = dos;  // and a DOS time a day later, which the Unix time overrides
  ut.dos_date += 1;
  const unsigned char ut_block[] = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0};
  ut.extra.assign(reinterpret_cast<const char*>(ut_block), sizeof ut_block);
  for (int i = 0; i < 4; ++i) ut.extra[5 + i] = static_cast<char>((u >> (8 * i)) & 0xff);
  ExtractEntry ux = dos;  // Info-ZIP's old Unix block: access time, then modification time
  const unsigned char ux_block[] = {0x55, 0x58, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ux.extra.assign(reinterpret_cast<const char*>(ux_block), sizeof ux_block);
  for (int i = 0; i < 4; ++i) ux.extra[8 + i] = static_cast<char>((u >> (8 * i)) & 0xff);
  struct Case {
    const char* what;
    const ExtractEntry& entry;
    std::time_t existing;
    bool newer;
  } cases[] = {
      {"DOS, same time", dos, d, false},
      {"DOS, file one second older: rounded up to the same", dos, d - 1, false},
      {"DOS, file two seconds older", dos, d - 2, true},
      {"DOS, file one second newer", dos, d + 1, false},
      {"DOS, file a day older", dos, d - 86400, true},
      {"extended timestamp, same time", ut, u, false},
      {"extended timestamp, file one second older", ut, u - 1, true},
      {"extended timestamp, file one second newer", ut, u + 1, false},
      {"Unix block, file one second older", ux, u - 1, true},
      {"Unix block, same time", ux, u, false},
  };
  for (const Case& c : cases) EXPECT_EQ(member_is_newer(c.entry, c.existing), c.newer) << c.what;
}

// A link's target is taken from the link's own folder and must stay below
// the root, whatever its text.
TEST(LinkTarget, StaysBelowTheRootOrIsRefused) {
  struct Case {
    std::vector<std::string> folder;
    std::string target;
    const char* resolved;  // joined with '/'; nullptr: refused
    const char* reason;
  } cases[] = {
      {{"a"}, "b", "a/b", ""},
      {{"a"}, "../b", "b", ""},
      {{"a", "b"}, "../../c/./d/", "c/d", ""},
      // Down and up again would go through "x", which may be a link.
      {{"a"}, "x/../y", nullptr, "after a name"},
      {{"a"}, "../b/../c", nullptr, "after a name"},
      {{"a"}, "..", "", ""},
      {{"a"}, "../..", nullptr, "outside"},
      {{}, "../etc/passwd", nullptr, "outside"},
      {{"a"}, "../../etc/passwd", nullptr, "outside"},
      {{"a"}, "x/../../../y", nullptr, "after a name"},
      {{"a"}, "/etc/passwd", nullptr, "absolute"},
      {{"a"}, "", nullptr, "empty"},
      {{"a"}, "b\nc", nullptr, "control character"},
  };
  for (const Case& c : cases) {
    LinkTarget t = resolve_link_target(c.folder, c.target);
    SCOPED_TRACE(c.target);
    ASSERT_EQ(t.ok, c.resolved != nullptr) << t.reason;
    if (!c.resolved) {
      EXPECT_NE(t.reason.find(c.reason), std::string::npos) << t.reason;
      continue;
    }
    std::string joined;
    for (const std::string& p : t.resolved) joined += (joined.empty() ? "" : "/") + p;
    EXPECT_EQ(joined, c.resolved);
  }
}

}  // namespace
}  // namespace ziplib
