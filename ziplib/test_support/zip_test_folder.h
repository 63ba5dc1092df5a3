// Test helpers for the archive readers: a private temporary folder per test
// and archives made there by Info-ZIP zip.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace ziplib::testing {

class TestFolder : public tools_testing::TempFolder {
 public:
  TestFolder() : TempFolder("ziplib_container") {}

  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
    std::ofstream(*this / name, std::ios::binary) << bytes;
  }
  std::vector<std::uint8_t> read(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs a shell command inside the folder; returns its exit status.
  int run(const std::string& command) const {
    std::string line = "cd '" + path() + "' && { " + command + " ; } >/dev/null 2>&1";
    return std::system(line.c_str());
  }
};

inline bool have_zip() { return std::system("command -v zip >/dev/null 2>&1") == 0; }

#define ZIPLIB_REQUIRE_ZIP() \
  if (!::ziplib::testing::have_zip()) GTEST_SKIP() << "Info-ZIP zip is not installed"

}  // namespace ziplib::testing
