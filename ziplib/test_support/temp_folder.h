// A private temporary folder for a test: a new folder with a random name under
// the system's temporary folder, created by this process (creation fails when
// the name exists, so nobody can have planted a link in its place).
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace ziplib::testing {

// Creates the folder and returns its path; throws when no name could be
// had after many tries.
inline std::filesystem::path make_temp_folder(const std::string& stem) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem + ".";
    for (int i = 0; i < 10; ++i) name += letters[device() % (sizeof letters - 1)];
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) return base / name;
  }
  throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

}  // namespace ziplib::testing
