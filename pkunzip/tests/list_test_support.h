// Shared by the listing tests: a private folder per test, running programs
// (through the tests' own library, tests/run_program.h), and a model of how the listing is read
// back (items, first characters, the 10th character, separator pairs), so that a test can check
// what a reader of the listing decides for each archive.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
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

using ProcessResult = tools_testing::ProgramResult;

// Runs argv (argv[0] searched on PATH unless it holds a '/') in `cwd` with
// standard input from /dev/null and the environment changed by `env`
// (NAME -> value), under the deadline of tests/run_program.h.
ProcessResult run(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::map<std::string, std::string>& env = {});

#ifndef _WIN32
// Runs a shell command in `cwd`, its output thrown away; returns its exit
// status.
int shell(const std::string& command, const fs::path& cwd);
#endif
bool have(const std::string& program);  // the program is on PATH

// Writes the file, and the folders it is in first.
void write_file(const fs::path& path, const std::string& bytes);
using tools_testing::read_file;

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
