// Helpers for the tests that run the rezip program on real archives: a
// private folder per test, shell commands with their output, files, and a
// description of an archive's members that must survive recompression.
#pragma once

#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/temp_folder.h"

namespace rezip_test {

// Sanitizer builds run everything several times slower: the tests that only
// need "long enough" work give them less of it.
#if defined(__SANITIZE_ADDRESS__) || defined(TOOLS_TSAN)
inline constexpr unsigned kSlowdown = 4;
#else
inline constexpr unsigned kSlowdown = 1;
#endif

// A fresh folder under /tmp (a second user must reach some of them),
// removed at the end of the test with what it holds, read-only folders
// included.
class TempFolder : public tools_testing::TempFolder {
 public:
  TempFolder() : tools_testing::TempFolder("rezip_test", "/tmp") {}
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `command` with /bin/sh in `folder`; standard input is empty. Under
// the deadline of tests/run_program.h, like every program a test starts.
RunResult run(const std::string& folder, const std::string& command);

// Single quotes for /bin/sh around any text.
std::string shell_quoted(const std::string& text);

using tools_testing::list_folder;  // sorted, without "." and ".."
using tools_testing::read_file;
using tools_testing::write_file;
inline bool exists(const std::string& path) { return tools_testing::file_exists(path); }

// Text that compresses like prose, and bytes that do not compress at all;
// the same for the same seed.
std::string prose(std::size_t size, unsigned seed);
std::string noise(std::size_t size, unsigned seed);

// One line per member from Python's zipfile (which reads any method's
// central directory): name, time, CRC, size, attributes, comment and the
// extra fields other than Zip64, then the archive comment. Everything that
// recompression must keep, and nothing it may change.
std::string describe_archive(const std::string& path);

// Extracts every member with Info-ZIP unzip into a new folder `into` and
// returns "" or unzip's complaint.
std::string extract_all(const std::string& archive, const std::string& into,
                        const std::string& password = "");

// Both peers accept the archive: "" or what they said.
std::string peers_check(const std::string& archive, const std::string& password = "");

// Where the programs under test are; "" for one that was not built.
std::string program(const std::string& name);
// The rezip under test as one word of a /bin/sh command.
std::string rezip();

}  // namespace rezip_test
