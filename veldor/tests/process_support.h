// Running real programs from the end-to-end tests: each test gets its own
// temporary folder, and every process it starts runs under the deadline of
// tests/run_program.h, in its own process group (a job object on Windows),
// so nothing can hang or leak past the test.
#ifndef VELDOR_TESTS_PROCESS_SUPPORT_H
#define VELDOR_TESTS_PROCESS_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
#include "tests/temp_folder.h"

namespace veldor::testing {

class TempDir : public tools_testing::TempFolder {
 public:
  TempDir() : TempFolder("veldor-test") {}
};

using ProcessResult = tools_testing::ProgramResult;
using ProcessOptions = tools_testing::RunOptions;

// On Windows argv[0] is the program's path and the command line is argv
// joined by blanks, each word quoted the C runtime's way when it must be.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const ProcessOptions& options) {
  return tools_testing::run_program(argv, options);
}

using tools_testing::file_exists;
using tools_testing::read_file;  // "" when missing

inline void write_file(const std::string& path, const std::string& bytes, int mode = 0644) {
  tools_testing::write_file(path, bytes, static_cast<std::filesystem::perms>(mode));
}

}  // namespace veldor::testing

#endif
