// pkunzip extracting on many threads (PKUNZIP_THREADS) does what it does on
// one: the same files, the same lines in the same order on both outputs,
// the same exit status, whatever the members hold and whatever is in the
// folder already; the question about an existing file comes where it comes
// on one thread; and a signal while several members are being written
// removes every partial file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"
#include "pkunzip/tests/on_terminal.h"

namespace pkunzip_test {
namespace {

RunResult pkunzip_on(unsigned threads, const std::vector<std::string>& args, const fs::path& cwd) {
  tools_testing::RunOptions options;
  options.cwd = cwd;
  options.env_changes["PKUNZIP_THREADS"] = std::to_string(threads);
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return tools_testing::run_program(argv, options);
}

// What a folder holds: each path with its type, permission bits and
// contents, so that two extractions can be compared whole.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> r;
  for (const std::string& p : tree(root)) {
    const fs::path at = root / p;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      r.push_back(p + " gone");
      continue;
    }
    std::string line = p + " " + std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      line += " -> " + fs::read_symlink(at).string();
    } else if (S_ISREG(st.st_mode)) {
      line += " = " + read_file(at);
    }
    r.push_back(line);
  }
  return r;
}

// Files of many sizes, so that members finish out of their order on many
// threads; a few large ones among them.
void make_files(const fs::path& src) {
  unsigned x = 77;
  for (int f = 0; f < 48; ++f) {
    fs::path folder = src / ("d" + std::to_string(f % 4));
    fs::create_directories(folder);
    std::string data;
    const std::size_t size = f % 11 == 0 ? 2000000 : static_cast<std::size_t>(f) * 1499;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245 + 12345;
      data += f % 3 == 0 ? static_cast<char>(x >> 16) : "abcdefgh \n"[(x >> 16) % 10];
    }
    write_file(folder / ("f" + std::to_string(f) + ".txt"), data);
  }
  chmod((src / "d1" / "f5.txt").c_str(), 0600);
  fs::create_symlink("f5.txt", src / "d1" / "link");
}

// Flips a byte in the data of the member whose data begins with `marker`.
void damage(const fs::path& archive, const std::string& marker) {
  std::string bytes = read_file(archive);
  std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  bytes[at + marker.size() / 2] ^= 0x20;
  write_file(archive, bytes);
}

// The first half of a raw Deflate stream of `text`: a member cut short.
std::string cut_deflate(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(text.size() + 1000, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out / 2);
  deflateEnd(&z);
  return out;
}

TEST(ExtractThreads, ManyThreadsExtractWhatOneExtracts) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  make_files(src);
  write_file(src / "stored.txt", "a stored member, damaged below\n");
  auto zip = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"zip", "-q", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult z = run(argv, src);
    ASSERT_EQ(z.exit_code, 0) << z.err;
  };
  zip({"-9", "-r", "../GOOD.ZIP", "."});
  zip({"-9", "-r", "../BAD.ZIP", "d0", "d1"});
  zip({"-0", "../BAD.ZIP", "stored.txt"});
  zip({"-9", "-r", "../BAD.ZIP", "d2", "d3"});
  damage(tmp.path() / "BAD.ZIP", "a stored member, damaged below");
  zip({"-P", "sesame", "-r", "../SECRET.ZIP", "d0", "d3"});
  zip({"-9", "-r", "../SECRET.ZIP", "d2"});
  // The same name twice (the later one decides, as on one thread), a case
  // twin, a folder through a file, a member cut short, and members nobody
  // decodes between them.
  std::string long_text;
  for (int i = 0; i < 20000; ++i) long_text += "line " + std::to_string(i) + "\n";
  write_crafted_zip(tmp.path() / "ODD.ZIP", {
                                                {"dup.txt", std::string(8 << 20, 'a')},
                                                {"other.txt", "other"},
                                                {"dup.txt", "the second dup.txt"},
                                                {"DUP.TXT", "its twin in capitals"},
                                                {"cut.txt", cut_deflate(long_text), 0, 0, "", 8},
                                                {"tokenized", "????", 0, 0, "", 7},
                                                {"x", "a file named x"},
                                                {"x/y", "not below a file"},
                                                {"sub/dup.txt", "dup.txt again, in a folder"},
                                                {"dup.txt", "the third dup.txt"},
                                                {"../evil", "refused"},
                                                {"last.txt", "last"},
                                            });

  constexpr int kAsOneThreadGives = -1;
  struct Case {
    std::vector<std::string> args;
    std::string before;  // an earlier run into the folder, with these options
    int exit_code;
  } cases[] = {
      {{"GOOD.ZIP"}, "", 0},
      {{"BAD.ZIP"}, "", 2},
      {{"-q", "BAD.ZIP"}, "", 2},
      {{"-s", "sesame", "SECRET.ZIP"}, "", 0},
      // A wrong password passes a member's check byte one time in 256.
      {{"-s", "wrong", "SECRET.ZIP"}, "", kAsOneThreadGives},
      {{"SECRET.ZIP"}, "", 1},  // no terminal: no password
      {{"ODD.ZIP"}, "", 2},
      {{"-o", "ODD.ZIP"}, "", 2},
      {{"-j", "ODD.ZIP"}, "", 2},
      {{"-j", "-o", "GOOD.ZIP"}, "", 1},  // the link member is skipped
      // Over what an earlier run left: kept, replaced, updated.
      {{"GOOD.ZIP"}, "BAD.ZIP", 1},
      {{"-o", "GOOD.ZIP"}, "BAD.ZIP", 0},
      {{"-n", "GOOD.ZIP"}, "BAD.ZIP", 0},
      {{"-u", "ODD.ZIP"}, "ODD.ZIP", 2},
      {{"-o", "ODD.ZIP"}, "ODD.ZIP", 2},
      {{"-i", "d1/*", "-x", "*7*", "GOOD.ZIP"}, "", 0},
      {{"*"}, "", 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + "over " + c.before);
    auto extract = [&](unsigned threads) {
      const std::string out = "out" + std::to_string(n++);
      if (!c.before.empty()) {
        // What was there is always the same, whatever the threads.
        RunResult before = pkunzip_on(1, {"-q", "-o", "-d", out, c.before}, tmp.path());
        EXPECT_LT(before.exit_code, 3) << before.err;
      }
      std::vector<std::string> args = {"-d", out};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = pkunzip_on(threads, args, tmp.path());
      return std::make_pair(r, snapshot(tmp.path() / out));
    };
    auto [one, one_files] = extract(1);
    if (c.exit_code != kAsOneThreadGives) {
      EXPECT_EQ(one.exit_code, c.exit_code) << one.out << one.err;
    }
    EXPECT_FALSE(one_files.empty());
    for (unsigned threads : {2u, 16u}) {
      auto [many, many_files] = extract(threads);
      EXPECT_EQ(many.exit_code, one.exit_code) << threads << " threads";
      EXPECT_EQ(many.out, one.out) << threads << " threads";
      EXPECT_EQ(many.err, one.err) << threads << " threads";
      EXPECT_EQ(many_files, one_files) << threads << " threads";
    }
  }
  // The cases say what they should.
  RunResult odd = pkunzip_on(16, {"-o", "-d", "odd", "ODD.ZIP"}, tmp.path());
  EXPECT_EQ(read_file(tmp.path() / "odd" / "dup.txt"), "the third dup.txt");
  EXPECT_TRUE(contains(odd.err, "cut.txt")) << odd.err;
  EXPECT_TRUE(contains(odd.err, "x/y")) << odd.err;
  RunResult bad = pkunzip_on(16, {"-d", "bad", "BAD.ZIP"}, tmp.path());
  EXPECT_TRUE(contains(bad.err, "stored.txt: CRC")) << bad.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "bad" / "stored.txt"));
}

// The question about an existing file: on many threads it comes after the
// lines of every member before it, as on one, and the answers decide the
// same.
TEST(ExtractThreads, TheQuestionComesWhereItComesOnOneThread) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  make_files(tmp.path() / "src");
  RunResult z = run({"zip", "-q", "-r", "../A.ZIP", "."}, tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  // Three files in the archive's order, early, in the middle and late.
  RunResult names = run({pkunzip_binary(), "-1", "A.ZIP"}, tmp.path());
  ASSERT_EQ(names.exit_code, 0) << names.err;
  std::vector<std::string> files_in_order;
  for (std::size_t at = 0, end; (end = names.out.find('\n', at)) != std::string::npos; at = end + 1)
    if (names.out[end - 1] != '/') files_in_order.push_back(names.out.substr(at, end - at));
  ASSERT_GT(files_in_order.size(), 40u);
  const std::vector<std::string> asked = {files_in_order[2], files_in_order[20],
                                          files_in_order[40]};
  const std::vector<std::string> answers = {"y\n", "n\n", "y\n"};
  std::vector<std::string> seen, files;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    const fs::path out = tmp.path() / ("out" + std::string(threads));
    for (const std::string& name : asked) {
      fs::create_directories((out / name).parent_path());
      write_file(out / name, "old " + name);
    }
    // The child takes them from this process, which gives them up again.
    // No progress line, which would come or not as the machine is fast.
    struct Settings {
      explicit Settings(const char* threads) {
        setenv("PKUNZIP_THREADS", threads, 1);
        setenv("PKUNZIP_PROGRESS_DELAY_MS", "3600000", 1);
      }
      ~Settings() {
        unsetenv("PKUNZIP_THREADS");
        unsetenv("PKUNZIP_PROGRESS_DELAY_MS");
      }
    } settings(threads);
    OnTerminal t({"-d", out.filename().string(), "A.ZIP"}, tmp.path());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      ASSERT_TRUE(t.wait_for("replace " + asked[i] + "? ")) << t.output();
      t.type(answers[i]);
    }
    EXPECT_EQ(t.finish(), 0) << t.output();
    seen.push_back(t.output());
    std::vector<std::string> now = snapshot(out);
    files.insert(files.end(), now.begin(), now.end());
    EXPECT_EQ(read_file(out / asked[1]), "old " + asked[1]);
    EXPECT_NE(read_file(out / asked[2]), "old " + asked[2]);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(std::vector<std::string>(files.begin() + files.size() / 2, files.end()),
            std::vector<std::string>(files.begin(), files.begin() + files.size() / 2));
}

// Waits until `count` files have been created in the folder that `watch`
// (an inotify descriptor) watches; false when the tests' deadline passes.
bool wait_for_creations(int watch, int count) {
  alignas(struct inotify_event) char buf[4096];
  while (count > 0) {
    struct pollfd p = {watch, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(tools_testing::default_deadline_seconds() * 1000)) <= 0)
      return false;
    ssize_t got = read(watch, buf, sizeof buf);
    if (got <= 0) return false;
    for (char* at = buf; at < buf + got;) {
      auto* e = reinterpret_cast<struct inotify_event*>(at);
      if (e->mask & IN_CREATE) --count;
      at += sizeof(struct inotify_event) + e->len;
    }
  }
  return true;
}

// SIGTERM and SIGINT while several members are being written at once: every
// file not yet whole goes, those written stay whole, and files being
// replaced (-o) stay as they were. The extraction is stopped (SIGSTOP) once
// its files appear, to count those in flight, and then ended.
TEST(ExtractThreads, ASignalRemovesEveryPartialFile) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  constexpr std::size_t kSize = 24 << 20;
  const std::vector<std::string> names = {"z0", "z1", "z2", "z3", "z4", "z5"};
  for (const std::string& name : names) write_file(tmp.path() / name, std::string(kSize, '\0'));
  std::vector<std::string> argv = {"zip", "-q", "-1", "Z.ZIP"};
  argv.insert(argv.end(), names.begin(), names.end());
  RunResult z = run(argv, tmp.path());
  ASSERT_EQ(z.exit_code, 0) << z.err;
  for (const std::string& name : names) fs::remove(tmp.path() / name);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  int seen_in_flight = 0;
  for (int attempt = 0; attempt < 8 && seen_in_flight < 4; ++attempt) {
    const bool replacing = attempt % 2 == 1;
    const int sig = attempt % 4 < 2 ? SIGTERM : SIGINT;
    SCOPED_TRACE("signal " + std::to_string(sig) + (replacing ? ", -o" : ""));
    const fs::path out = tmp.path() / ("out" + std::to_string(attempt));
    fs::create_directories(out);
    if (replacing)
      for (const std::string& name : names) write_file(out / name, "old " + name);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
    tools_testing::RunOptions options;
    options.output_fd = devnull;
    options.error_fd = devnull;
    options.env_changes["PKUNZIP_THREADS"] = std::to_string(names.size());
    std::vector<std::string> args = {pkunzip_binary(), "-d", out.string()};
    if (replacing) args.push_back("-o");
    args.push_back((tmp.path() / "Z.ZIP").string());
    tools_testing::RunningProgram extraction(args, options);
    ASSERT_TRUE(extraction.started());
    const pid_t pid = static_cast<pid_t>(extraction.pid());
    ASSERT_TRUE(wait_for_creations(watch, 2));
    close(watch);
    kill(pid, SIGSTOP);
    // What is not whole now is partial (with -o: the new files beside the
    // old ones), and the signal must take it.
    int partial = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(out)) {
      const bool temporary = e.path().filename().string()[0] == '.';
      if (replacing ? temporary : fs::file_size(e.path()) != kSize) ++partial;
    }
    kill(pid, sig);
    kill(pid, SIGCONT);
    RunResult ended = extraction.wait();
    ASSERT_FALSE(ended.timed_out);
    if (ended.exit_code == 0) continue;  // it finished before the signal
    EXPECT_EQ(ended.exit_code, 80);
    for (const std::string& p : tree(out)) {
      EXPECT_NE(p[0], '.') << "a temporary file survived: " << p;
      const std::string data = read_file(out / p);
      if (replacing && data == "old " + p) continue;
      EXPECT_EQ(data.size(), kSize) << "a partial file survived: " << p;
    }
    if (partial >= 2) ++seen_in_flight;
  }
  close(devnull);
  if (seen_in_flight == 0) GTEST_SKIP() << "never two members in flight when the signal came";
}

}  // namespace
}  // namespace pkunzip_test
