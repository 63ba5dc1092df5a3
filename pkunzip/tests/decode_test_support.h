// What the end-to-end tests of testing and extraction share: a temporary
// folder per test, running a program (never through a shell) with a time
// limit, files in and out, and archives written byte by byte by a python3
// program, so they hold any name ("../x", "C:\x") and any Unix mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/temp_folder.h"

namespace pkunzip_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
 public:
  const fs::path& path() const { return folder_.location(); }

 private:
  tools_testing::TempFolder folder_{"pkunzip_test"};
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed, -1 when it could not start
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH) in folder `cwd` with standard input from
// /dev/null, collecting both outputs; kills it after timeout_seconds.
RunResult run(const std::vector<std::string>& argv, const fs::path& cwd,
              int timeout_seconds = 60);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

// Runs a python3 program (given as text) with the arguments; returns its
// exit code. The program sees the arguments as sys.argv[1:].
int run_python(const std::string& program, const std::vector<std::string>& args,
               const fs::path& cwd);

// Writes `archive` holding one member per entry, dated 2001-02-03
// 04:05:06 local time; `data` goes in as the member's data as it is, under
// the method number `method` (0: stored). Names go in as raw bytes, exactly as given; a
// non-zero unix_mode makes the entry "made on Unix" with that mode in its
// external attributes; flags is the general-purpose bit field (0x800: the
// name is UTF-8); extra is put in both headers as given.
struct CraftedMember {
  CraftedMember(std::string name_, std::string data_, std::uint32_t unix_mode_ = 0,
                std::uint16_t flags_ = 0, std::string extra_ = {}, std::uint16_t method_ = 0)
      : name(std::move(name_)), data(std::move(data_)), unix_mode(unix_mode_), flags(flags_),
        extra(std::move(extra_)), method(method_) {}
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0;
  std::uint16_t flags = 0;
  std::string extra;
  std::uint16_t method = 0;
};
void write_crafted_zip(const fs::path& archive, const std::vector<CraftedMember>& members);

// The pkunzip under test, and the fixtures folder (empty when absent).
std::string pkunzip_binary();
fs::path fixtures_dir();

// pkunzip ARGS... run in `cwd`, with a minute to finish.
RunResult pkunzip(const std::vector<std::string>& args, const fs::path& cwd);

bool contains(const std::string& haystack, const std::string& needle);

}  // namespace pkunzip_test
