// What the end-to-end tests of testing and extraction share: a temporary
// folder per test, running a program (never through a shell; the tests'
// own library, tests/run_program.h, with its deadline), files in and out,
// the tree a test left, and archives written byte by byte, so they hold
// any name ("../x", "C:\x") and any Unix mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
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

using RunResult = tools_testing::ProgramResult;

// Runs argv[0] (searched on PATH) in folder `cwd` with standard input from
// /dev/null (NUL), collecting both outputs, under the deadline of
// tests/run_program.h.
RunResult run(const std::vector<std::string>& argv, const fs::path& cwd);

using tools_testing::program_found;

// Skips the test when a peer it needs is not there.
#define PKUNZIP_REQUIRE(program) TOOLS_REQUIRE_PROGRAM(program)

// Paths from and to UTF-8 text: the names from archives and the fixtures'
// names are UTF-8.
using tools_testing::utf8_path;
using tools_testing::utf8_text;

using tools_testing::read_file;
using tools_testing::write_file;

// Every path below `root`, relative to it with '/' between the parts,
// sorted; links are listed with their target, not entered. Empty when
// `root` does not exist.
std::vector<std::string> tree(const fs::path& root);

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
      : name(std::move(name_)),
        data(std::move(data_)),
        unix_mode(unix_mode_),
        flags(flags_),
        extra(std::move(extra_)),
        method(method_) {}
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

// pkunzip ARGS... run in `cwd`.
RunResult pkunzip(const std::vector<std::string>& args, const fs::path& cwd);

bool contains(const std::string& haystack, const std::string& needle);

// The members named on the "  testing: NAME   RESULT" lines of `pkunzip -t`,
// in order.
std::vector<std::string> tested(const std::string& out);

}  // namespace pkunzip_test
