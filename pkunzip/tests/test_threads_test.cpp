// pkunzip -t on many threads (PKUNZIP_THREADS) says what it says on one:
// the same lines in the same order on both outputs, the same exit status,
// whatever the members hold; and members whose decoders need more memory
// than PKUNZIP_MEMORY_MB allows beside each other still decode, one at a
// time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"
#include "ziplib/common/sanitizers.h"

namespace pkunzip_test {
namespace {

RunResult pkunzip_on(unsigned threads, const std::vector<std::string>& args, const fs::path& cwd,
                     const std::string& memory_mb = "") {
  tools_testing::RunOptions options;
  options.cwd = cwd;
  options.env_changes["PKUNZIP_THREADS"] = std::to_string(threads);
  if (!memory_mb.empty()) options.env_changes["PKUNZIP_MEMORY_MB"] = memory_mb;
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return tools_testing::run_program(argv, options);
}

// Files of many sizes and kinds, so that the members take very different
// times to decode and finish out of their order on many threads.
void make_many_files(const fs::path& src) {
  unsigned x = 2024;
  for (int f = 0; f < 60; ++f) {
    fs::path folder = src / ("d" + std::to_string(f % 5));
    fs::create_directories(folder);
    std::string data;
    const std::size_t size = f % 7 == 0 ? 300000 : static_cast<std::size_t>(f) * 997;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245 + 12345;
      data += f % 3 == 0 ? static_cast<char>(x >> 16) : "abcdefgh \n"[(x >> 16) % 10];
    }
    write_file(folder / ("f" + std::to_string(f) + ".txt"), data);
  }
}

// Flips a byte in the data of the member whose data begins with `marker`.
void damage(const fs::path& archive, const std::string& marker) {
  std::string bytes = read_file(archive);
  std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  bytes[at + marker.size() / 2] ^= 0x20;
  write_file(archive, bytes);
}

TEST(TestThreads, ManyThreadsReportWhatOneReports) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  make_many_files(src);
  write_file(src / "stored.txt", "a stored member, damaged below\n");
  auto zip = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"zip", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult z = run(argv, src);
    ASSERT_EQ(z.exit_code, 0) << z.err;
  };
  zip({"-9", "-r", "../GOOD.ZIP", "."});
  zip({"-9", "-r", "../BAD.ZIP", "d0", "d1", "d2"});
  zip({"-0", "../BAD.ZIP", "stored.txt"});
  zip({"-9", "-r", "../BAD.ZIP", "d3", "d4"});
  damage(tmp.path() / "BAD.ZIP", "a stored member, damaged below");
  zip({"-9", "-r", "../PLAIN.ZIP", "d1", "d2"});
  zip({"-P", "sesame", "-r", "../SECRET.ZIP", "d0", "d3"});
  zip({"-9", "-r", "../SECRET.ZIP", "d4"});
  // Members nobody decodes, between ones that decode, and one that warns.
  std::string aes_extra(
      "\x01\x99\x07\x00\x02\x00"
      "AE\x03\x08\x00",
      11);
  std::vector<CraftedMember> odd;
  for (int i = 0; i < 12; ++i) odd.push_back({"plain" + std::to_string(i), std::string(i, 'p')});
  odd.insert(odd.begin() + 2, {"tokenized", "????", 0, 0, "", 7});
  odd.insert(odd.begin() + 5, {"aes", "????????????????????????", 0, 1, aes_extra, 99});
  odd.insert(odd.begin() + 7, {"strong", "????????????????????????", 0, 1 | 0x40, "", 0});
  odd.insert(odd.begin() + 9, {"warns", "data", 0, 0, std::string("\x55\x54\x40\x00\x01", 5)});
  write_crafted_zip(tmp.path() / "ODD.ZIP", odd);

  constexpr int kAsOneThreadGives = -1;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"-t", "GOOD.ZIP"}, 0},
      {{"-t", "BAD.ZIP"}, 2},
      {{"-t", "-q", "BAD.ZIP"}, 2},
      {{"-t", "-s", "sesame", "SECRET.ZIP"}, 0},
      // zip's encryption headers are random: a wrong password passes a
      // member's check byte one time in 256 and then fails its CRC (2)
      // instead of being refused (1).
      {{"-t", "-s", "wrong", "SECRET.ZIP"}, kAsOneThreadGives},
      {{"-t", "SECRET.ZIP"}, 1},  // no terminal: a password is needed
      {{"-t", "ODD.ZIP"}, 81},
      {{"-t", "-q", "ODD.ZIP"}, 81},
      {{"-t", "-i", "d1/*", "-x", "*7*", "GOOD.ZIP"}, 0},
      {{"-t", "*"}, 81},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult one = pkunzip_on(1, c.args, tmp.path());
    if (c.exit_code != kAsOneThreadGives) {
      EXPECT_EQ(one.exit_code, c.exit_code) << one.out << one.err;
    }
    EXPECT_GT(one.out.size() + one.err.size(), 0u);
    for (unsigned threads : {2u, 5u, 16u}) {
      RunResult many = pkunzip_on(threads, c.args, tmp.path());
      EXPECT_EQ(many.exit_code, one.exit_code) << threads << " threads";
      EXPECT_EQ(many.out, one.out) << threads << " threads";
      EXPECT_EQ(many.err, one.err) << threads << " threads";
    }
  }
  // The cases say what they should: a failure for each damaged or
  // undecodable member, in its place.
  RunResult bad = pkunzip_on(16, {"-t", "BAD.ZIP"}, tmp.path());
  EXPECT_TRUE(contains(bad.out, "testing: stored.txt   CRC")) << bad.out;
  EXPECT_TRUE(contains(bad.out, "1 of 66 members")) << bad.out;
  RunResult odd_run = pkunzip_on(16, {"-t", "ODD.ZIP"}, tmp.path());
  std::vector<std::string> names;
  for (const CraftedMember& m : odd) names.push_back(m.name);
  EXPECT_EQ(tested(odd_run.out), names) << odd_run.out;
  EXPECT_TRUE(contains(odd_run.err, "ODD.ZIP: warns: warning: malformed extra field"))
      << odd_run.err;
}

// PPMd members that each ask for a model of 64 MiB, under an address space
// limit that holds one such model and not two: with a budget of 1 MiB the
// threads take them one at a time and every one decodes (with a budget of
// 4 GiB, most of them fail for want of memory). One malloc arena, since
// glibc's reserve 64 MiB of address space for each thread that allocates.
TEST(TestThreads, MembersLargerThanTheBudgetDecodeOneAtATime) {
  PKUNZIP_REQUIRE("7zz");
#if defined(_WIN32)
  GTEST_SKIP() << "no address space limit to set";
#endif
  if (ziplib::kAddressSanitizer || ziplib::kThreadSanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  TempDir tmp;
  std::vector<std::string> files;
  for (int f = 0; f < 6; ++f) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += std::to_string(i + f) + "\n";
    files.push_back("t" + std::to_string(f) + ".txt");
    write_file(tmp.path() / files.back(), text);
  }
  std::vector<std::string> argv = {"7zz", "a", "-tzip", "-mm=PPMd:o=8:mem=64m", "P.ZIP"};
  argv.insert(argv.end(), files.begin(), files.end());
  RunResult z = run(argv, tmp.path());
  ASSERT_EQ(z.exit_code, 0) << z.err;

  tools_testing::RunOptions options;
  options.cwd = tmp.path();
  options.env_changes["PKUNZIP_THREADS"] = "6";
  options.env_changes["PKUNZIP_MEMORY_MB"] = "1";
  options.env_changes["MALLOC_ARENA_MAX"] = "1";
  RunResult r = tools_testing::run_program(
      {"sh", "-c", "ulimit -v 163840 && exec \"$0\" -t P.ZIP", pkunzip_binary()}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tested(r.out), files) << r.out;
  EXPECT_TRUE(contains(r.out, "No errors detected in P.ZIP (6 members tested)")) << r.out;
}

}  // namespace
}  // namespace pkunzip_test
