// Files in and out for the tests: whole files as bytes, whether a name is
// taken (a dangling link counts), and a folder's names.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tools_testing {

// The file's bytes; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes or truncates the file and writes `bytes`; with `mode`, then gives
// it those permissions (on Windows a mode without the owner's write bit is
// the read-only attribute). False when something failed.
inline bool write_file(const std::filesystem::path& path, std::string_view bytes,
                       std::optional<std::filesystem::perms> mode = std::nullopt) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  bool ok = !out.fail();
  if (mode) {
    std::error_code ec;
    std::filesystem::permissions(path, *mode, ec);
    ok = ok && !ec;
  }
  return ok;
}

// Something is at the name, a link not followed.
inline bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The names in a folder, sorted, without "." and ".."; empty when it
// cannot be read.
inline std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tools_testing
