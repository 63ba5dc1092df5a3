// Running real programs from the end-to-end tests: each test gets its own
// temporary folder, and every process it starts runs under a deadline, in
// its own process group (a job object on Windows), so nothing can hang or
// leak past the test. run_process has one file per system
// (run_process_posix.cpp, run_process_win32.cpp).
#ifndef VELDOR_TESTS_PROCESS_SUPPORT_H
#define VELDOR_TESTS_PROCESS_SUPPORT_H

#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace veldor::testing {

class TempDir : public tools_testing::TempFolder {
 public:
  TempDir() : TempFolder("veldor-test") {}
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;
  std::vector<std::string> env;
  double timeout_seconds = 20;
  bool ignore_sigint = false;  // start the program with SIGINT ignored (POSIX only)
};

// On Windows argv[0] is the program's path and the command line is argv
// joined by blanks, each word quoted the C runtime's way when it must be.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

void write_file(const std::string& path, const std::string& bytes, int mode = 0644);
std::string read_file(const std::string& path);  // "" when missing
bool file_exists(const std::string& path);

}  // namespace veldor::testing

#endif
