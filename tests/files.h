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

// A path from a name in UTF-8, as the programs and the library spell names
// on every system, and a path's name as UTF-8 text. (On Windows, libstdc++
// would take each byte of a std::string for a character of its own, and
// "café" would become six.)
inline std::filesystem::path utf8_path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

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

// The names in a folder, in UTF-8, sorted, without "." and ".."; empty
// when it cannot be read.
inline std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(utf8_text(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The same, for names given as UTF-8 text.
inline std::string read_file(const std::string& path) { return read_file(utf8_path(path)); }
inline std::string read_file(const char* path) { return read_file(utf8_path(path)); }
inline bool write_file(const std::string& path, std::string_view bytes,
                       std::optional<std::filesystem::perms> mode = std::nullopt) {
  return write_file(utf8_path(path), bytes, mode);
}
inline bool write_file(const char* path, std::string_view bytes,
                       std::optional<std::filesystem::perms> mode = std::nullopt) {
  return write_file(utf8_path(path), bytes, mode);
}
inline bool file_exists(const std::string& path) { return file_exists(utf8_path(path)); }
inline bool file_exists(const char* path) { return file_exists(utf8_path(path)); }
inline std::vector<std::string> list_folder(const std::string& folder) {
  return list_folder(utf8_path(folder));
}
inline std::vector<std::string> list_folder(const char* folder) {
  return list_folder(utf8_path(folder));
}

}  // namespace tools_testing
