// Shared by the listing tests: a private folder per test, running programs
// with a time limit, and a model of how the listing is read back (items,
// first characters, the 10th character, separator pairs), so that a test
// can check what a reader of the listing decides for each archive.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace list_test {

namespace fs = std::filesystem;

class Folder {
 public:
  const fs::path& path() const { return folder_.location(); }
  fs::path operator/(const std::string& name) const { return path() / name; }

 private:
  tools_testing::TempFolder folder_{"pkunzip_list"};
};

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string out, err;
};

// POSIX only (list_test_support_posix.cpp): running programs and shell
// commands, and asking whether a program is installed.

// Runs argv (argv[0] searched on PATH unless it holds a '/') in `cwd` with
// standard input from /dev/null and the environment changed by `env`
// (NAME -> value); kills it after `timeout_seconds`.
ProcessResult run(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::map<std::string, std::string>& env = {}, int timeout_seconds = 60);

// Runs a shell command in `cwd`; returns its exit status.
int shell(const std::string& command, const fs::path& cwd);
bool have(const std::string& program);  // `command -v PROGRAM` finds it

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

std::string pkunzip_binary();
std::string bin_dir();
fs::path fixtures_dir();  // empty when absent

// The listing as its reader sees it: items split at commas and line ends,
// leading blanks dropped, quoted items taken whole, reading stopped at a
// Ctrl-Z.
std::vector<std::string> listing_items(const std::string& listing);

// What the reader decides: the archive names it stores (an archive listing
// with two separators and no member item holding "Implode"), in order.
struct Decision {
  std::vector<std::string> shown;       // every archive name met
  std::vector<std::string> candidates;  // names stored for recompression
};
Decision decide(const std::string& listing);

}  // namespace list_test
