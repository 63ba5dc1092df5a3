// Recompressing whole archives in-process, on every system: what is
// imploded, deflated or kept, the same bytes for any thread count, memory
// budgets, failures, and an archive another program changes during the run.
// The scenes that another program sets differ between systems (a rename
// over an open file, an edit with the time set back, the read-only
// attribute): those steps have one version per system here, the tests
// around them are shared. The tests that make their archives with Info-ZIP
// zip run on POSIX only; on Windows the archives are fixtures of another
// tool.
#include "ziplib/recompress/recompress.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
#include "tests/temp_folder.h"
#include "ziplib/container/archive_writer.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/io/random_access_file.h"
#ifdef _WIN32
#include "ziplib/io/win32_text.h"
#else
#include "ziplib/io/atomic_file_test_support.h"
#endif

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

namespace fs = std::filesystem;

#ifdef _WIN32
using win32::wide;

// Renames `from` over `to`, which others may have open (with sharing for
// delete), as a program on Windows 10 does with FileRenameInfoEx and POSIX
// semantics; false where the system refuses.
bool rename_over_open_file(const std::string& from, const std::string& to) {
  HANDLE h = CreateFileW(wide(from).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring target = wide(to);
  std::string buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS, _POSIX_SEMANTICS
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  const auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  bool ok =
      SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(buffer.size())) ||
      SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
  CloseHandle(h);
  return ok;
}

#endif

class RecompressTest : public ::testing::Test {
 protected:
  void TearDown() override {
#ifdef _WIN32
    for (const auto& e : fs::directory_iterator(folder_.location()))
      SetFileAttributesW(e.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    ASSERT_TRUE(folder_.remove());
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
#ifndef _WIN32
  // A shell command in the test's folder, its output thrown away.
  int sh(const std::string& command) {
    tools_testing::RunOptions options;
    options.cwd = dir_;
    return tools_testing::run_shell(command, options).exit_code;
  }
#endif
  std::string read(const std::string& name) { return tools_testing::read_file(path(name)); }
  void write(const std::string& name, const std::string& bytes) {
#ifdef _WIN32
    SetFileAttributesW(wide(path(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    tools_testing::write_file(path(name), bytes);
  }
  // How many names the test's folder holds.
  std::size_t folder_entries() const { return tools_testing::list_folder(dir_).size(); }
  // The archive the shared tests work on, and another program's version of
  // it: on POSIX made by Info-ZIP zip, on Windows a fixture of another tool
  // (empty without the fixtures). `edit_at` is a byte the other program may
  // change in place and the archive still reads: inside a member's data, or
  // on Windows a byte of a member's name in the central directory.
  struct Scene {
    std::string original, theirs;
    std::uint64_t edit_at = 0;
  };
  void make_scene(Scene* scene);
  // No temporary file of rezip's is left in the test's folder.
  bool no_temporary_file() const {
    for (const std::string& n : tools_testing::list_folder(dir_))
      if (n.find("tmp") != std::string::npos) return false;
    return true;
  }
  std::vector<ZipEntry> entries(const std::string& name) {
    std::string error;
    auto f = RandomAccessFile::open(path(name), &error);
    EXPECT_TRUE(f) << error;
    if (!f) return {};
    DirectoryResult d = read_central_directory(*f);
    EXPECT_TRUE(d.ok()) << d.error;
    return d.archive.entries;
  }
  tools_testing::TempFolder folder_{"recompress_test"};
  const std::string& dir_ = folder_.path();
};

#ifndef _WIN32
std::string text(std::size_t size, unsigned seed) {
  static const char* words[] = {"alpha ",   "beta ", "gamma ", "delta\n",
                                "epsilon ", "zeta ", "eta ",   "theta\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % 8];
  s.resize(size);
  return s;
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}
#endif

// The other program's steps, one version per system.
#ifdef _WIN32
// Another file at the archive's name; where the system will not rename
// over a file that is open, the other program saves its version into it.
void other_writer_replaces(const std::string& archive, const std::string& other,
                           const std::string& theirs) {
  if (!rename_over_open_file(other, archive)) tools_testing::write_file(archive, theirs);
}

// One byte at `at` changed with the last-write time set back: only the
// change time tells.
void other_writer_edits_in_place(const std::string& archive, std::uint64_t at_offset) {
  HANDLE h = CreateFileW(wide(archive).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILE_BASIC_INFO before, now;
  ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &before, sizeof before));
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(at_offset);
  // Repeated until the change time moves, which the file system's clock
  // granularity may delay by a tick.
  for (int round = 0; round < 100000; ++round) {
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "T", 1, &done, &at));
    FILE_BASIC_INFO back = before;
    back.ChangeTime.QuadPart = 0;  // left alone
    ASSERT_TRUE(SetFileInformationByHandle(h, FileBasicInfo, &back, sizeof back));
    ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &now, sizeof now));
    if (now.ChangeTime.QuadPart != before.ChangeTime.QuadPart) break;
    Sleep(1);
  }
  ASSERT_NE(now.ChangeTime.QuadPart, before.ChangeTime.QuadPart);
  ASSERT_EQ(now.LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
  CloseHandle(h);
}
#else
void other_writer_replaces(const std::string& archive, const std::string& other,
                           const std::string&) {
  ASSERT_EQ(rename(other.c_str(), archive.c_str()), 0);
}

// A byte at `at` changed with the modification time set back: only the
// change time tells.
void other_writer_edits_in_place(const std::string& archive, std::uint64_t at) {
  struct stat st;
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  ASSERT_TRUE(testing::edit_keeping_mtime(archive, at, st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
}
#endif

#ifdef _WIN32
void RecompressTest::make_scene(Scene* s) {
  s->original = tools_testing::read_file(fs::path(TOOLS_FIXTURES_DIR) / "commons-compress" /
                                         "bla-stored.zip");
  if (s->original.empty()) return;
  s->theirs = s->original.substr(0, s->original.size() - 1) + "!";
  s->edit_at = s->original.rfind("test1.xml");
}
#else
void RecompressTest::make_scene(Scene* s) {
  write("t.txt", text(40000, 7));
  write("u.txt", text(30000, 8));
  ASSERT_EQ(sh("zip -q -0 a.zip t.txt && zip -q -0 other.zip u.txt"), 0);
  s->original = read("a.zip");
  s->theirs = read("other.zip");
  s->edit_at = s->original.find("alpha");
}
#endif

// Another program changes the archive while rezip works, at the moments
// that matter: right after rezip opened it (before anything else could look
// at it again) and just before the replacement. Whether it puts a new file
// in its place or edits it in place and sets the modification time back,
// its version stays and rezip says why.
TEST_F(RecompressTest, AnArchiveChangedDuringTheRunIsLeftToTheOtherWriter) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(make_scene(&scene));
  if (scene.original.empty()) GTEST_SKIP() << "fixtures not found at " << TOOLS_FIXTURES_DIR;
  const std::string& original = scene.original;
  const std::string& theirs = scene.theirs;
  struct Case {
    RecompressMoment moment;
    bool in_place;
  } cases[] = {{RecompressMoment::opened, false},
               {RecompressMoment::opened, true},
               {RecompressMoment::before_commit, false},
               {RecompressMoment::before_commit, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.moment == RecompressMoment::opened ? "opened" : "before commit") +
                 (c.in_place ? ", edited in place" : ", replaced"));
    write("a.zip", original);
    write("other.zip", theirs);
    std::string expected;
    RecompressOptions options;
    int calls = 0;
    options.test_hook = [&](RecompressMoment m) {
      if (m != c.moment) return;
      ++calls;
      if (c.in_place)
        other_writer_edits_in_place(path("a.zip"), scene.edit_at);
      else
        other_writer_replaces(path("a.zip"), path("other.zip"), theirs);
      expected = read("a.zip");
    };
    RecompressResult r = recompress_archive(path("a.zip"), options);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.outcome, RecompressOutcome::failed);
    EXPECT_EQ(r.message, "changed during the run");
    EXPECT_TRUE(read("a.zip") == expected) << "the other writer's version stays";
    EXPECT_TRUE(expected != original);
    EXPECT_TRUE(no_temporary_file()) << "no temporary file is left";
  }
  // Untouched, the same archive is replaced: the hook alone changes nothing.
  write("a.zip", original);
  RecompressOptions options;
  options.test_hook = [](RecompressMoment) {};
  EXPECT_EQ(recompress_archive(path("a.zip"), options).outcome, RecompressOutcome::replaced);
}

// A fixture of another tool, replaced while recompress_archive has it open
// for reading (on Windows, the rename over an open file); a second run
// changes nothing.
TEST_F(RecompressTest, ReplacesTheArchiveItHasOpenAndASecondRunChangesNothing) {
  const std::string fixture = tools_testing::read_file(fs::path(TOOLS_FIXTURES_DIR) /
                                                       "commons-compress" / "bla-stored.zip");
  if (fixture.empty()) GTEST_SKIP() << "fixtures not found at " << TOOLS_FIXTURES_DIR;
  write("a.zip", fixture);
  const std::string original = read("a.zip");
  RecompressResult r = recompress_archive(path("a.zip"), {});
  ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
  const std::string recompressed = read("a.zip");
  EXPECT_LT(recompressed.size(), original.size());
  EXPECT_EQ(r.size_after, recompressed.size());
  EXPECT_EQ(folder_entries(), 1u) << "no temporary file is left";
  RecompressResult again = recompress_archive(path("a.zip"), {});
  EXPECT_EQ(again.outcome, RecompressOutcome::unchanged) << again.message;
  EXPECT_EQ(read("a.zip"), recompressed);
}

#ifdef _WIN32
// The read-only attribute. (On POSIX a mode without write permission is
// rezip's end-to-end tests' scene: root may write anyway.)
TEST_F(RecompressTest, AReadOnlyArchiveIsLeftAsItIs) {
  const std::string fixture = tools_testing::read_file(fs::path(TOOLS_FIXTURES_DIR) /
                                                       "commons-compress" / "bla-stored.zip");
  if (fixture.empty()) GTEST_SKIP() << "fixtures not found at " << TOOLS_FIXTURES_DIR;
  write("a.zip", fixture);
  const std::string original = read("a.zip");
  ASSERT_TRUE(SetFileAttributesW(wide(path("a.zip")).c_str(), FILE_ATTRIBUTE_READONLY));
  RecompressResult r = recompress_archive(path("a.zip"), {});
  EXPECT_EQ(r.outcome, RecompressOutcome::failed);
  EXPECT_EQ(r.message, "you may not write to it");
  EXPECT_EQ(read("a.zip"), original);
  EXPECT_EQ(folder_entries(), 1u);
}
#endif

// The tests whose archives Info-ZIP zip makes, and that check them with
// unzip and 7zz.
#ifndef _WIN32
TEST_F(RecompressTest, ImplodesWhatShrinksAndKeepsTheRest) {
  write("t.txt", text(30000, 1));
  write("n.bin", noise(4000, 2));
  ASSERT_EQ(sh("zip -q -0 s.zip t.txt n.bin"), 0);
  std::string before = read("s.zip");

  RecompressResult r = recompress_archive(path("s.zip"), {});
  ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
  EXPECT_EQ(r.members, 2u);
  EXPECT_EQ(r.imploded, 1u);
  EXPECT_EQ(r.copied, 1u) << "stored noise stays as it is";
  EXPECT_EQ(r.size_before, before.size());
  EXPECT_EQ(r.size_after, read("s.zip").size());
  auto e = entries("s.zip");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].method, 6);
  EXPECT_EQ(e[0].version_needed, 10);
  EXPECT_EQ(e[1].method, 0);
  EXPECT_EQ(sh("unzip -tqq s.zip"), 0);
  EXPECT_EQ(sh("7zz t s.zip"), 0);

  // Nothing left to gain: unchanged, file not rewritten.
  struct stat st1, st2;
  ASSERT_EQ(stat(path("s.zip").c_str(), &st1), 0);
  RecompressResult again = recompress_archive(path("s.zip"), {});
  EXPECT_EQ(again.outcome, RecompressOutcome::unchanged) << again.message;
  ASSERT_EQ(stat(path("s.zip").c_str(), &st2), 0);
  EXPECT_EQ(st1.st_ino, st2.st_ino);
}

TEST_F(RecompressTest, ExpandedDataBecomesStored) {
  // Deflate at level 0 only wraps the bytes in stored blocks, a few bytes
  // more than the data: for noise, Stored is the smallest choice.
  std::string n = noise(70000, 3);
  Bytes plain(n.begin(), n.end());
  Bytes wrapped(compressBound(plain.size()) + 64);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = plain.data();
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = wrapped.data();
  z.avail_out = static_cast<uInt>(wrapped.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  wrapped.resize(z.total_out);
  deflateEnd(&z);

  WriterEntry e;
  e.name = "noise.bin";
  e.method = 8;
  e.version_needed = 20;
  e.crc32 = static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
  e.uncompressed_size = plain.size();
  e.compressed_size = wrapped.size();
  VectorSink sink;
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.add_member(e, wrapped));
  ASSERT_TRUE(w.finish({}));
  write("d.zip", std::string(sink.bytes.begin(), sink.bytes.end()));

  std::string original = read("d.zip");
  // In memory, and for a member above the in-memory limit, decoded straight
  // into the new archive: the same result.
  for (std::uint64_t limit : {std::uint64_t{64} << 20, std::uint64_t{1000}}) {
    SCOPED_TRACE(limit);
    write("d.zip", original);
    RecompressOptions options;
    options.memory_budget = limit;
    RecompressResult r = recompress_archive(path("d.zip"), options);
    ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
    EXPECT_EQ(r.stored, 1u);
    auto got = entries("d.zip");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, 0);
    EXPECT_EQ(got[0].compressed_size, plain.size());
    EXPECT_EQ(sh("unzip -tqq d.zip"), 0);
    EXPECT_EQ(sh("7zz t d.zip"), 0);
  }
}

// PPMd members are decoded like any other, and get the smallest encoding: a
// block of noise said ten times over is smaller imploded than in PPMd of
// order 2.
TEST_F(RecompressTest, PpmdMembersAreRecompressedLikeAnyOther) {
  std::string block = noise(3000, 5), repeated;
  for (int i = 0; i < 10; ++i) repeated += block;
  write("r.bin", repeated);
  ASSERT_EQ(sh("7zz a -tzip -mm=PPMd:o=2:mem=1m p.zip r.bin >/dev/null"), 0);
  auto before = entries("p.zip");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].method, 98);

  RecompressResult r = recompress_archive(path("p.zip"), {});
  ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
  EXPECT_EQ(r.kept_unsupported, 0u);
  EXPECT_EQ(r.imploded, 1u);
  auto after = entries("p.zip");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].method, 6);
  EXPECT_LT(after[0].compressed_size, before[0].compressed_size);
  EXPECT_EQ(sh("unzip -tqq p.zip && 7zz t p.zip >/dev/null"), 0);
  EXPECT_EQ(sh("unzip -p p.zip r.bin | cmp -s - r.bin"), 0);
}

// A member whose in-memory encoding does not fit the budget goes to the
// streaming encoder: imploded all the same, the same bytes for any thread
// count, accepted by the peers.
TEST_F(RecompressTest, MembersAboveTheMemoryBudgetAreImplodedByTheStreamingEncoder) {
  write("t.txt", text(50000, 3) + text(3000000, 4));
  ASSERT_EQ(sh("zip -q -0 s.zip t.txt"), 0);
  std::string before = read("s.zip");
  std::string first;
  for (unsigned threads : {1u, 7u}) {
    SCOPED_TRACE(threads);
    write("s.zip", before);
    RecompressOptions options;
    options.memory_budget = 10000;
    options.threads = threads;
    RecompressResult r = recompress_archive(path("s.zip"), options);
    ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
    EXPECT_EQ(r.imploded, 1u);
    auto got = entries("s.zip");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, 6);
    if (first.empty()) {
      first = read("s.zip");
      EXPECT_EQ(sh("unzip -tqq s.zip"), 0);
      EXPECT_EQ(sh("7zz t s.zip"), 0);
    } else {
      EXPECT_TRUE(read("s.zip") == first) << "the bytes depend on the thread count";
    }
  }
  // A dry run writes nothing, not even a temporary file, and predicts the size.
  write("s.zip", before);
  RecompressOptions dry;
  dry.memory_budget = 10000;
  dry.dry_run = true;
  RecompressResult d = recompress_archive(path("s.zip"), dry);
  EXPECT_EQ(d.outcome, RecompressOutcome::would_replace) << d.message;
  EXPECT_EQ(d.size_after, first.size());
  EXPECT_EQ(read("s.zip"), before);
  // Within a little of what the in-memory encoder reaches (its trees come
  // from its own optimal parse; this text of few words gains much from that).
  write("s.zip", before);
  ASSERT_EQ(recompress_archive(path("s.zip"), {}).outcome, RecompressOutcome::replaced);
  EXPECT_LT(first.size(), read("s.zip").size() + read("s.zip").size() / 50);
  // A damaged one is still decoded, and refused.
  std::string bad = before;
  bad[bad.find("alpha") + 1] ^= 1;
  write("s.zip", bad);
  RecompressOptions options;
  options.memory_budget = 10000;
  RecompressResult r = recompress_archive(path("s.zip"), options);
  EXPECT_EQ(r.outcome, RecompressOutcome::failed);
  EXPECT_NE(r.message.find("t.txt"), std::string::npos) << r.message;
  EXPECT_EQ(read("s.zip"), bad);
}

TEST_F(RecompressTest, SameBytesForAnyThreadCountAndProgressIsReported) {
  std::string names;
  for (int i = 0; i < 10; ++i) {
    write("f" + std::to_string(i), text(5000 + 20000 * i, 10 + i));
    names += " f" + std::to_string(i);
  }
  ASSERT_EQ(sh("zip -q -0 a.zip" + names + " && cp a.zip b.zip && cp a.zip c.zip"), 0);
  RecompressOptions one;
  one.threads = 1;
  std::atomic<int> calls{0};
  one.progress = [&](const RecompressProgress& p) {
    EXPECT_LE(p.done_bytes, p.total_bytes);
    ++calls;
  };
  ASSERT_EQ(recompress_archive(path("a.zip"), one).outcome, RecompressOutcome::replaced);
  RecompressOptions many;
  many.threads = 6;
  ASSERT_EQ(recompress_archive(path("b.zip"), many).outcome, RecompressOutcome::replaced);
  RecompressOptions dry;
  dry.dry_run = true;
  std::string c = read("c.zip");
  RecompressResult d = recompress_archive(path("c.zip"), dry);
  EXPECT_EQ(d.outcome, RecompressOutcome::would_replace);
  EXPECT_EQ(read("c.zip"), c);
  EXPECT_EQ(read("a.zip"), read("b.zip"));
  EXPECT_EQ(d.size_after, read("a.zip").size()) << "a dry run predicts the real size";
  EXPECT_GE(calls.load(), 1) << "progress is reported at least once, however short the run";
  std::printf("progress reported %d times\n", calls.load());
}

// One member big enough for the encoder to use several threads of its own,
// beside small ones that run at the same time: the members share one budget
// of threads, so how many each gets depends on timing, never the bytes.
TEST_F(RecompressTest, SameBytesWhenABigMemberSharesTheThreads) {
  std::string names = " big.txt";
  write("big.txt", text(600000, 40));
  for (int i = 0; i < 6; ++i) {
    write("s" + std::to_string(i), text(3000 + 7000 * i, 41 + i));
    names += " s" + std::to_string(i);
  }
  ASSERT_EQ(sh("zip -q -0 orig.zip" + names), 0);
  const std::string original = read("orig.zip");
  std::string first;
  for (unsigned threads : {1u, 2u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    write("a.zip", original);
    RecompressOptions options;
    options.threads = threads;
    RecompressResult r = recompress_archive(path("a.zip"), options);
    ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
    EXPECT_EQ(r.imploded, 7u);
    std::string got = read("a.zip");
    if (first.empty()) {
      first = got;
      EXPECT_EQ(sh("unzip -tqq a.zip"), 0);
      EXPECT_EQ(sh("7zz t a.zip"), 0);
    } else {
      EXPECT_TRUE(got == first) << "the bytes differ from those made with one thread";
    }
  }
}

// A member larger than the encoder takes (kImplodeMaxInput) with no memory
// limit of rezip's own in the way: it keeps its data, like a member above
// that limit, and the rest of the archive is still recompressed.
TEST_F(RecompressTest, MembersTooLargeToImplodeKeepTheirData) {
  // 256 MiB and one byte of zeros, deflated: about 1.1 MB.
  const std::uint64_t big_size = (std::uint64_t{256} << 20) + 1;
  Bytes zeros(1 << 20, 0);
  Bytes packed;
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::uint32_t crc = 0;
  Bytes out(1 << 16);
  for (std::uint64_t left = big_size; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= n;
    crc = static_cast<std::uint32_t>(crc32(crc, zeros.data(), static_cast<uInt>(n)));
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(n);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      ASSERT_NE(rc, Z_STREAM_ERROR);
      packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);

  std::string t = text(20000, 50);
  Bytes small(t.begin(), t.end());
  WriterEntry b;
  b.name = "zeros.bin";
  b.method = 8;
  b.version_needed = 20;
  b.crc32 = crc;
  b.uncompressed_size = big_size;
  b.compressed_size = packed.size();
  WriterEntry s;
  s.name = "t.txt";
  s.method = 0;
  s.version_needed = 10;
  s.crc32 = static_cast<std::uint32_t>(crc32(0, small.data(), static_cast<uInt>(small.size())));
  s.uncompressed_size = small.size();
  s.compressed_size = small.size();
  VectorSink sink;
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.add_member(b, packed));
  ASSERT_TRUE(w.add_member(s, small));
  ASSERT_TRUE(w.finish({}));
  write("z.zip", std::string(sink.bytes.begin(), sink.bytes.end()));

  RecompressOptions options;
  options.memory_budget = ~std::uint64_t{0};
  options.threads = 2;
  RecompressResult r = recompress_archive(path("z.zip"), options);
  ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
  EXPECT_EQ(r.copied, 1u);
  EXPECT_EQ(r.imploded, 1u);
  // Tried and judged (Implode cannot get it below its data as it is), not
  // left untried for its size: the streaming encoder takes any size.
  EXPECT_EQ(r.kept_too_large, 0u);
  auto got = entries("z.zip");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, 8);
  EXPECT_EQ(got[0].compressed_size, packed.size());
  EXPECT_EQ(got[0].uncompressed_size, big_size);
  EXPECT_EQ(got[1].method, 6);
  EXPECT_EQ(sh("unzip -tqq z.zip"), 0);
}

TEST_F(RecompressTest, FailuresNameTheirCauseAndLeaveTheFile) {
  write("t.txt", text(20000, 5));
  ASSERT_EQ(sh("zip -q -0 good.zip t.txt"), 0);
  std::string good = read("good.zip");
  std::string bad_crc = good;
  bad_crc[100] ^= 1;
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"crc.zip", bad_crc, "CRC"},
      {"cut.zip", good.substr(0, 5000), ""},
      {"none.zip", "not an archive at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    RecompressResult r = recompress_archive(path(c.name), {});
    EXPECT_EQ(r.outcome, RecompressOutcome::failed);
    EXPECT_FALSE(r.message.empty());
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    EXPECT_EQ(read(c.name), c.bytes);
  }
  RecompressResult missing = recompress_archive(path("missing.zip"), {});
  EXPECT_EQ(missing.outcome, RecompressOutcome::failed);
}

// Damage anywhere in an archive: rezip either refuses and leaves the file as
// it was, or writes an archive that decodes (it checked it) to what the
// damaged one said. It never crashes and never loses what it cannot read.
// The reason each member kept its data, from real archives of other tools.
TEST_F(RecompressTest, MembersKeptUntriedSayWhy) {
  std::string fixtures = TOOLS_FIXTURES_DIR;
  struct Case {
    const char* file;
    std::size_t encrypted, unsupported;
    std::vector<std::string> methods;
  } cases[] = {
      {"zip-rs/aes_archive.zip", 4, 0, {}},
      {"zip-rs/ppmd.zip", 0, 0, {}},
      {"commons-compress/moby.zip", 0, 1, {"Tokenize"}},
      {"commons-compress/password-encrypted.zip", 10, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string source = fixtures + "/" + c.file;
    if (access(source.c_str(), R_OK) != 0) {
      std::printf("skipped: fixture %s is absent\n", source.c_str());
      continue;
    }
    ASSERT_EQ(sh("cp '" + source + "' f.zip"), 0);
    RecompressOptions dry;
    dry.dry_run = true;
    RecompressResult r = recompress_archive(path("f.zip"), dry);
    EXPECT_EQ(r.kept_encrypted, c.encrypted) << r.message;
    EXPECT_EQ(r.kept_unsupported, c.unsupported);
    EXPECT_EQ(r.unsupported_methods, c.methods);
    EXPECT_EQ(r.member_reports.size(), r.members);
  }
}

TEST_F(RecompressTest, RandomDamageNeverLosesTheArchive) {
  write("t.txt", text(6000, 7));
  write("u.txt", text(3000, 8));
  ASSERT_EQ(sh("zip -q -0 good.zip t.txt && zip -q -9 good.zip u.txt"), 0);
  const std::string good = read("good.zip");
  // Each way of encoding: Implode in memory, Deflate, both, and both
  // through the streaming encoders (a budget too small for memory).
  struct Way {
    unsigned methods;
    std::uint64_t budget;
  };
  for (Way way : {Way{kRecompressImplode, 0}, Way{kRecompressDeflate, 0},
                  Way{kRecompressImplode | kRecompressDeflate, 0},
                  Way{kRecompressImplode | kRecompressDeflate, 10000}}) {
    SCOPED_TRACE("methods " + std::to_string(way.methods) + ", budget " +
                 std::to_string(way.budget));
    RecompressOptions options;
    options.methods = way.methods;
    options.memory_budget = way.budget;
    std::mt19937 rng(2024);
    int refused = 0, replaced = 0, unchanged = 0;
    // 80 rounds for Implode, 24 for each of the others (Zopfli is slow).
    const int rounds = way.methods == kRecompressImplode ? 80 : 24;
    for (int round = 0; round < rounds; ++round) {
      std::string bad = good;
      int flips = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
      if (round % 8 == 7) bad.resize(rng() % bad.size());
      write("bad.zip", bad);
      RecompressResult r = recompress_archive(path("bad.zip"), options);
      switch (r.outcome) {
        case RecompressOutcome::failed:
          ++refused;
          EXPECT_EQ(read("bad.zip"), bad) << "round " << round << ": " << r.message;
          EXPECT_FALSE(r.message.empty());
          break;
        case RecompressOutcome::unchanged:
          ++unchanged;
          EXPECT_EQ(read("bad.zip"), bad) << "round " << round;
          break;
        case RecompressOutcome::replaced:
          ++replaced;
          EXPECT_EQ(sh("unzip -tqq bad.zip"), 0) << "round " << round;
          break;
        case RecompressOutcome::would_replace:
          ADD_FAILURE() << "not a dry run";
      }
      EXPECT_EQ(sh("ls -A | grep -q '[.]tmp$'"), 1) << "a temporary file was left, round " << round;
    }
    std::printf("%d damaged archives: %d refused, %d unchanged, %d replaced\n", rounds, refused,
                unchanged, replaced);
  }
}

}  // namespace
}  // namespace ziplib

namespace ziplib {
namespace {

// Deflate mode on an archive of Info-ZIP zip -9 with comments and extra
// fields: members deflated anew where that is smaller, everything else kept,
// the same bytes for any thread count, the peers accept it, a second run
// finds nothing; a damaged member leaves the archive as it was. Also through
// the streaming path (a budget too small for memory).
TEST_F(RecompressTest, DeflateModeKeepsTheSmallestAndEverythingElse) {
  write("t.txt", text(100000, 21));
  write("u.txt", text(20000, 22));
  write("n.bin", noise(5000, 23));
  ASSERT_EQ(sh("zip -q -9 z.zip t.txt u.txt n.bin && printf 'member\\n' | zip -q -c z.zip u.txt && "
               "printf 'archive comment\\n' | zip -q -z z.zip"),
            0);
  const std::string before = read("z.zip");
  const std::vector<ZipEntry> was = entries("z.zip");
  std::string first;
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{20000}}) {
    for (unsigned threads : {1u, 6u}) {
      SCOPED_TRACE(std::to_string(budget) + " bytes, " + std::to_string(threads) + " threads");
      write("z.zip", before);
      RecompressOptions options;
      options.methods = kRecompressDeflate;
      options.threads = threads;
      options.memory_budget = budget;
      RecompressResult r = recompress_archive(path("z.zip"), options);
      ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
      EXPECT_GE(r.deflated, 1u);
      EXPECT_EQ(r.imploded, 0u);
      std::string got = read("z.zip");
      EXPECT_NE(got.find("archive comment"), std::string::npos);
      std::vector<ZipEntry> now = entries("z.zip");
      ASSERT_EQ(now.size(), was.size());
      for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_TRUE(now[i].method == 8 || now[i].method == 0) << now[i].name;
        EXPECT_EQ(now[i].name, was[i].name);
        EXPECT_EQ(now[i].comment, was[i].comment);
        EXPECT_EQ(now[i].extra, was[i].extra);
        EXPECT_EQ(now[i].crc32, was[i].crc32);
        EXPECT_EQ(now[i].dos_time, was[i].dos_time);
      }
      EXPECT_EQ(now[1].comment, "member");
      if (first.empty()) {
        first = got;
        EXPECT_EQ(sh("unzip -tqq z.zip"), 0);
        EXPECT_EQ(sh("7zz t z.zip"), 0);
        EXPECT_EQ(recompress_archive(path("z.zip"), options).outcome, RecompressOutcome::unchanged);
      } else {
        EXPECT_TRUE(got == first) << "the bytes depend on the thread count or the path";
      }
    }
  }
  std::string bad = before;
  bad[bad.size() / 3] ^= 0x10;
  write("z.zip", bad);
  RecompressOptions options;
  options.methods = kRecompressDeflate;
  EXPECT_EQ(recompress_archive(path("z.zip"), options).outcome, RecompressOutcome::failed);
  EXPECT_EQ(read("z.zip"), bad);
}
#endif

}  // namespace
}  // namespace ziplib
