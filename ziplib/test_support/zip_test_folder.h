// Test helpers for the archive readers: a private temporary folder per test
// and archives made there by Info-ZIP zip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
#include "tests/temp_folder.h"

namespace ziplib::testing {

class TestFolder : public tools_testing::TempFolder {
 public:
  TestFolder() : TempFolder("ziplib_container") {}

  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
    tools_testing::write_file(*this / name, bytes);
  }
  std::vector<std::uint8_t> read(const std::string& name) const {
    std::string bytes = tools_testing::read_file(*this / name);
    return {bytes.begin(), bytes.end()};
  }
  // Runs a shell command inside the folder, its output thrown away;
  // returns its exit status. (On Windows through cmd.exe, reached only
  // where Info-ZIP zip is on PATH, which under wine it is not.)
  int run(const std::string& command) const {
#ifdef _WIN32
    std::string line = "cd '" + path() + "' && { " + command + " ; } >/dev/null 2>&1";
    return std::system(line.c_str());
#else
    tools_testing::RunOptions options;
    options.cwd = location();
    return tools_testing::run_shell(command, options).exit_code;
#endif
  }
};

inline bool have_zip() { return tools_testing::program_found("zip"); }

#define ZIPLIB_REQUIRE_ZIP() \
  if (!::ziplib::testing::have_zip()) GTEST_SKIP() << "Info-ZIP zip is not installed"

}  // namespace ziplib::testing
