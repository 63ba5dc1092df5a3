// What the atomic-file tests of every system share: a private folder, files
// put into it and read back, its names, and writing text to an AtomicFile.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "ziplib/io/atomic_file.h"

namespace ziplib::testing {

class AtomicFileFolder : public ::testing::Test {
 protected:
  // `base`: where the folder is made (see TempFolder).
  explicit AtomicFileFolder(
      const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : folder_("atomic_file_test", base) {}
  void SetUp() override { dir_ = folder_.path(); }
  void TearDown() override { ASSERT_TRUE(folder_.remove()); }
  std::string path(const std::string& name) { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string get(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Sorted.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool write(AtomicFile& f, const std::string& s) {
    return f.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  tools_testing::TempFolder folder_;
  std::string dir_;
};

}  // namespace ziplib::testing
